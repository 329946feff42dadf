#pragma once

#include <functional>
#include <optional>
#include <unordered_map>
#include <vector>

#include <QString>
#include <QStringList>

#include "engine/output_writer.h"

namespace lumivale {

class MonitorStore;

// What one recorded check leaves for after its rows are committed.
struct RecordedCheck
{
    // Its latest-values file; none when the fetch failed or was stopped.
    std::optional<LatestFile> latest;
    // Its "检查完成" log line; empty when it has none.
    QString done;
};

// Takes a round's checks from recorded to committed to written: the checks recorded since the
// last commit are committed together and their files handed to the store's writer as soon as it
// has room; while it has none, the next checks join the same commit (group commit). A check counts
// as written once every file of its batch is on disk. Used by the store's thread; failures of the
// store and the writer are thrown (Error).
class CommitBatcher final
{
public:
    // Batches whose files may be written while the next checks are recorded.
    static constexpr int WRITING_BATCHES = 4;

    struct Hooks
    {
        // Runs after every commit, before the batch's files are handed over; may throw to end it.
        std::function<void()> before_files;
        // Called for every batch once its files are on disk: its checks' "done" lines, in the order
        // recorded, and the number of its checks.
        std::function<void(const QStringList& done, int checks)> written;
        // Called on a writer thread whenever a batch has been written, to end a wait elsewhere.
        std::function<void()> wake;
    };

    // `recorded_limit`: checks that may wait, recorded, while the writer has no room; more wait
    // for the writer instead.
    CommitBatcher(MonitorStore& store, int recorded_limit, Hooks hooks);
    ~CommitBatcher();
    CommitBatcher(const CommitBatcher&) = delete;
    CommitBatcher& operator=(const CommitBatcher&) = delete;

    // A check whose rows are in the store's open transaction.
    void add(RecordedCheck check);
    // Nothing recorded and nothing being written.
    bool idle() const noexcept { return recorded_.checks == 0 && writing_.empty(); }
    // Checks are recorded and the writer has room for them.
    bool can_save() const noexcept { return recorded_.checks > 0 && writer_has_room(); }
    // Waits up to `seconds` for batches to be written and reports those that were.
    void take_written(double seconds);
    // Commits the recorded checks and hands their files over when the writer has room; first
    // waits for it while `recorded_limit` checks or more are recorded.
    void save();
    // Commits and hands over what is recorded, waits until every batch is written and commits
    // their journal marks.
    void finish();

private:
    struct Batch
    {
        QStringList done;
        int checks = 0;
    };

    bool writer_has_room() const noexcept { return int(writing_.size()) < WRITING_BATCHES; }
    void hand_over();

    MonitorStore& store_;
    const int recorded_limit_;
    Hooks hooks_;
    std::vector<LatestFile> latest_;
    Batch recorded_;
    std::unordered_map<OutputWriter::Ticket, Batch> writing_;
};

} // namespace lumivale
