#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include "support/qt_print.h"

namespace lumivale {
namespace {

// Lower layers never include higher ones: app <- extract <- targets <- notify <- engine <-
// ui/dialogs <- ui/main <- ui/shell; the command-line program stands on the core only.
int layer_of(const QString& folder)
{
    static const QStringList ORDER{QStringLiteral("app"),     QStringLiteral("extract"), QStringLiteral("targets"),
                                   QStringLiteral("notify"),  QStringLiteral("engine"),  QStringLiteral("ui/dialogs"),
                                   QStringLiteral("ui/main"), QStringLiteral("ui/shell")};
    return int(ORDER.indexOf(folder));
}

// "ui/main/x.h" → "ui/main"; "engine/x.h" → "engine".
QString folder_of(const QString& path)
{
    const QStringList parts = path.split(QLatin1Char('/'));
    if (parts.size() > 2 && parts.first() == QLatin1String("ui"))
        return parts[0] + QLatin1Char('/') + parts[1];
    return parts.first();
}

// Every project include that breaks the layering, as "file -> include".
QStringList violations(const QString& src)
{
    static const QRegularExpression INCLUDE(QStringLiteral("^\\s*#\\s*include\\s+\"([^\"]+)\""),
                                            QRegularExpression::MultilineOption);
    QStringList found;
    QDirIterator files(src, {QStringLiteral("*.h"), QStringLiteral("*.cpp")}, QDir::Files,
                       QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString path = QDir(src).relativeFilePath(files.next());
        const QString from = folder_of(path);
        QFile file(files.filePath());
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QString text = QString::fromUtf8(file.readAll());
        auto matches = INCLUDE.globalMatch(text);
        while (matches.hasNext()) {
            const QString include = matches.next().captured(1);
            const QString to = folder_of(include);
            bool allowed = false;
            if (from == QLatin1String("cli"))
                allowed = to == QLatin1String("cli") ||
                          (layer_of(to) >= 0 && layer_of(to) <= layer_of(QStringLiteral("engine")));
            else if (layer_of(from) >= 0 && layer_of(to) >= 0)
                allowed = layer_of(to) <= layer_of(from);
            if (!allowed)
                found << path + QStringLiteral(" -> ") + include;
        }
    }
    return found;
}

TEST(Layering, NoLayerIncludesAHigherOne)
{
    const QString src = QDir(QStringLiteral(LUMIVALE_TEST_DATA "/../../src")).absolutePath();
    ASSERT_TRUE(QFileInfo(src + QStringLiteral("/app/error.h")).isFile()) << src.toStdString();
    EXPECT_EQ(violations(src), QStringList());
}

TEST(Layering, CheckCatchesAnUpwardInclude)
{
    struct Case
    {
        const char* name;
        QString file;
        QString include;
    };
    const Case cases[] = {
        {"core reaches into the windows", QStringLiteral("app/a.cpp"), QStringLiteral("ui/main/main_window.h")},
        {"extract reaches into the engine", QStringLiteral("extract/b.h"), QStringLiteral("engine/ui_bus.h")},
        {"remote notices reach into the engine", QStringLiteral("notify/f.cpp"),
         QStringLiteral("engine/monitor_store.h")},
        {"a dialog reaches into the main window", QStringLiteral("ui/dialogs/c.cpp"),
         QStringLiteral("ui/main/style.h")},
        {"the command line reaches into a dialog", QStringLiteral("cli/d.cpp"), QStringLiteral("ui/dialogs/prompts.h")},
        {"an unknown folder", QStringLiteral("ui/other/e.cpp"), QStringLiteral("app/json.h")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString path = dir.filePath(c.file);
        ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QStringLiteral("#include <QString>\n#include \"%1\"\n").arg(c.include).toUtf8());
        file.close();
        EXPECT_EQ(violations(dir.path()), QStringList{c.file + QStringLiteral(" -> ") + c.include});
    }
}

} // namespace
} // namespace lumivale
