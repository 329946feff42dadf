#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>

namespace lumivale {

class StopFlag;

// A call that ends a Clock's wakeable wait at once: raised from any thread, taken by the wait it
// ends, or by the next one when no thread waits yet. Its owner must outlive every thread that may
// still raise it or wait on it.
class Wakeup final
{
public:
    Wakeup() = default;
    Wakeup(const Wakeup&) = delete;
    Wakeup& operator=(const Wakeup&) = delete;

    void raise();

    // For Clock implementations. Waits up to `seconds` of real time (without end when infinite)
    // until the call is raised or `ready`, when given, returns true; `ready` is asked under the
    // call's lock and must not wait. Returns true, and takes the call, when it was raised.
    bool take(double seconds, const std::function<bool()>& ready = {});
    // For Clock implementations: a thread in `take` asks its `ready` again.
    void nudge();

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool raised_ = false;
};

// Monotonic time, wall time and waiting. Work that waits for a rule (back-off, host spacing,
// cooldowns, countdowns, merge windows) reads time through a Clock so tests can move it instead of
// sleeping.
class Clock
{
public:
    virtual ~Clock() = default;
    // Seconds on a monotonic scale; only differences are meaningful.
    virtual double now() const = 0;
    // Seconds since 1970-01-01 UTC, with fraction: the times the database keeps.
    virtual double wall() const = 0;
    // Waits `seconds` (nothing when not positive) or until `stop` is set; returns true when the
    // flag is (or becomes) set. A null flag never stops the wait.
    virtual bool wait(double seconds, const StopFlag* stop) const = 0;
    // Waits until `seconds` have passed on this clock (without end when infinite) or `wakeup` is
    // raised; returns true, having taken the call, when it was raised.
    virtual bool wait(double seconds, Wakeup& wakeup) const = 0;
};

// The process-wide steady clock and the system's wall time; waits block on the flag or the call.
const Clock& steady_clock();

} // namespace lumivale
