#pragma once

#include <mutex>

#include "app/clock.h"
#include "app/stop_flag.h"

namespace lumivale::test {

// Time that moves only when the test moves it (or a wait passes it): rules about seconds are
// checked at the exact moments that matter, without sleeping.
class ManualClock final : public Clock
{
public:
    explicit ManualClock(double start = 1000) : now_(start) {}

    double now() const override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return now_;
    }
    bool wait(double seconds, const StopFlag* stop) const override
    {
        if (stop && stop->is_set())
            return true;
        std::lock_guard<std::mutex> lock(mutex_);
        if (seconds > 0)
            now_ += seconds;
        return false;
    }
    void advance(double seconds)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        now_ += seconds;
    }

private:
    mutable std::mutex mutex_;
    mutable double now_;
};

} // namespace lumivale::test
