#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace lumivale {

// Set once from any thread, never cleared; waiters wake at once when it is set. The flag's owner
// must outlive every thread that may still call set(): seeing the flag set does not mean set() has
// returned, so a thread that ends on the flag must not destroy it while another is still setting it.
class StopFlag final
{
public:
    StopFlag() = default;
    StopFlag(const StopFlag&) = delete;
    StopFlag& operator=(const StopFlag&) = delete;

    void set();
    bool is_set() const noexcept { return set_.load(std::memory_order_acquire); }
    // Waits up to `seconds`; returns true when the flag is (or becomes) set.
    bool wait(double seconds) const;

private:
    std::atomic<bool> set_{false};
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
};

// Throws Cancelled when the flag is set. A null flag never stops.
void check_stop(const StopFlag* stop);
inline void check_stop(const StopFlag& stop)
{
    check_stop(&stop);
}

} // namespace lumivale
