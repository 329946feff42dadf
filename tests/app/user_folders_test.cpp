#include "app/user_folders.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QSettings>

#include "support/qt_print.h"
#include "support/temp_dir.h"

namespace lumivale {
namespace {

TEST(UserFolders, ProgramFolderWhenWritableElseDocuments)
{
    test::TempDir temp;
    const QString program = temp.file(QStringLiteral("程序"));
    const QString documents = temp.file(QStringLiteral("文档"));
    ASSERT_TRUE(QDir().mkpath(program));
    EXPECT_EQ(default_data_dir(program, documents), program);
    EXPECT_TRUE(QDir(program).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty())
        << "the probe leaves nothing behind";
    EXPECT_EQ(default_data_dir(temp.file(QStringLiteral("missing")), documents), documents);
    QFile plain(temp.file(QStringLiteral("a-file")));
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    EXPECT_EQ(default_data_dir(plain.fileName(), documents), documents);
}

// An all-users install: the program's folder exists but the user cannot create files in it.
TEST(UserFolders, ReadOnlyProgramFolderFallsBackToDocuments)
{
#ifdef Q_OS_WIN
    GTEST_SKIP() << "a Windows folder is made unwritable by its access rights, which wine does not enforce; "
                    "the program was checked under wine in a read-only mounted folder instead";
#endif
    test::TempDir temp;
    const QString program = temp.file(QStringLiteral("Program Files/Lumivale"));
    ASSERT_TRUE(QDir().mkpath(program));
    ASSERT_TRUE(QFile::setPermissions(program, QFile::ReadOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::ExeGroup |
                                                   QFile::ReadOther | QFile::ExeOther));
    QFile probe(QDir(program).filePath(QStringLiteral("probe")));
    const bool enforced = !probe.open(QIODevice::WriteOnly);
    probe.remove();
    const QString answer = default_data_dir(program, temp.file(QStringLiteral("文档")));
    QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    if (!enforced)
        GTEST_SKIP() << "folder permissions do not bind this account (root)";
    EXPECT_EQ(answer, temp.file(QStringLiteral("文档")));
}

TEST(UserFolders, TaskFileDialogsStartWhereTheLastTaskFileWas)
{
    test::TempDir temp;
    QSettings settings(temp.file(QStringLiteral("settings.ini")), QSettings::IniFormat);
    EXPECT_EQ(task_file_dir(settings), default_data_dir());
    const QString folder = temp.file(QStringLiteral("方案"));
    ASSERT_TRUE(QDir().mkpath(folder));
    remember_task_file(settings, folder + QStringLiteral("/监测方案.pq-config.json"));
    EXPECT_EQ(task_file_dir(settings), folder);
    // A folder that is gone is no place to start.
    ASSERT_TRUE(QDir(folder).removeRecursively());
    EXPECT_EQ(task_file_dir(settings), default_data_dir());
}

} // namespace
} // namespace lumivale
