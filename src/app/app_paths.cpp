#include "app/app_paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace lumivale {

namespace {

// Absolute, links resolved as far as the path exists; a missing tail keeps its names, cleaned.
QString resolve_links(const QString& path)
{
    const QString absolute = QFileInfo(path).absoluteFilePath();
    QString probe = absolute;
    QStringList tail;
    while (!probe.isEmpty()) {
        const QString canonical = QFileInfo(probe).canonicalFilePath();
        if (!canonical.isEmpty()) {
            tail.prepend(canonical);
            return QDir::cleanPath(tail.join(QLatin1Char('/')));
        }
        const int slash = probe.lastIndexOf(QLatin1Char('/'));
        if (slash < 0 || probe == QDir::rootPath())
            break;
        tail.prepend(probe.mid(slash + 1));
        // Keep the root itself ("/" or "C:/") when the parent is the root.
        probe = probe.left(slash == 0 || probe.at(slash - 1) == QLatin1Char(':') ? slash + 1 : slash);
    }
    return QDir::cleanPath(absolute);
}

QStringList application_arguments()
{
    return QCoreApplication::instance() ? QCoreApplication::arguments() : QStringList();
}

QString executable_dir()
{
    return QCoreApplication::instance() ? QCoreApplication::applicationDirPath() : QDir::currentPath();
}

} // namespace

bool packaged_runtime(const QStringList& arguments)
{
    return !arguments.isEmpty() && arguments.first().endsWith(QLatin1String(".exe"), Qt::CaseInsensitive);
}

bool packaged_runtime()
{
    return packaged_runtime(application_arguments());
}

QString app_dir(const QStringList& arguments, const QString& executable_dir)
{
    if (packaged_runtime(arguments))
        return QFileInfo(resolve_links(arguments.first())).path();
    return resolve_links(executable_dir);
}

QString app_dir()
{
    return app_dir(application_arguments(), executable_dir());
}

QString code_dir()
{
    return resolve_links(executable_dir());
}

QStringList resource_folders(const QString& unpack_dir, const QString& code_dir, bool packaged, const QString& app_dir)
{
    QStringList folders;
    if (!unpack_dir.isEmpty())
        folders.append(unpack_dir);
    folders.append(code_dir);
    if (packaged)
        folders.append(app_dir);
    return folders;
}

QStringList resource_folders()
{
    // The resources compiled into the program come first, where a self-unpacking package's folder
    // would: the program finds its icon and pictures without any file beside it.
    const QStringList arguments = application_arguments();
    return resource_folders(QStringLiteral(":/"), code_dir(), packaged_runtime(arguments),
                            app_dir(arguments, executable_dir()));
}

QString resource_path(const QString& name, const QStringList& folders)
{
    for (const QString& folder : folders) {
        const QString candidate = QDir(folder).filePath(name);
        if (QFileInfo(candidate).isFile())
            return candidate;
    }
    return folders.isEmpty() ? name : QDir(folders.first()).filePath(name);
}

QString resource_path(const QString& name)
{
    return resource_path(name, resource_folders());
}

} // namespace lumivale
