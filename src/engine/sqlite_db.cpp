#include "engine/sqlite_db.h"

#include <sqlite3.h>

#include <QDir>
#include <QUrl>

#include "app/error.h"

namespace lumivale {

namespace {

// SQLite's own texts are English: the user reads what happened and what to do, and SQLite's
// result number follows for whoever helps them.
QString sqlite_failure(int code, const QString& path)
{
    QString what;
    switch (code & 0xff) {
    case SQLITE_FULL:
        what = QStringLiteral("磁盘空间不足，记录未能保存；请清理磁盘后重新开始");
        break;
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
        // The file stays as it is: it may be someone's data, and only the user can judge it.
        what = QStringLiteral("状态数据库已损坏或不是本程序的文件：%1；程序不会改动它，"
                              "请换一个保存目录，或把这个文件移走后重新开始");
        break;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        what = QStringLiteral("状态数据库正被其他程序使用，请稍后重试：%1");
        break;
    case SQLITE_READONLY:
        what = QStringLiteral("状态数据库无法写入：%1；请检查这个文件和保存目录的写入权限");
        break;
    case SQLITE_CANTOPEN:
        what = QStringLiteral("无法打开状态数据库：%1；请确认保存目录存在并且可以写入");
        break;
    case SQLITE_PERM:
        what = QStringLiteral("没有权限访问状态数据库：%1");
        break;
    case SQLITE_IOERR:
        what = QStringLiteral("读写状态数据库时出错：%1；请检查磁盘或网络盘是否正常");
        break;
    case SQLITE_NOMEM:
        what = QStringLiteral("内存不足，无法读写状态数据库");
        break;
    case SQLITE_INTERRUPT:
        what = QStringLiteral("数据库操作已中断");
        break;
    case SQLITE_PROTOCOL:
        what = QStringLiteral("状态数据库的锁被其他程序以不兼容的方式使用：%1");
        break;
    case SQLITE_NOLFS:
    case SQLITE_TOOBIG:
        what = QStringLiteral("要保存的内容超过了状态数据库或文件系统的大小限制");
        break;
    default:
        what = QStringLiteral("状态数据库操作失败：%1");
        break;
    }
    if (what.contains(QLatin1String("%1")))
        what = what.arg(QDir::toNativeSeparators(path));
    return what + QStringLiteral("（SQLite %1）").arg(code);
}

QString file_of(sqlite3* db)
{
    const char* name = db ? sqlite3_db_filename(db, "main") : nullptr;
    return name ? QString::fromUtf8(name) : QString();
}

} // namespace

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
        const int detailed = db_ ? sqlite3_extended_errcode(db_) : code;
        sqlite3_close(db_);
        db_ = nullptr;
        throw Error(sqlite_failure(detailed, path));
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
    throw Error(sqlite_failure(db_ ? sqlite3_extended_errcode(db_) : code, file_of(db_)));
}

void SqliteDb::exec(const char* sql)
{
    const int code = sqlite3_exec(db_, sql, nullptr, nullptr, nullptr);
    if (code != SQLITE_OK)
        fail(code);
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
    throw Error(sqlite_failure(db_ ? sqlite3_extended_errcode(db_) : code, file_of(db_)));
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
