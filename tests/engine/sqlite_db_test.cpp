#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include "app/error.h"
#include "app/stop_flag.h"
#include "engine/history.h"
#include "engine/monitor_store.h"
#include "engine/sqlite_db.h"
#include "support/error_of.h"
#include "support/qt_print.h"
#include "support/temp_dir.h"

namespace lumivale {
namespace {

using test::error_of;

QByteArray read_all(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A file that is no database (or a damaged one) is named and left exactly as it is, by the
// monitor's store and by the history browser's read-only reader alike.
TEST(SqliteFailures, DamagedDatabaseIsNamedAndNeverTouched)
{
    test::TempDir dir;
    const QString internal = MonitorStore::make_internal_folder(dir.path());
    const QString database = MonitorStore::database_path(dir.path());
    QByteArray garbage;
    for (int i = 0; i < 8192; ++i)
        garbage.append(static_cast<char>((i * 7919) % 251));
    {
        QFile file(database);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(garbage);
    }
    const QString damaged = QStringLiteral("状态数据库已损坏或不是本程序的文件：%1；程序不会改动它，"
                                           "请换一个保存目录，或把这个文件移走后重新开始（SQLite 26）")
                                .arg(QDir::toNativeSeparators(QFileInfo(database).canonicalFilePath()));
    EXPECT_EQ(error_of([&] { MonitorStore store(dir.path()); }), damaged);
    StopFlag stop;
    EXPECT_EQ(error_of([&] { read_history_page(dir.path(), HistoryFilter(), stop); }), damaged);
    EXPECT_EQ(read_all(database), garbage);
    EXPECT_EQ(QDir(internal).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("state.sqlite3")});
}

// SQLite's own "database or disk is full" reaches the user as what to do, with SQLite's number.
// A page limit makes SQLite itself run out of room, as it does on a full disk.
TEST(SqliteFailures, FullDatabaseSaysWhatToDo)
{
    test::TempDir dir;
    SqliteDb db(dir.file(QStringLiteral("full.sqlite3")), false, 1000);
    db.exec("CREATE TABLE t (v TEXT)");
    db.exec("PRAGMA max_page_count = 3");
    const QString big(5000, QLatin1Char('x'));
    EXPECT_EQ(error_of([&] {
                  for (int i = 0; i < 10; ++i)
                      db.prepare("INSERT INTO t VALUES (?)").bind(1, big).run();
              }),
              QStringLiteral("磁盘空间不足，记录未能保存；请清理磁盘后重新开始（SQLite 13）"));
}

} // namespace
} // namespace lumivale
