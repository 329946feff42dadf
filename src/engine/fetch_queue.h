#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include "engine/worker_pool.h"
#include "targets/fetch_result.h"

namespace lumivale {

class Json;

// What runs on a pool thread for one target: fetches it and extracts its fields. Called for
// several targets side by side, so it must be safe to share; it should not throw (a failure
// becomes Failed, a Cancelled becomes Stopped).
using Fetcher = std::function<FetchResult(const Json& target)>;

// The fetches of a round on a pool: at most `capacity` targets submitted and not yet collected,
// each fetched by the fetcher the queue was made with. Used by one thread.
class FetchQueue final
{
public:
    // `pool` must outlive every fetch submitted; the fetcher is kept alive by running fetches.
    FetchQueue(WorkerPool& pool, Fetcher fetch, int capacity);
    FetchQueue(const FetchQueue&) = delete;
    FetchQueue& operator=(const FetchQueue&) = delete;

    int capacity() const noexcept { return capacity_; }
    // Targets submitted and not yet collected.
    int in_flight() const noexcept { return int(in_flight_.size()); }
    int room() const noexcept { return capacity_ - in_flight(); }
    bool empty() const noexcept { return in_flight_.empty(); }

    // Queues the fetch of one target (also beyond the capacity; callers keep to `room`).
    void submit(Json target);
    // Waits up to `seconds` for a fetch to finish (not at all when none is in flight, or after
    // `wake`) and returns the results of every fetch finished by then, in no particular order.
    std::vector<FetchResult> collect(double seconds);
    // Ends the current or the next wait of `collect` at once; safe from any thread.
    void wake() { pool_.wake(); }
    // Drops the fetches that have not started and forgets the running ones: they end on the
    // stop flag and their results are never collected.
    void drop_queued();

private:
    using Slot = std::shared_ptr<std::optional<FetchResult>>;

    WorkerPool& pool_;
    const std::shared_ptr<const Fetcher> fetch_;
    const int capacity_;
    // Each fetch writes its result into its own slot; the pool's lock orders that write before
    // its ticket comes back from wait_finished.
    std::unordered_map<WorkerPool::Ticket, Slot> in_flight_;
};

} // namespace lumivale
