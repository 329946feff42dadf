#include "app/platform_paths.h"

#include <QFile>
#include <QtGlobal>

#include "app/paths.h"

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#endif

namespace lumivale {

#ifdef Q_OS_WIN

QString native_path_key(const QString& resolved)
{
    return path_key_windows(resolved);
}

int path_root_length(const QString& path)
{
    const QChar slash = QLatin1Char('/');
    if (path.size() >= 3 && path[1] == QLatin1Char(':') && path[2] == slash && path[0].unicode() < 128 &&
        path[0].isLetter())
        return 3;
    if (path.startsWith(QLatin1String("//"))) {
        const int server_end = path.indexOf(slash, 2);
        if (server_end < 0)
            return path.size();
        const int share_end = path.indexOf(slash, server_end + 1);
        return share_end < 0 ? path.size() : share_end;
    }
    return path.startsWith(slash) ? 1 : 0;
}

QString native_line_break()
{
    return QStringLiteral("\r\n");
}

bool is_home_separator(QChar c) noexcept
{
    return c == QLatin1Char('/') || c == QLatin1Char('\\');
}

bool replace_file(const QString& from, const QString& to, QString* reason)
{
    const std::wstring source = from.toStdWString();
    const std::wstring target = to.toStdWString();
    if (MoveFileExW(source.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return true;
    const DWORD code = GetLastError();
    wchar_t* text = nullptr;
    FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                   code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    if (reason)
        *reason = text ? QString::fromWCharArray(text).trimmed() : QStringLiteral("错误代码 %1").arg(code);
    if (text)
        LocalFree(text);
    return false;
}

// MOVEFILE_WRITE_THROUGH already waits until the rename is on disk.
void sync_folder(const QString&) {}

#else

QString native_path_key(const QString& resolved)
{
    return resolved;
}

int path_root_length(const QString& path)
{
    return path.startsWith(QLatin1Char('/')) ? 1 : 0;
}

QString native_line_break()
{
    return QStringLiteral("\n");
}

bool is_home_separator(QChar c) noexcept
{
    return c == QLatin1Char('/');
}

bool replace_file(const QString& from, const QString& to, QString* reason)
{
    if (::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0)
        return true;
    if (reason)
        *reason = QString::fromLocal8Bit(std::strerror(errno));
    return false;
}

void sync_folder(const QString& folder)
{
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    ::fsync(fd);
    ::close(fd);
}

#endif

} // namespace lumivale
