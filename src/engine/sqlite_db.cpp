#include "engine/sqlite_db.h"

#include <sqlite3.h>

#include <QUrl>

#include "app/error.h"

namespace lumivale {

SqliteDb::SqliteDb(const QString& path, bool read_only, int busy_timeout_ms)
{
    int code;
    if (read_only) {
        const QByteArray uri = QUrl::fromLocalFile(path).toEncoded() + "?mode=ro";
        code = sqlite3_open_v2(uri.constData(), &db_, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr);
    } else {
        code = sqlite3_open_v2(path.toUtf8().constData(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    }
    if (code != SQLITE_OK) {
        const QString message = db_ ? QString::fromUtf8(sqlite3_errmsg(db_)) : QString::fromUtf8(sqlite3_errstr(code));
        sqlite3_close(db_);
        db_ = nullptr;
        throw Error(message);
    }
    sqlite3_extended_result_codes(db_, 1);
    sqlite3_busy_timeout(db_, busy_timeout_ms);
}

SqliteDb::~SqliteDb()
{
    close();
}

void SqliteDb::close()
{
    for (const auto& [sql, stmt] : kept_)
        sqlite3_finalize(stmt);
    kept_.clear();
    if (db_) {
        sqlite3_close_v2(db_);
        db_ = nullptr;
    }
}

void SqliteDb::fail(int code) const
{
    if (db_)
        throw Error(QString::fromUtf8(sqlite3_errmsg(db_)));
    throw Error(QString::fromUtf8(sqlite3_errstr(code)));
}

void SqliteDb::exec(const char* sql)
{
    char* message = nullptr;
    const int code = sqlite3_exec(db_, sql, nullptr, nullptr, &message);
    if (code != SQLITE_OK) {
        const QString text = message ? QString::fromUtf8(message) : QString::fromUtf8(sqlite3_errstr(code));
        sqlite3_free(message);
        throw Error(text);
    }
}

SqliteStatement SqliteDb::prepare(const char* sql)
{
    sqlite3_stmt* stmt = nullptr;
    const int code = sqlite3_prepare_v2(db_, sql, -1, &stmt, nullptr);
    if (code != SQLITE_OK)
        fail(code);
    return SqliteStatement(db_, stmt);
}

SqliteStatement SqliteDb::kept(const char* sql)
{
    auto found = kept_.find(sql);
    if (found == kept_.end()) {
        sqlite3_stmt* stmt = nullptr;
        const int code = sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt, nullptr);
        if (code != SQLITE_OK)
            fail(code);
        found = kept_.emplace(sql, stmt).first;
    }
    return SqliteStatement(db_, found->second, false);
}

bool SqliteDb::in_transaction() const
{
    return db_ && !sqlite3_get_autocommit(db_);
}

long long SqliteDb::last_insert_rowid() const
{
    return sqlite3_last_insert_rowid(db_);
}

SqliteStatement::SqliteStatement(SqliteStatement&& other) noexcept
    : db_(other.db_), stmt_(other.stmt_), owned_(other.owned_)
{
    other.stmt_ = nullptr;
}

SqliteStatement::~SqliteStatement()
{
    if (owned_) {
        sqlite3_finalize(stmt_);
    } else if (stmt_) {
        // A kept statement must not hold its read snapshot open until its next use.
        sqlite3_reset(stmt_);
        sqlite3_clear_bindings(stmt_);
    }
}

void SqliteStatement::fail(int code) const
{
    (void)code;
    throw Error(QString::fromUtf8(sqlite3_errmsg(db_)));
}

SqliteStatement& SqliteStatement::bind(int index, const QString& value)
{
    const QByteArray utf8 = value.toUtf8();
    const int code = sqlite3_bind_text(stmt_, index, utf8.constData(), utf8.size(), SQLITE_TRANSIENT);
    if (code != SQLITE_OK)
        fail(code);
    return *this;
}

SqliteStatement& SqliteStatement::bind(int index, long long value)
{
    const int code = sqlite3_bind_int64(stmt_, index, value);
    if (code != SQLITE_OK)
        fail(code);
    return *this;
}

SqliteStatement& SqliteStatement::bind(int index, double value)
{
    const int code = sqlite3_bind_double(stmt_, index, value);
    if (code != SQLITE_OK)
        fail(code);
    return *this;
}

bool SqliteStatement::step()
{
    const int code = sqlite3_step(stmt_);
    if (code == SQLITE_ROW)
        return true;
    if (code == SQLITE_DONE)
        return false;
    fail(code);
}

void SqliteStatement::run()
{
    while (step()) {
    }
}

void SqliteStatement::reset()
{
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
}

QString SqliteStatement::text(int column) const
{
    const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
    return data ? QString::fromUtf8(data, sqlite3_column_bytes(stmt_, column)) : QString();
}

long long SqliteStatement::integer(int column) const
{
    return sqlite3_column_int64(stmt_, column);
}

double SqliteStatement::real(int column) const
{
    return sqlite3_column_double(stmt_, column);
}

bool SqliteStatement::is_null(int column) const
{
    return sqlite3_column_type(stmt_, column) == SQLITE_NULL;
}

} // namespace lumivale
