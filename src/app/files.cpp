#include "app/files.h"

#include <QDir>
#include <QFileInfo>

#include "app/file_sync.h"
#include "app/error.h"
#include "app/json.h"
#include "app/platform_paths.h"
#include "app/replacing_file.h"

namespace lumivale {

namespace {

QString native(const QString& path)
{
    return QDir::toNativeSeparators(path);
}

} // namespace

void atomic_json(const QString& path, const Json& data)
{
    // Serialised before anything touches the disk, so a value that cannot be written changes nothing.
    atomic_write(path, atomic_json_bytes(data));
}

QByteArray atomic_json_bytes(const Json& data)
{
    return json_indented(data, native_line_break()).toUtf8();
}

void atomic_write(const QString& path, const QByteArray& bytes, bool sync_folder)
{
    const QFileInfo target(path);
    const QString destination = target.absoluteFilePath();
    ReplacingFile file(target.absolutePath(), QStringLiteral(".pq-"));
    if (file.write(bytes) != bytes.size() || !flush_to_disk(file))
        throw Error(QStringLiteral("无法写入文件：%1（%2）").arg(native(destination), file.errorString()));
    file.close();
    if (file.error() != QFileDevice::NoError)
        throw Error(QStringLiteral("无法写入文件：%1（%2）").arg(native(destination), file.errorString()));

    QString reason;
    if (!file.replace(destination, &reason, sync_folder))
        throw Error(QStringLiteral("无法替换文件：%1（%2）").arg(native(destination), reason));
}

} // namespace lumivale
