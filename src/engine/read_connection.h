#pragma once

#include <chrono>
#include <memory>

#include <QString>

#include "app/error.h"
#include "app/stop_flag.h"

namespace lumivale {

class SqliteDb;

// A read-only connection to an output directory's state database for the readers beside a run
// (history, overview): a busy database is waited for up to 10 s, and a set stop flag interrupts
// both that wait and a running statement (the statement then fails with an Error; callers check
// the flag). It never creates or changes the database.
class ReadConnection final
{
public:
    // Throws Error "这个保存目录还没有监测记录，请先运行一次任务" when the database does not
    // exist, or the database's own message. `stop` must outlive the connection.
    ReadConnection(const QString& output, const StopFlag& stop);
    ~ReadConnection();
    ReadConnection(const ReadConnection&) = delete;
    ReadConnection& operator=(const ReadConnection&) = delete;

    SqliteDb& db() { return *db_; }

    // Whether the output directory holds a state database at all.
    static bool exists(const QString& output);

private:
    static int interrupt(void* flag);
    // Returns non-zero to try again: until the busy time has passed in this wait, or the stop.
    static int busy(void* self, int attempt);

    const StopFlag& stop_;
    std::chrono::steady_clock::time_point busy_since_;
    std::unique_ptr<SqliteDb> db_;
};

// Runs `work`, a read through a ReadConnection on `stop`: once the flag is set, the failure the
// interrupted statement surfaced as ends the read as Cancelled, silently.
template <typename Work> auto stoppable(const StopFlag& stop, Work work)
{
    try {
        return work();
    } catch (const Error&) {
        if (stop.is_set())
            throw Cancelled();
        throw;
    }
}

} // namespace lumivale
