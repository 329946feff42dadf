#pragma once

namespace lumivale {

class StopFlag;

// Monotonic time and stop-aware waiting. Work that waits for a rule (back-off, host spacing,
// cooldowns, countdowns) reads time through a Clock so tests can move it instead of sleeping.
class Clock
{
public:
    virtual ~Clock() = default;
    // Seconds on a monotonic scale; only differences are meaningful.
    virtual double now() const = 0;
    // Waits `seconds` (nothing when not positive) or until `stop` is set; returns true when the
    // flag is (or becomes) set. A null flag never stops the wait.
    virtual bool wait(double seconds, const StopFlag* stop) const = 0;
};

// The process-wide steady clock; waits block on the stop flag.
const Clock& steady_clock();

} // namespace lumivale
