#include "app/user_folders.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryFile>

#include "app/app_paths.h"

namespace lumivale {

namespace {

const QString TASK_FOLDER_KEY = QStringLiteral("task_folder");

QString documents_dir()
{
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    return documents.isEmpty() ? QDir::homePath() : documents;
}

} // namespace

bool is_writable_folder(const QString& folder)
{
    if (!QFileInfo(folder).isDir())
        return false;
    QTemporaryFile probe(QDir(folder).filePath(QStringLiteral(".lumivale-write-XXXXXX")));
    return probe.open();
}

QString default_data_dir(const QString& app_dir, const QString& documents)
{
    return is_writable_folder(app_dir) ? app_dir : documents;
}

QString default_data_dir()
{
    return default_data_dir(app_dir(), documents_dir());
}

QString default_output_dir()
{
    return QDir(default_data_dir()).filePath(QStringLiteral("网页监测结果"));
}

QString task_file_dir(const QSettings& settings)
{
    const QString last = settings.value(TASK_FOLDER_KEY).toString();
    if (!last.isEmpty() && QFileInfo(last).isDir())
        return last;
    return default_data_dir();
}

void remember_task_file(QSettings& settings, const QString& path)
{
    settings.setValue(TASK_FOLDER_KEY, QFileInfo(path).absolutePath());
}

} // namespace lumivale
