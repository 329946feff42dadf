#include "engine/run_lock.h"

#include <mutex>
#include <vector>

#include <QFile>
#include <QLockFile>
#include <QString>

#include "app/error.h"

#ifndef Q_OS_WIN
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#endif

namespace lumivale {

namespace {

const QString LOCK_HELD = QStringLiteral("该保存目录正在被另一个监测任务使用，请选择其他目录或先停止另一个任务");

// Removes the lock file when no live process holds it; true when it is gone.
bool remove_unheld_lock(const QString& path)
{
#ifdef Q_OS_WIN
    // A holder keeps the file open without delete sharing, so only an orphan can be removed.
    return QFile::remove(path) || !QFile::exists(path);
#else
    const QByteArray name = QFile::encodeName(path);
    const int fd = ::open(name.constData(), O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return errno == ENOENT;
    // A holder keeps an exclusive lock on the file for as long as it runs; a killed one cannot.
    const bool removed = ::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::unlink(name.constData()) == 0;
    ::close(fd);
    return removed;
#endif
}

} // namespace

void release_run_lock(std::unique_ptr<QLockFile> lock, bool replaced)
{
    if (!lock)
        return;
    if (!replaced) {
        lock->unlock();
        return;
    }
    // Kept reachable and never destroyed: a destructor would unlock, removing the file by name.
    static std::mutex mutex;
    static auto* const abandoned = new std::vector<std::unique_ptr<QLockFile>>();
    std::lock_guard<std::mutex> guard(mutex);
    abandoned->push_back(std::move(lock));
}

std::unique_ptr<QLockFile> take_run_lock(const QString& path)
{
    auto lock = std::make_unique<QLockFile>(path);
    // Never taken over for its age: a run may last for days.
    lock->setStaleLockTime(0);
    if (lock->tryLock(0))
        return lock;
    // QLockFile only takes over a lock whose recorded process is gone; a run killed before it
    // wrote its process id leaves an empty file that would block the folder for good.
    if (lock->error() == QLockFile::LockFailedError && remove_unheld_lock(path) && lock->tryLock(0))
        return lock;
    throw Error(LOCK_HELD);
}

} // namespace lumivale
