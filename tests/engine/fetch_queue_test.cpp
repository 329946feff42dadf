#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <stdexcept>
#include <thread>

#include "app/error.h"
#include "app/json.h"
#include "app/stop_flag.h"
#include "engine/fetch_queue.h"
#include "engine/worker_pool.h"
#include "support/qt_print.h"

namespace lumivale {
namespace {

Json target(int n)
{
    return Json::object({{QStringLiteral("id"), QString::number(n)}});
}

int number_of(const Json& target)
{
    return target[QStringLiteral("id")].as_string().toInt();
}

int number_of(const FetchResult& result)
{
    return number_of(result.target);
}

// Collects until `count` results came back, or 30 seconds passed: a lost fetch fails the test
// instead of hanging it.
std::vector<FetchResult> collect_all(FetchQueue& queue, std::size_t count)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    std::vector<FetchResult> results;
    while (results.size() < count && std::chrono::steady_clock::now() < deadline) {
        for (FetchResult& result : queue.collect(1.0))
            results.push_back(std::move(result));
    }
    return results;
}

TEST(FetchQueue, FetchesEveryTargetWithTheGivenFetcherAndCountsItsRoom)
{
    WorkerPool pool(3);
    FetchQueue queue(
        pool,
        [](const Json& t) {
            Fetched fetched;
            fetched.fields.push_back({QStringLiteral("f"), t[QStringLiteral("id")].as_string(), std::nullopt});
            return FetchResult{t, std::move(fetched)};
        },
        6);
    EXPECT_TRUE(queue.empty());
    EXPECT_TRUE(queue.collect(5.0).empty()); // nothing in flight: no wait
    for (int n = 0; n < 6; ++n)
        queue.submit(target(n));
    EXPECT_EQ(queue.in_flight(), 6);
    EXPECT_EQ(queue.room(), 0);

    std::map<int, int> seen;
    for (const FetchResult& result : collect_all(queue, 6)) {
        ++seen[number_of(result)];
        ASSERT_NE(result.fetched(), nullptr);
        // Each result is the one its own target's fetch made.
        EXPECT_EQ(result.fetched()->fields.at(0).value, result.target[QStringLiteral("id")].as_string());
    }
    EXPECT_EQ(seen, (std::map<int, int>{{0, 1}, {1, 1}, {2, 1}, {3, 1}, {4, 1}, {5, 1}}));
    EXPECT_TRUE(queue.empty());
    EXPECT_EQ(queue.room(), 6);
}

TEST(FetchQueue, AFetcherThatThrowsStillGivesItsTargetAResult)
{
    WorkerPool pool(2);
    FetchQueue queue(
        pool,
        [](const Json& t) -> FetchResult {
            switch (number_of(t)) {
            case 0:
                throw Error(QStringLiteral("浏览器无法启动"));
            case 1:
                throw Cancelled();
            default:
                throw std::runtime_error("broken");
            }
        },
        4);
    for (int n = 0; n < 3; ++n)
        queue.submit(target(n));
    std::map<int, FetchResult> results;
    for (FetchResult& result : collect_all(queue, 3))
        results.emplace(number_of(result), std::move(result));
    ASSERT_EQ(results.size(), 3u);
    ASSERT_NE(results.at(0).failed(), nullptr);
    EXPECT_EQ(results.at(0).failed()->message, QStringLiteral("浏览器无法启动"));
    EXPECT_TRUE(results.at(1).stopped());
    ASSERT_NE(results.at(2).failed(), nullptr);
    EXPECT_EQ(results.at(2).failed()->message, QStringLiteral("broken"));
}

TEST(FetchQueue, DropQueuedNeverRunsQueuedFetchesAndForgetsRunningOnes)
{
    WorkerPool pool(1);
    StopFlag release;
    std::atomic<int> started{0};
    std::atomic<int> ended{0};
    FetchQueue queue(
        pool,
        [&](const Json& t) {
            ++started;
            release.wait(30);
            ++ended;
            return FetchResult{t, Stopped{}};
        },
        4);
    for (int n = 0; n < 4; ++n)
        queue.submit(target(n));
    while (started.load() == 0)
        std::this_thread::yield();

    queue.drop_queued();
    EXPECT_TRUE(queue.empty());
    EXPECT_EQ(queue.room(), 4);
    release.set();
    while (ended.load() == 0)
        std::this_thread::yield();
    // The fetch that was running has ended, yet only the next target's result is handed out.
    queue.submit(target(9));
    const std::vector<FetchResult> after = collect_all(queue, 1);
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(number_of(after[0]), 9);
    pool.shutdown();
    EXPECT_EQ(started.load(), 2);
}

} // namespace
} // namespace lumivale
