#include "app/stop_flag.h"

#include <chrono>

#include "app/error.h"

namespace lumivale {

void StopFlag::set()
{
    // Notified under the lock: once it is released, set() touches the flag no more.
    std::lock_guard<std::mutex> lock(mutex_);
    set_.store(true, std::memory_order_release);
    changed_.notify_all();
}

bool StopFlag::wait(double seconds) const
{
    if (is_set())
        return true;
    if (seconds <= 0)
        return false;
    std::unique_lock<std::mutex> lock(mutex_);
    const auto limit = std::chrono::duration<double>(seconds);
    return changed_.wait_for(lock, limit, [this] { return set_.load(std::memory_order_acquire); });
}

void check_stop(const StopFlag* stop)
{
    if (stop && stop->is_set())
        throw Cancelled();
}

} // namespace lumivale
