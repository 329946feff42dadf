#include "engine/output_identity.h"

#include <QtGlobal>

#ifdef Q_OS_WIN

#include <windows.h>

#include <QDir>

namespace lumivale {

std::optional<FileIdentity> file_identity(const QString& path)
{
    // No access rights asked and every sharing allowed: the open disturbs no other user of the
    // file; the backup-semantics flag lets folders be opened too.
    const std::wstring native = QDir::toNativeSeparators(path).toStdWString();
    const HANDLE handle = CreateFileW(native.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return std::nullopt;
    BY_HANDLE_FILE_INFORMATION information = {};
    const bool known = GetFileInformationByHandle(handle, &information) != FALSE;
    CloseHandle(handle);
    if (!known)
        return std::nullopt;
    // NTFS file indexes carry a sequence number, so a file made later never repeats one.
    return FileIdentity{information.dwVolumeSerialNumber,
                        (std::uint64_t(information.nFileIndexHigh) << 32) | information.nFileIndexLow};
}

FolderPin::FolderPin(const QString& path) : identity_(file_identity(path)) {}

FolderPin::~FolderPin() = default;

bool FolderPin::removed() const
{
    return false;
}

FolderPin::FolderPin(FolderPin&& other) noexcept : handle_(other.handle_), identity_(other.identity_)
{
    other.handle_ = -1;
}

} // namespace lumivale

#endif
