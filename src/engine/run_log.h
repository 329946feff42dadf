#pragma once

#include <mutex>

#include <QFile>
#include <QString>

#include "app/log_level.h"

namespace lumivale {

// The run log: "{local time with ms} [{LEVEL}] {message}" lines appended to one file, rotated by
// size with five older copies (".1" newest ... ".5" oldest). Safe to call from several threads.
class RunLog final
{
public:
    static constexpr qint64 MAX_BYTES = 10485760;
    static constexpr int BACKUPS = 5;

    // Opens (creating) the file for appending; throws Error when it cannot be opened.
    explicit RunLog(const QString& path, qint64 max_bytes = MAX_BYTES);
    ~RunLog();
    RunLog(const RunLog&) = delete;
    RunLog& operator=(const RunLog&) = delete;

    // Writes one entry. Write failures are dropped: the log must never end a run.
    void write(LogLevel level, const QString& message);
    void close();
    // From now on the file is never rotated: rotation renames files by name, and once the run's
    // folder has been moved or deleted those names may lead into another folder.
    void keep_in_place();
    // This run's channel name: "pellory." and 32 random hex digits.
    const QString& name() const noexcept { return name_; }

private:
    void rotate();

    QString path_;
    qint64 max_bytes_;
    bool in_place_ = false;
    QString name_;
    QFile file_;
    // Bytes in the current file.
    qint64 size_ = 0;
    std::mutex mutex_;
};

} // namespace lumivale
