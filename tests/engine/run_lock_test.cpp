#include <gtest/gtest.h>

#include <QFile>
#include <QLockFile>

#include "app/error.h"
#include "engine/run_lock.h"
#include "support/temp_dir.h"

namespace lumivale {
namespace {

// A lock file that no live process holds never blocks the folder, whatever a killed run left in it.
TEST(RunLock, LeftoverLockFilesAreTakenOver)
{
    struct Case
    {
        const char* name;
        QByteArray content;
    };
    const Case cases[] = {
        {"empty: killed between creating and writing it", QByteArray()},
        {"unreadable content", QByteArray("\xff\xfe garbage\n", 12)},
        {"process that no longer runs", QByteArray("2147483646\nlumivale-cli\n\n")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        const QString path = dir.file(QStringLiteral("monitor.lock"));
        QFile leftover(path);
        ASSERT_TRUE(leftover.open(QIODevice::WriteOnly));
        leftover.write(c.content);
        leftover.close();

        std::unique_ptr<QLockFile> lock = take_run_lock(path);
        ASSERT_TRUE(lock);
        EXPECT_TRUE(lock->isLocked());
        // Taken over for real: the next run is now the one kept out.
        EXPECT_THROW(take_run_lock(path), Error);
        lock->unlock();
        EXPECT_FALSE(QFile::exists(path));
        EXPECT_NO_THROW(take_run_lock(path));
    }
}

TEST(RunLock, LiveLockKeepsTheNextRunOut)
{
    test::TempDir dir;
    const QString path = dir.file(QStringLiteral("monitor.lock"));
    QLockFile held(path);
    ASSERT_TRUE(held.tryLock(0));
    try {
        take_run_lock(path);
        ADD_FAILURE() << "a live lock was taken over";
    } catch (const Error& failure) {
        EXPECT_EQ(failure.message(),
                  QStringLiteral("该保存目录正在被另一个监测任务使用，请选择其他目录或先停止另一个任务"));
    }
    // The holder's file is left alone.
    EXPECT_TRUE(QFile::exists(path));
    EXPECT_TRUE(held.isLocked());
}

} // namespace
} // namespace lumivale
