#pragma once

#include <mutex>
#include <vector>

#include "app/clock.h"
#include "app/stop_flag.h"

namespace lumivale::test {

// Real time that skips waits: a wait returns at once, moves the clock forward by its length and
// is recorded, so rules about seconds are checked without sleeping. A set stop flag still ends
// a wait (returns true) without moving the clock.
class SkipClock final : public Clock
{
public:
    double now() const override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return steady_clock().now() + offset_;
    }

    bool wait(double seconds, const StopFlag* stop) const override
    {
        if (stop && stop->is_set())
            return true;
        std::lock_guard<std::mutex> lock(mutex_);
        waits_.push_back(seconds);
        if (seconds > 0)
            offset_ += seconds;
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
    mutable std::mutex mutex_;
    mutable double offset_ = 0;
    mutable std::vector<double> waits_;
};

} // namespace lumivale::test
