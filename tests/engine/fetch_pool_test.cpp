/*
 * Exercises a pool of worker threads that takes callables, returns a ticket for each and hands the
 * tickets back through wait_finished. The tests wait for tickets before they look at what the
 * tasks did.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <set>

#include "app/stop_flag.h"
#include "engine/fetch_pool.h"

#include <QThread>

namespace lumivale {
namespace {

TEST(FetchPool, RunsEveryTaskAndReportsEachOnce)
{
    FetchPool pool(4);
    std::atomic<int> ran{0};
    std::set<FetchPool::Ticket> submitted;
    for (int i = 0; i < 50; ++i)
        submitted.insert(pool.submit([&ran] { ++ran; }));
    std::set<FetchPool::Ticket> finished;
    // One call may bring only some of the tickets, so they are collected in a loop; insert reports
    // false if a ticket comes twice.
    while (finished.size() < submitted.size()) {
        for (auto ticket : pool.wait_finished(5.0))
            EXPECT_TRUE(finished.insert(ticket).second);
    }
    EXPECT_EQ(finished, submitted);
    EXPECT_EQ(ran.load(), 50);
    EXPECT_TRUE(pool.wait_finished(0.01).empty());
}

TEST(FetchPool, QueuedTasksCanBeDroppedRunningOnesFinish)
{
    FetchPool pool(1);
    StopFlag release;
    std::atomic<bool> started{false};
    std::atomic<int> later{0};
    const auto blocker = pool.submit([&] {
        started = true;
        release.wait(10.0);
    });
    std::vector<FetchPool::Ticket> queued;
    for (int i = 0; i < 3; ++i)
        queued.push_back(pool.submit([&later] { ++later; }));
    // The single thread must already be running the blocker, or its ticket would be cancelled with
    // the queued ones.
    while (!started)
        QThread::msleep(1);
    EXPECT_EQ(pool.cancel_pending(), queued);
    release.set();
    std::vector<FetchPool::Ticket> finished;
    while (finished.empty())
        finished = pool.wait_finished(5.0);
    EXPECT_EQ(finished, std::vector<FetchPool::Ticket>{blocker});
    pool.shutdown();
    EXPECT_EQ(later.load(), 0);
}

TEST(FetchPool, ThreadsCarryThePrefix)
{
    FetchPool pool(2, QStringLiteral("pellory"));
    QString name;
    pool.submit([&name] { name = QThread::currentThread()->objectName(); });
    while (pool.wait_finished(5.0).empty()) {
    }
    EXPECT_TRUE(name.startsWith(QStringLiteral("pellory_")));
}

} // namespace
} // namespace lumivale
