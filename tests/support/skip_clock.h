#pragma once

#include <cmath>
#include <mutex>
#include <vector>

#include "app/clock.h"
#include "app/stop_flag.h"

namespace lumivale::test {

// Real time that skips waits: a wait returns at once, moves the clock (and its wall time) forward
// by its length and is recorded, so rules about seconds are checked without sleeping. A set stop
// flag or a raised call still ends a wait (returns true) without moving the clock; a wakeable wait
// without end has nothing to skip to and blocks until its call is raised.
class SkipClock final : public Clock
{
public:
    double now() const override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return steady_clock().now() + offset_;
    }

    double wall() const override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return steady_clock().wall() + offset_;
    }

    bool wait(double seconds, Wakeup& wakeup) const override
    {
        if (wakeup.take(0))
            return true;
        if (std::isinf(seconds) && seconds > 0)
            return wakeup.take(seconds);
        record(seconds);
        return false;
    }

    bool wait(double seconds, const StopFlag* stop) const override
    {
        if (stop && stop->is_set())
            return true;
        record(seconds);
        return false;
    }

    // Every wait asked for, in order (zero or negative ones included).
    std::vector<double> waits() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return waits_;
    }
    // Only the waits that had to pass time.
    std::vector<double> positive_waits() const
    {
        std::vector<double> result;
        for (double wait : waits()) {
            if (wait > 0)
                result.push_back(wait);
        }
        return result;
    }

private:
    void record(double seconds) const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        waits_.push_back(seconds);
        if (seconds > 0)
            offset_ += seconds;
    }

    mutable std::mutex mutex_;
    mutable double offset_ = 0;
    mutable std::vector<double> waits_;
};

} // namespace lumivale::test
