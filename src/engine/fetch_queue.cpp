#include "engine/fetch_queue.h"

#include <algorithm>

#include "app/error.h"
#include "app/json.h"

namespace lumivale {

FetchQueue::FetchQueue(WorkerPool& pool, Fetcher fetch, int capacity)
    : pool_(pool), fetch_(std::make_shared<const Fetcher>(std::move(fetch))), capacity_(std::max(1, capacity))
{
}

void FetchQueue::submit(Json target)
{
    auto slot = std::make_shared<std::optional<FetchResult>>();
    const WorkerPool::Ticket ticket = pool_.submit([fetch = fetch_, slot, target = std::move(target)] {
        // A pool task must not throw; whatever the fetcher lets out still gives a result.
        try {
            *slot = (*fetch)(target);
        } catch (const Cancelled&) {
            *slot = FetchResult{target, Stopped{}};
        } catch (...) {
            *slot = FetchResult{target, Failed{current_failure_message()}};
        }
    });
    in_flight_.emplace(ticket, std::move(slot));
}

std::vector<FetchResult> FetchQueue::collect(double seconds)
{
    std::vector<FetchResult> results;
    if (in_flight_.empty())
        return results;
    for (const WorkerPool::Ticket ticket : pool_.wait_finished(seconds)) {
        const auto found = in_flight_.find(ticket);
        if (found == in_flight_.end())
            continue;
        results.push_back(std::move(**found->second));
        in_flight_.erase(found);
    }
    return results;
}

void FetchQueue::drop_queued()
{
    pool_.cancel_pending();
    in_flight_.clear();
}

} // namespace lumivale
