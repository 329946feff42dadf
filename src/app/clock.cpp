#include "app/clock.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

#include <QDateTime>

#include "app/stop_flag.h"

namespace lumivale {

namespace {

// Longer waits end after this many seconds (about 31 years): a longer deadline would overflow
// the steady clock's count.
constexpr double LONGEST_WAIT = 1e9;

class SteadyClock final : public Clock
{
public:
    double now() const override
    {
        return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    }

    double wall() const override { return QDateTime::currentMSecsSinceEpoch() / 1000.0; }

    bool wait(double seconds, const StopFlag* stop) const override
    {
        if (stop)
            return stop->wait(seconds);
        if (seconds > 0)
            std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
        return false;
    }

    bool wait(double seconds, Wakeup& wakeup) const override { return wakeup.take(seconds); }
};

} // namespace

void Wakeup::raise()
{
    // Notified under the lock: once it is released, raise() touches the call no more.
    std::lock_guard<std::mutex> lock(mutex_);
    raised_ = true;
    changed_.notify_all();
}

void Wakeup::nudge()
{
    std::lock_guard<std::mutex> lock(mutex_);
    changed_.notify_all();
}

bool Wakeup::take(double seconds, const std::function<bool()>& ready)
{
    std::unique_lock<std::mutex> lock(mutex_);
    const auto done = [&] { return raised_ || (ready && ready()); };
    if (std::isinf(seconds) && seconds > 0) {
        changed_.wait(lock, done);
    } else if (seconds > 0) {
        const auto limit = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
            std::chrono::duration<double>(std::min(seconds, LONGEST_WAIT)));
        changed_.wait_until(lock, std::chrono::steady_clock::now() + limit, done);
    }
    const bool raised = raised_;
    raised_ = false;
    return raised;
}

const Clock& steady_clock()
{
    static const SteadyClock clock;
    return clock;
}

} // namespace lumivale
