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

#ifdef Q_OS_LINUX
#include <linux/magic.h>
#include <sys/vfs.h>
#endif

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace lumivale {

bool flush_to_disk(QFile& file)
{
    return file.flush() && ::fsync(file.handle()) == 0;
}

#ifdef Q_OS_LINUX

bool sync_forces_file_data_of_type(unsigned long long type)
{
    // syncfs writes back every dirty page and commits the journal on these. FUSE passes it on to a
    // daemon that may keep nothing, and network file systems differ by server: they force file by file.
    switch (type) {
    case EXT4_SUPER_MAGIC:
    case XFS_SUPER_MAGIC:
    case BTRFS_SUPER_MAGIC:
        return true;
    default:
        return false;
    }
}

bool sync_forces_file_data(const QStringList& folders)
{
    if (folders.isEmpty())
        return false;
    for (const QString& folder : folders) {
        QString existing = QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
        struct statfs status
        {
        };
        while (::statfs(QFile::encodeName(existing).constData(), &status) != 0) {
            const QString parent = QFileInfo(existing).path();
            if (errno != ENOENT || parent == existing)
                return false;
            existing = parent;
        }
        // Magic numbers are 32 bits; f_type is a signed word on some systems.
        if (!sync_forces_file_data_of_type(static_cast<unsigned long long>(status.f_type) & 0xffffffffULL))
            return false;
    }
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

bool sync_forces_file_data_of_type(unsigned long long)
{
    return false;
}

bool sync_forces_file_data(const QStringList&)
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
