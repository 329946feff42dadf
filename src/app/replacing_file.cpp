#include "app/replacing_file.h"

#include <QDir>
#include <QRandomGenerator>

#include "app/error.h"
#include "app/platform_paths.h"

namespace lumivale {

QString replacing_file_name(const QString& prefix)
{
    return prefix + QStringLiteral("%1.tmp").arg(QRandomGenerator::global()->generate64(), 16, 16, QLatin1Char('0'));
}

bool is_replacing_file_name(const QString& name, const QString& prefix)
{
    constexpr int DIGITS = 16;
    if (name.size() != prefix.size() + DIGITS + 4 || !name.startsWith(prefix) || !name.endsWith(QLatin1String(".tmp")))
        return false;
    for (int i = prefix.size(); i < prefix.size() + DIGITS; ++i) {
        const QChar c = name.at(i);
        if (!(c >= QLatin1Char('0') && c <= QLatin1Char('9')) && !(c >= QLatin1Char('a') && c <= QLatin1Char('f')))
            return false;
    }
    return true;
}

ReplacingFile::ReplacingFile(const QString& folder, const QString& prefix) : folder_(folder)
{
    if (!QDir().mkpath(folder))
        throw Error(QStringLiteral("无法创建文件夹：") + QDir::toNativeSeparators(folder));
    for (int attempt = 0;; ++attempt) {
        setFileName(QDir(folder).filePath(replacing_file_name(prefix)));
        // Unbuffered: the caller's one buffer goes to the file in one write.
        if (open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered))
            return;
        // A name already taken is retried; anything else (no rights, no space) is a real failure.
        if (!exists() || attempt >= 100)
            throw Error(QStringLiteral("无法在文件夹中创建临时文件：%1（%2）")
                            .arg(QDir::toNativeSeparators(folder), errorString()));
    }
}

ReplacingFile::~ReplacingFile()
{
    close();
    if (!renamed_)
        remove();
}

bool ReplacingFile::replace(const QString& destination, QString* reason, bool sync)
{
    if (!replace_file(fileName(), destination, reason))
        return false;
    renamed_ = true;
    if (sync)
        sync_folder(folder_);
    return true;
}

} // namespace lumivale
