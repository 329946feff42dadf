#include "engine/run_log.h"

#include <QDateTime>
#include <QDir>
#include <QUuid>

#include "app/error.h"
#include "app/platform_paths.h"

namespace lumivale {

RunLog::RunLog(const QString& path, qint64 max_bytes)
    : path_(path), max_bytes_(max_bytes),
      name_(QStringLiteral("pellory.") + QUuid::createUuid().toString(QUuid::Id128)), file_(path)
{
    if (!file_.open(QIODevice::WriteOnly | QIODevice::Append))
        throw Error(
            QStringLiteral("无法打开运行日志：%1（%2）").arg(QDir::toNativeSeparators(path), file_.errorString()));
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
}

void RunLog::write(LogLevel level, const QString& message)
{
    const QString time = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss,zzz"));
    const QByteArray entry =
        (time + QStringLiteral(" [") + log_level_text(level) + QStringLiteral("] ") + message + native_line_break())
            .toUtf8();
    std::lock_guard<std::mutex> lock(mutex_);
    if (!file_.isOpen())
        return;
    if (!in_place_ && file_.size() > 0 && file_.size() + entry.size() >= max_bytes_)
        rotate();
    if (!file_.isOpen())
        return;
    file_.write(entry);
    file_.flush();
}

} // namespace lumivale
