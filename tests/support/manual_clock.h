#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <vector>

#include "app/clock.h"
#include "app/stop_flag.h"

namespace lumivale::test {

// Time that moves only when the test moves it (or a plain wait passes it): rules about seconds
// are checked at the exact moments that matter, without sleeping. The wall time moves with it.
//
// A plain wait passes its time at once. A wakeable wait blocks until the test has moved the clock
// past its end or its call is raised; `await_waits` tells the test when a thread has gone to such
// a wait, so a thread's loop can be stepped through its sleeps one by one.
class ManualClock final : public Clock
{
public:
    explicit ManualClock(double start = 1000, double wall_start = 1.7e9)
        : now_(start), wall_set_(wall_start), wall_set_at_(start)
    {
    }

    double now() const override { return now_.load(); }
    double wall() const override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return wall_set_ + (now_.load() - wall_set_at_);
    }
    bool wait(double seconds, const StopFlag* stop) const override
    {
        if (stop && stop->is_set())
            return true;
        if (seconds > 0)
            move(seconds);
        return false;
    }
    bool wait(double seconds, Wakeup& wakeup) const override
    {
        double end = 0;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            end = now_.load() + std::max(0.0, seconds);
            sleepers_.push_back(&wakeup);
            waits_.push_back(seconds);
        }
        begun_.notify_all();
        const bool raised =
            wakeup.take(std::numeric_limits<double>::infinity(), [this, end] { return now_.load() >= end; });
        std::lock_guard<std::mutex> lock(mutex_);
        sleepers_.erase(std::find(sleepers_.begin(), sleepers_.end(), &wakeup));
        return raised;
    }

    void advance(double seconds) { move(seconds); }
    // The wall time reads `seconds` from now on (and moves on with the clock); it may go back.
    void set_wall(double seconds)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        wall_set_ = seconds;
        wall_set_at_ = now_.load();
    }

    // Waits (up to a minute of real time) until `count` wakeable waits have begun on this clock,
    // and returns the length the last of them was asked for (infinity for a wait without end);
    // NaN when they did not come.
    double await_waits(int count) const
    {
        std::unique_lock<std::mutex> lock(mutex_);
        if (!begun_.wait_for(lock, std::chrono::minutes(1), [&] { return int(waits_.size()) >= count; }))
            return std::nan("");
        return waits_[std::size_t(count) - 1];
    }

private:
    void move(double seconds) const
    {
        // Sleepers are woken under the lock, so none can leave (and its call go away) meanwhile.
        std::lock_guard<std::mutex> lock(mutex_);
        now_.store(now_.load() + seconds);
        for (Wakeup* sleeper : sleepers_)
            sleeper->nudge();
    }

    mutable std::mutex mutex_;
    mutable std::condition_variable begun_;
    // Written under the lock; read without it where a sleeper checks its end under its call's lock.
    mutable std::atomic<double> now_;
    // The wall time as last set, and the clock's time then.
    double wall_set_;
    double wall_set_at_;
    mutable std::vector<Wakeup*> sleepers_;
    mutable std::vector<double> waits_;
};

} // namespace lumivale::test
