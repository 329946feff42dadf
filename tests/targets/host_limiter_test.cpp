#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <thread>

#include "app/clock.h"
#include "app/error.h"
#include "app/stop_flag.h"
#include "support/qt_print.h"
#include "support/skip_clock.h"
#include "targets/host_limiter.h"

namespace lumivale {
namespace {

using test::SkipClock;

TEST(HostLimiter, HostKeyIsTheLowerCasedNetworkLocation)
{
    struct Case
    {
        const char* url;
        const char* key;
    } cases[] = {
        {"https://Shop.Example.com/a?b", "shop.example.com"},
        {"http://example.com:8080", "example.com:8080"},
        {"http://[::1]:81/x", "[::1]:81"},
        {"https://example.com?q=1", "example.com"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(host_key(QString::fromLatin1(c.url)), QString::fromLatin1(c.key));
    }
}

TEST(HostLimiter, SpacesOneHostButNotTwo)
{
    SkipClock clock;
    StopFlag stop;
    HostLimiter limiter(2, clock);
    limiter.wait(QStringLiteral("http://a.example/1"), stop);
    limiter.wait(QStringLiteral("http://b.example/1"), stop);
    EXPECT_TRUE(clock.positive_waits().empty());
    const double held = limiter.wait(QStringLiteral("http://A.example/2"), stop);
    EXPECT_EQ(limiter.wait(QStringLiteral("http://a.example:8080/"), stop), 0.0);
    ASSERT_EQ(clock.positive_waits().size(), 1u);
    EXPECT_NEAR(clock.positive_waits()[0], 2.0, 0.05);
    EXPECT_EQ(held, clock.positive_waits()[0]) << "the caller learns how long it was held";
}

TEST(HostLimiter, ZeroGapNeverWaits)
{
    SkipClock clock;
    StopFlag stop;
    HostLimiter limiter(0, clock);
    for (int i = 0; i < 5; ++i)
        limiter.wait(QStringLiteral("http://a.example/"), stop);
    EXPECT_TRUE(clock.positive_waits().empty());
}

// Time that stands still while waits are recorded: with threads racing, a clock that moves by
// every skipped wait would let a late caller find its slot already passed.
class StillClock final : public Clock
{
public:
    double now() const override { return 100.0; }
    double wall() const override { return 1.7e9; }
    bool wait(double, Wakeup& wakeup) const override { return wakeup.take(0); }
    bool wait(double seconds, const StopFlag*) const override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        waits_.push_back(seconds);
        return false;
    }
    std::vector<double> waits() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return waits_;
    }

private:
    mutable std::mutex mutex_;
    mutable std::vector<double> waits_;
};

TEST(HostLimiter, SlotsAreHandedOutAcrossThreads)
{
    StillClock clock;
    StopFlag stop;
    HostLimiter limiter(1, clock);
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([&] { limiter.wait(QStringLiteral("http://a.example/"), stop); });
    for (std::thread& thread : threads)
        thread.join();
    // Whatever order the threads arrive in, each gets its own slot one second after the last.
    std::vector<double> waits = clock.waits();
    std::sort(waits.begin(), waits.end());
    // The 0.0 shows that the clock is asked even when nothing is owed. Comparing doubles exactly
    // works because 100.0 plus whole seconds has no rounding.
    EXPECT_EQ(waits, (std::vector<double>{0.0, 1.0, 2.0, 3.0}));
}

TEST(HostLimiter, CancelledCallerKeepsItsSlot)
{
    SkipClock clock;
    StopFlag stop;
    StopFlag stopped;
    stopped.set();
    HostLimiter limiter(3, clock);
    limiter.wait(QStringLiteral("http://a.example/"), stop);
    EXPECT_THROW(limiter.wait(QStringLiteral("http://a.example/"), stopped), Cancelled);
    limiter.wait(QStringLiteral("http://a.example/"), stop);
    ASSERT_EQ(clock.positive_waits().size(), 1u);
    // With a gap of 3 the first call takes slot 0, the cancelled one slot 3 and this one slot 6.
    // If cancelling gave the slot back, the wait would be 3.
    EXPECT_NEAR(clock.positive_waits()[0], 6.0, 0.05);
    // A stop also ends a wait that is not needed.
    EXPECT_THROW(limiter.wait(QStringLiteral("http://fresh.example/"), stopped), Cancelled);
}

TEST(HostLimiter, PrunesPastEntriesAboveLimit)
{
    SkipClock clock;
    StopFlag stop;
    HostLimiter limiter(1, clock);
    for (int i = 0; i <= 4096; ++i)
        limiter.wait(QStringLiteral("http://h%1.example/").arg(i), stop);
    EXPECT_EQ(limiter.size(), 4097u);
    // Nothing has passed yet: entries still in the future are kept.
    limiter.wait(QStringLiteral("http://another.example/"), stop);
    EXPECT_EQ(limiter.size(), 4098u);
    clock.wait(5, nullptr);
    limiter.wait(QStringLiteral("http://last.example/"), stop);
    // Five seconds outlast the 1-second gap, so all 4098 older entries have passed and are
    // dropped, leaving the new host alone.
    EXPECT_EQ(limiter.size(), 1u);
}

} // namespace
} // namespace lumivale
