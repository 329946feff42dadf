#include "targets/host_limiter.h"

#include <algorithm>

#include "app/clock.h"
#include "app/error.h"
#include "app/addresses.h"
#include "app/stop_flag.h"

namespace lumivale {

namespace {

constexpr size_t PRUNE_ABOVE = 4096;

} // namespace

QString host_key(const QString& url)
{
    return split_url(url).authority.toLower();
}

HostLimiter::HostLimiter(double gap) : HostLimiter(gap, steady_clock()) {}

HostLimiter::HostLimiter(double gap, const Clock& clock) : gap_(gap), clock_(clock) {}

size_t HostLimiter::size() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return next_times_.size();
}

double HostLimiter::wait(const QString& url, const StopFlag& stop)
{
    const QString host = host_key(url);
    double now = 0;
    double slot = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        now = clock_.now();
        if (next_times_.size() > PRUNE_ABOVE) {
            for (auto it = next_times_.begin(); it != next_times_.end();) {
                if (it->second <= now)
                    it = next_times_.erase(it);
                else
                    ++it;
            }
        }
        auto it = next_times_.find(host);
        slot = it == next_times_.end() ? now : std::max(now, it->second);
        next_times_[host] = slot + gap_;
    }
    // Never sleep under the mutex: other hosts must not wait for this one.
    if (clock_.wait(slot - now, &stop))
        throw Cancelled();
    return slot - now;
}

} // namespace lumivale
