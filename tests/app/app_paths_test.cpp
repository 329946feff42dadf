#include "app/app_paths.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "support/links.h"
#include "support/temp_dir.h"

namespace lumivale {
namespace {

void touch(const QString& path)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
}

QString canonical(const QString& path)
{
    return QFileInfo(path).canonicalFilePath();
}

TEST(AppPaths, PackagedRuntimeByFirstArgument)
{
    struct Case
    {
        const char* name;
        QStringList arguments;
        bool packaged;
    };
    const Case cases[] = {
        {"lower-case exe", {QStringLiteral("C:/Apps/Lumivale/lumivale.exe")}, true},
        {"capital EXE", {QStringLiteral("C:/Apps/Lumivale/LUMIVALE.EXE")}, true},
        {"mixed case", {QStringLiteral("lumivale.ExE"), QStringLiteral("--x")}, true},
        {"plain executable", {QStringLiteral("/usr/bin/lumivale")}, false},
        {"exe only inside the name", {QStringLiteral("/opt/lumivale.exe.bak")}, false},
        {"exe in a later argument", {QStringLiteral("/usr/bin/lumivale"), QStringLiteral("x.exe")}, false},
        {"no arguments", {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(packaged_runtime(c.arguments), c.packaged);
    }
}

TEST(AppPaths, AppDirResolvesLinks)
{
    SKIP_WITHOUT_FILE_SYSTEM_LINKS();
    test::TempDir temp;
    const QString real = temp.file(QStringLiteral("real"));
    touch(real + QStringLiteral("/LUMIVALE.EXE"));
    ASSERT_TRUE(QFile::link(real, temp.file(QStringLiteral("linked"))));
    ASSERT_TRUE(QFile::link(real + QStringLiteral("/LUMIVALE.EXE"), temp.file(QStringLiteral("shortcut.EXE"))));
    const QString elsewhere = temp.file(QStringLiteral("elsewhere"));
    QDir().mkpath(elsewhere);

    struct Case
    {
        const char* name;
        QString first_argument;
        QString expected;
    };
    const Case cases[] = {
        {"folder reached through a link", temp.file(QStringLiteral("linked/LUMIVALE.EXE")), canonical(real)},
        {"the executable itself is a link", temp.file(QStringLiteral("shortcut.EXE")), canonical(real)},
        {"missing tail kept as written", temp.file(QStringLiteral("linked/sub/../gone/app.exe")),
         canonical(real) + QStringLiteral("/gone")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(app_dir({c.first_argument}, elsewhere), c.expected);
    }

    // Not packaged: the executable's own folder, links resolved.
    EXPECT_EQ(app_dir({QStringLiteral("/usr/bin/lumivale")}, temp.file(QStringLiteral("linked"))), canonical(real));
}

TEST(AppPaths, ResourceFoldersInOrder)
{
    const QString unpack = QStringLiteral("/u"), code = QStringLiteral("/c"), app = QStringLiteral("/a");
    EXPECT_EQ(resource_folders(QString(), code, false, app), QStringList({code}));
    EXPECT_EQ(resource_folders(QString(), code, true, app), QStringList({code, app}));
    EXPECT_EQ(resource_folders(unpack, code, true, app), QStringList({unpack, code, app}));
}

TEST(AppPaths, ResourcePathPicksFirstFolderHoldingTheFile)
{
    test::TempDir temp;
    const QString code = temp.file(QStringLiteral("code"));
    const QString app = temp.file(QStringLiteral("app"));
    const QString both = temp.file(QStringLiteral("both"));
    QDir().mkpath(code);
    touch(app + QStringLiteral("/icon.ico"));
    touch(both + QStringLiteral("/icon.ico"));
    // A folder of that name is not a resource file.
    QDir().mkpath(code + QStringLiteral("/guide.jpg"));
    touch(app + QStringLiteral("/guide.jpg"));

    struct Case
    {
        const char* name;
        QString resource;
        QStringList folders;
        QString expected;
    };
    const Case cases[] = {
        {"only in the program's folder when packaged",
         QStringLiteral("icon.ico"),
         {code, app},
         app + QStringLiteral("/icon.ico")},
        {"earlier folder wins", QStringLiteral("icon.ico"), {both, app}, both + QStringLiteral("/icon.ico")},
        {"nowhere: path in the first folder",
         QStringLiteral("missing.png"),
         {code, app},
         code + QStringLiteral("/missing.png")},
        {"not packaged: program's folder not searched",
         QStringLiteral("icon.ico"),
         {code},
         code + QStringLiteral("/icon.ico")},
        {"directory skipped", QStringLiteral("guide.jpg"), {code, app}, app + QStringLiteral("/guide.jpg")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(resource_path(c.resource, c.folders), c.expected);
    }
}

} // namespace
} // namespace lumivale
