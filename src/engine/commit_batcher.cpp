#include "engine/commit_batcher.h"

#include "engine/monitor_store.h"

namespace lumivale {

namespace {

// Longest single wait for the writer; the caller's loop tests its stop flag in between.
constexpr double WRITER_WAIT = 0.15;

} // namespace

CommitBatcher::CommitBatcher(MonitorStore& store, int recorded_limit, Hooks hooks)
    : store_(store), recorded_limit_(recorded_limit), hooks_(std::move(hooks))
{
    store_.set_files_listener(hooks_.wake);
}

CommitBatcher::~CommitBatcher()
{
    // The listener may refer to what the caller frees next.
    store_.set_files_listener({});
}

void CommitBatcher::add(RecordedCheck check)
{
    if (check.latest)
        latest_.push_back(std::move(*check.latest));
    if (!check.done.isEmpty())
        recorded_.done << check.done;
    ++recorded_.checks;
}

void CommitBatcher::take_written(double seconds)
{
    for (const OutputWriter::Ticket ticket : store_.files_written(seconds)) {
        const auto found = writing_.find(ticket);
        if (found == writing_.end())
            continue;
        const Batch batch = std::move(found->second);
        writing_.erase(found);
        if (hooks_.written)
            hooks_.written(batch.done, batch.checks);
    }
}

void CommitBatcher::save()
{
    if (recorded_.checks == 0)
        return;
    // What waits for the writer in memory stays bounded.
    while (recorded_.checks >= recorded_limit_ && !writer_has_room())
        take_written(WRITER_WAIT);
    if (writer_has_room())
        hand_over();
}

void CommitBatcher::finish()
{
    if (recorded_.checks > 0)
        hand_over();
    while (!writing_.empty())
        take_written(WRITER_WAIT);
    // The last batches' journal marks.
    store_.commit();
}

void CommitBatcher::hand_over()
{
    // The checks' rows are durable before any file shows them.
    store_.commit();
    if (hooks_.before_files)
        hooks_.before_files();
    writing_.emplace(store_.write_files_later(std::move(latest_)), std::move(recorded_));
    latest_.clear();
    recorded_ = Batch();
}

} // namespace lumivale
