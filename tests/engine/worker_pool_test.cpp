#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <set>
#include <vector>

#include "app/stop_flag.h"
#include "engine/worker_pool.h"

#include <QThread>

namespace lumivale {
namespace {

// The tickets finished until `count` came back, or fewer when 30 seconds of waiting were not
// enough: a pool that loses a task fails the test instead of hanging it.
std::vector<WorkerPool::Ticket> collect(WorkerPool& pool, std::size_t count)
{
    // A wait returns as soon as any task has finished, so the limit is a time, not a number of waits.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    std::vector<WorkerPool::Ticket> finished;
    while (finished.size() < count && std::chrono::steady_clock::now() < deadline) {
        for (auto ticket : pool.wait_finished(1.0))
            finished.push_back(ticket);
    }
    return finished;
}

TEST(WorkerPool, RunsEveryTaskAndReportsEachOnce)
{
    WorkerPool pool(4);
    std::atomic<int> ran{0};
    std::set<WorkerPool::Ticket> submitted;
    for (int i = 0; i < 50; ++i)
        submitted.insert(pool.submit([&ran] { ++ran; }));
    std::set<WorkerPool::Ticket> finished;
    for (auto ticket : collect(pool, submitted.size()))
        EXPECT_TRUE(finished.insert(ticket).second);
    EXPECT_EQ(finished, submitted);
    EXPECT_EQ(ran.load(), 50);
    EXPECT_TRUE(pool.wait_finished(0.01).empty());
}

TEST(WorkerPool, QueuedTasksCanBeDroppedRunningOnesFinish)
{
    WorkerPool pool(1);
    StopFlag release;
    StopFlag started;
    std::atomic<int> later{0};
    const auto blocker = pool.submit([&] {
        started.set();
        release.wait(10.0);
    });
    std::vector<WorkerPool::Ticket> queued;
    for (int i = 0; i < 3; ++i)
        queued.push_back(pool.submit([&later] { ++later; }));
    ASSERT_TRUE(started.wait(30.0));
    EXPECT_EQ(pool.cancel_pending(), queued);
    release.set();
    EXPECT_EQ(collect(pool, 1), std::vector<WorkerPool::Ticket>{blocker});
    pool.shutdown();
    EXPECT_EQ(later.load(), 0);
}

TEST(WorkerPool, ThreadsCarryThePrefix)
{
    WorkerPool pool(2, QStringLiteral("pellory"));
    QString name;
    pool.submit([&name] { name = QThread::currentThread()->objectName(); });
    ASSERT_EQ(collect(pool, 1).size(), 1u);
    EXPECT_TRUE(name.startsWith(QStringLiteral("pellory_")));
}

} // namespace
} // namespace lumivale
