#include "app/clock.h"

#include <chrono>
#include <thread>

#include "app/stop_flag.h"

namespace lumivale {

namespace {

class SteadyClock final : public Clock
{
public:
    double now() const override
    {
        return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    }

    bool wait(double seconds, const StopFlag* stop) const override
    {
        if (stop)
            return stop->wait(seconds);
        if (seconds > 0)
            std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
        return false;
    }
};

} // namespace

const Clock& steady_clock()
{
    static const SteadyClock clock;
    return clock;
}

} // namespace lumivale
