#include "engine/run_log.h"

#include <QDateTime>
#include <QDir>
#include <QUuid>

#include "app/display.h"
#include "app/error.h"
#include "app/platform_paths.h"
#include "app/thread_own.h"

namespace lumivale {

namespace {

struct LogTimeTag;

// The local time as "yyyy-MM-dd HH:mm:ss,zzz": the part to the second made once a second, the
// milliseconds added.
QString log_time_text()
{
    const qint64 msecs = QDateTime::currentMSecsSinceEpoch();
    const qint64 second = msecs >= 0 ? msecs / 1000 : (msecs - 999) / 1000;
    const auto format = [](const QDateTime& local) { return local.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")); };
    return local_second_text(thread_own<SecondText, LogTimeTag>(), second, format) +
           QStringLiteral(",%1").arg(int(msecs - second * 1000), 3, 10, QLatin1Char('0'));
}

} // namespace

RunLog::RunLog(const QString& path, qint64 max_bytes)
    : path_(path), max_bytes_(max_bytes),
      name_(QStringLiteral("pellory.") + QUuid::createUuid().toString(QUuid::Id128)), file_(path)
{
    if (!file_.open(QIODevice::WriteOnly | QIODevice::Append))
        throw Error(
            QStringLiteral("无法打开运行日志：%1（%2）").arg(QDir::toNativeSeparators(path), file_.errorString()));
    size_ = file_.size();
}

RunLog::~RunLog()
{
    close();
}

void RunLog::close()
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (file_.isOpen())
        file_.close();
}

void RunLog::keep_in_place()
{
    std::lock_guard<std::mutex> lock(mutex_);
    in_place_ = true;
}

void RunLog::rotate()
{
    file_.close();
    const QString oldest = path_ + QStringLiteral(".%1").arg(BACKUPS);
    QFile::remove(oldest);
    for (int i = BACKUPS - 1; i >= 1; --i) {
        const QString from = path_ + QStringLiteral(".%1").arg(i);
        if (QFile::exists(from))
            QFile::rename(from, path_ + QStringLiteral(".%1").arg(i + 1));
    }
    QFile::rename(path_, path_ + QStringLiteral(".1"));
    file_.open(QIODevice::WriteOnly | QIODevice::Append);
    size_ = file_.isOpen() ? file_.size() : 0;
}

void RunLog::write(LogLevel level, const QString& message)
{
    const QByteArray entry = (log_time_text() + QStringLiteral(" [") + log_level_text(level) + QStringLiteral("] ") +
                              message + native_line_break())
                                 .toUtf8();
    std::lock_guard<std::mutex> lock(mutex_);
    if (!file_.isOpen())
        return;
    // The size is counted, not asked of the system for every entry; only this object writes the file.
    if (!in_place_ && size_ > 0 && size_ + entry.size() >= max_bytes_)
        rotate();
    if (!file_.isOpen())
        return;
    if (file_.write(entry) == entry.size())
        size_ += entry.size();
    file_.flush();
}

} // namespace lumivale
