#include "engine/read_connection.h"

#include <algorithm>

#include <sqlite3.h>

#include <QFileInfo>

#include "app/error.h"
#include "app/stop_flag.h"
#include "engine/monitor_store.h"
#include "engine/sqlite_db.h"

namespace lumivale {

namespace {

constexpr int READER_BUSY_MS = 10000;
constexpr int PROGRESS_STEPS = 2000;

} // namespace

ReadConnection::ReadConnection(const QString& output, const StopFlag& stop) : stop_(stop)
{
    const QFileInfo info(MonitorStore::database_path(output));
    if (!info.isFile())
        throw Error(QStringLiteral("这个保存目录还没有监测记录，请先运行一次任务"));
    const QString resolved = info.canonicalFilePath();
    db_ = std::make_unique<SqliteDb>(resolved.isEmpty() ? info.absoluteFilePath() : resolved, true, READER_BUSY_MS);
    sqlite3_progress_handler(db_->handle(), PROGRESS_STEPS, &ReadConnection::interrupt, const_cast<StopFlag*>(&stop));
    sqlite3_busy_handler(db_->handle(), &ReadConnection::busy, this);
}

ReadConnection::~ReadConnection() = default;

bool ReadConnection::exists(const QString& output)
{
    return QFileInfo(MonitorStore::database_path(output)).isFile();
}

int ReadConnection::interrupt(void* flag)
{
    return static_cast<const StopFlag*>(flag)->is_set() ? 1 : 0;
}

int ReadConnection::busy(void* self, int attempt)
{
    auto* connection = static_cast<ReadConnection*>(self);
    const auto now = std::chrono::steady_clock::now();
    if (attempt == 0)
        connection->busy_since_ = now;
    const double waited = std::chrono::duration<double>(now - connection->busy_since_).count();
    const double left = READER_BUSY_MS / 1000.0 - waited;
    if (left <= 0)
        return 0;
    return connection->stop_.wait(std::min(left, 0.02)) ? 0 : 1;
}

} // namespace lumivale
