#include "app/file_sync.h"

#include <QtGlobal>

// Every system but Windows; the file-system sync is Linux's own.
#ifndef Q_OS_WIN

#include <cerrno>
#include <cstring>
#include <set>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>

namespace lumivale {

bool flush_to_disk(QFile& file)
{
    return file.flush() && ::fsync(file.handle()) == 0;
}

#ifdef Q_OS_LINUX

bool can_sync_file_systems()
{
    return true;
}

bool sync_file_systems(const QStringList& folders, QString* reason)
{
    std::set<dev_t> synced;
    for (const QString& folder : folders) {
        const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        struct stat status
        {
        };
        if (fd < 0 || ::fstat(fd, &status) != 0) {
            const int error = errno;
            if (fd >= 0)
                ::close(fd);
            if (reason)
                *reason = QString::fromLocal8Bit(std::strerror(error));
            return false;
        }
        // Reports a write-back failure of any file on the file system since the last syncfs.
        const bool ok = synced.count(status.st_dev) > 0 || ::syncfs(fd) == 0;
        const int error = errno;
        ::close(fd);
        if (!ok) {
            if (reason)
                *reason = QString::fromLocal8Bit(std::strerror(error));
            return false;
        }
        synced.insert(status.st_dev);
    }
    return true;
}

#else

bool can_sync_file_systems()
{
    return false;
}

bool sync_file_systems(const QStringList&, QString* reason)
{
    if (reason)
        *reason = QStringLiteral("此系统不支持");
    return false;
}

#endif

} // namespace lumivale

#endif
