#pragma once

#include <memory>
#include <optional>
#include <unordered_map>

#include <QString>

struct sqlite3;
struct sqlite3_stmt;

namespace lumivale {

class SqliteStatement;

// One SQLite connection. Failures throw Error with a Chinese message for the result code (what
// happened, what to do, the file where it matters) followed by SQLite's number, e.g. "（SQLite 13）".
class SqliteDb final
{
public:
    // Opens read-write (creating the file) or, with read_only, through a read-only URI.
    SqliteDb(const QString& path, bool read_only, int busy_timeout_ms);
    ~SqliteDb();
    SqliteDb(const SqliteDb&) = delete;
    SqliteDb& operator=(const SqliteDb&) = delete;

    void exec(const char* sql);
    SqliteStatement prepare(const char* sql);
    // The statement for `sql` prepared once and kept until `close`; the handle returned resets it
    // when it goes away. `sql` must live as long as the connection (a literal).
    SqliteStatement kept(const char* sql);
    bool in_transaction() const;
    long long last_insert_rowid() const;
    sqlite3* handle() const noexcept { return db_; }
    void close();

private:
    [[noreturn]] void fail(int code) const;
    sqlite3* db_ = nullptr;
    std::unordered_map<const char*, sqlite3_stmt*> kept_;
};

// A prepared statement with 1-based parameters and 0-based columns.
class SqliteStatement final
{
public:
    // An owned statement is finalised at the end; a kept one is only reset.
    SqliteStatement(sqlite3* db, sqlite3_stmt* stmt, bool owned = true) : db_(db), stmt_(stmt), owned_(owned) {}
    SqliteStatement(SqliteStatement&& other) noexcept;
    SqliteStatement(const SqliteStatement&) = delete;
    SqliteStatement& operator=(const SqliteStatement&) = delete;
    ~SqliteStatement();

    SqliteStatement& bind(int index, const QString& value);
    SqliteStatement& bind(int index, long long value);
    SqliteStatement& bind(int index, double value);
    // True while a row is available.
    bool step();
    // Runs a statement that returns no rows.
    void run();
    void reset();

    QString text(int column) const;
    long long integer(int column) const;
    double real(int column) const;
    bool is_null(int column) const;

private:
    [[noreturn]] void fail(int code) const;
    sqlite3* db_;
    sqlite3_stmt* stmt_;
    bool owned_;
};

} // namespace lumivale
