#pragma once

#include <atomic>
#include <functional>
#include <optional>
#include <vector>

#include <QString>

#include "app/json.h"
#include "app/log_level.h"
#include "engine/commit_batcher.h"

namespace lumivale {

class CompiledRule;
class MonitorStore;
struct Fetched;
struct FetchResult;
struct RunOptions;

// The counts of a run; other threads read them while it runs.
struct RunCounters
{
    std::atomic<int> changes{0};
    std::atomic<int> errors{0};
};

// Judges fetch results: a failure or a recovery of the target, a baseline or a change of each
// field, whether a notice is due, and what the latest-values file and the run log say. Everything
// goes into the store's open transaction; committing and writing the files is the caller's. Used
// by the store's thread. Store failures are thrown (Error).
class ResultRecorder final
{
public:
    using Report = std::function<void(LogLevel level, const QString& message)>;
    // Called with the payload of every event whose notice is due.
    using Notify = std::function<void(const Json& payload)>;

    // `fields` are the run's enabled fields in list order. The store, options, fields and counters
    // must outlive the recorder.
    ResultRecorder(MonitorStore& store, const RunOptions& options, const std::vector<CompiledRule>& fields,
                   RunCounters& counters, Report report, Notify notify);

    // Records one check's rows (not committed); returns its latest-values file and "done" line,
    // none for a fetch that failed or was stopped.
    RecordedCheck record_check(const FetchResult& result);

private:
    // Counts and records one failed check of `target`; a null `meta` means none.
    void record_failure(const Json& target, const QString& detail, const Json& meta);
    // Clears the failure count of a target whose check succeeded; a streak that ends is recorded.
    void record_recovery(const Json& target, const Json& meta);
    // Judges one field and moves its baseline on; returns its entry for the latest-values file and
    // adds 1 to `changes` when the value differs from the stored one.
    Json record_field(const Json& target, const Fetched& fetched, std::size_t index, int& changes);
    // Records the baseline or change event of a field; returns the condition's failure, if any.
    QString record_field_event(const Json& target, const CompiledRule& field, const std::optional<QString>& old,
                               const std::optional<QString>& value, bool initial, const Json& meta);
    // "{field name}：{message}" for every field whose extraction failed, joined by "；".
    QString field_failures(const Fetched& fetched) const;
    RecordedCheck finished_check(const Json& target, const Fetched& fetched, Json entries, int changes);

    MonitorStore& store_;
    const RunOptions& options_;
    const std::vector<CompiledRule>& fields_;
    RunCounters& counters_;
    Report report_;
    Notify notify_;
};

} // namespace lumivale
