#include "engine/output_identity.h"

#include <QtGlobal>

#ifndef Q_OS_WIN

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>

namespace lumivale {

namespace {

FileIdentity identity_of(const struct stat& status)
{
    return {std::uint64_t(status.st_dev), std::uint64_t(status.st_ino)};
}

} // namespace

std::optional<FileIdentity> file_identity(const QString& path)
{
    struct stat status = {};
    if (::stat(QFile::encodeName(path).constData(), &status) != 0)
        return std::nullopt;
    return identity_of(status);
}

FolderPin::FolderPin(const QString& path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    struct stat status = {};
    if (::fstat(fd, &status) != 0) {
        ::close(fd);
        return;
    }
    handle_ = fd;
    identity_ = identity_of(status);
}

bool FolderPin::removed() const
{
    struct stat status = {};
    // A deleted folder that is still open has no links left.
    return handle_ >= 0 && ::fstat(int(handle_), &status) == 0 && status.st_nlink == 0;
}

FolderPin::~FolderPin()
{
    if (handle_ >= 0)
        ::close(int(handle_));
}

FolderPin::FolderPin(FolderPin&& other) noexcept : handle_(other.handle_), identity_(other.identity_)
{
    other.handle_ = -1;
}

} // namespace lumivale

#endif
