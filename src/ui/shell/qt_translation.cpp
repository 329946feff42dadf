#include "ui/shell/qt_translation.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QTranslator>

#include "app/app_paths.h"

namespace lumivale {

QStringList qt_translation_folders()
{
    return {QLibraryInfo::location(QLibraryInfo::TranslationsPath),
            QDir(app_dir()).filePath(QStringLiteral("translations"))};
}

QString find_qt_translation(const QStringList& folders)
{
    for (const QString& folder : folders) {
        if (folder.isEmpty())
            continue;
        const QString path = QDir(folder).filePath(QT_TRANSLATION_FILE);
        if (QFileInfo(path).isFile())
            return path;
    }
    return QString();
}

QString install_qt_translation()
{
    static QString installed;
    if (!installed.isEmpty() || !QCoreApplication::instance())
        return installed;
    const QString path = find_qt_translation(qt_translation_folders());
    if (path.isEmpty())
        return QString();
    auto* translator = new QTranslator(QCoreApplication::instance());
    if (!translator->load(path) || !QCoreApplication::installTranslator(translator)) {
        delete translator;
        return QString();
    }
    installed = path;
    return installed;
}

} // namespace lumivale
