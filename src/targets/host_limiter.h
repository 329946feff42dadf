#pragma once

#include <map>
#include <mutex>

#include <QString>

namespace lumivale {

class Clock;
class StopFlag;

// Spaces request starts to one host by at least `gap` seconds across all threads of a run.
// Fetches to different hosts never wait for each other.
class HostLimiter final
{
public:
    explicit HostLimiter(double gap);
    HostLimiter(double gap, const Clock& clock);
    HostLimiter(const HostLimiter&) = delete;
    HostLimiter& operator=(const HostLimiter&) = delete;

    // Returns when the caller may start its request to `url`, with the seconds it was held for its
    // host's turn (0 when the slot had come). Throws Cancelled when the stop flag is set before or
    // during the wait; the slot it took then stays taken.
    double wait(const QString& url, const StopFlag& stop);

    double gap() const { return gap_; }
    // Number of hosts remembered (pruned of past entries above 4096).
    size_t size() const;

private:
    const double gap_;
    const Clock& clock_;
    mutable std::mutex mutex_;
    std::map<QString, double> next_times_;
};

// The network location (host and port) of a normalised address, lower-cased.
QString host_key(const QString& url);

} // namespace lumivale
