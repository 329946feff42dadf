#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include <QHash>
#include <QString>
#include <QStringList>

#include "app/json.h"
#include "app/log_level.h"
#include "engine/output_files.h"
#include "notify/event_record.h"
#include "engine/output_writer.h"

namespace lumivale {

class Clock;
class SqliteDb;
class StopFlag;

// Hosts of the active targets with their numbers of targets, busiest first, and how many more
// hosts the list left out.
struct BusyHosts
{
    std::vector<std::pair<QString, long long>> busiest;
    long long more = 0;
};

// The subfolder of a target's output base ("." for the output directory itself; separators the
// platform's), and the layout key of a subfolder: the targets' files of one layout lie together.
QString output_subfolder(const Json& target, bool preserve);
QString output_layout(const QString& subfolder, bool preserve);

// The persistent memory of one output directory: targets, baselines, output bases, notices and
// events, plus the per-target journals. Owned and used by one thread. Writes join one open
// transaction that `commit` (or `flush_events`, `close`) makes durable. Failures throw Error.
class MonitorStore final
{
public:
    static constexpr int FLUSH_BATCH = 100;

    // Removes the temporary files that an interrupted run left beside the latest-values files.
    // The output files go through `files`.
    explicit MonitorStore(const QString& output_dir, bool preserve = false,
                          std::shared_ptr<OutputFiles> files = disk_output_files());
    ~MonitorStore();
    MonitorStore(const MonitorStore&) = delete;
    MonitorStore& operator=(const MonitorStore&) = delete;

    // The output directory, absolute with links resolved.
    const QString& directory() const noexcept { return directory_; }
    // The internal folder of an output directory, and the state database in it.
    static QString internal_folder(const QString& output_dir);
    static QString database_path(const QString& output_dir);
    // Creates the internal folder when missing and returns its path; throws Error when it cannot,
    // with output_folder_problem's message when the output folder is why.
    static QString make_internal_folder(const QString& output_dir);
    // What keeps the output folder from taking files, as the user reads it: it names the folder,
    // says why ("没有写入权限", missing, not a folder) and suggests choosing another. Nothing when
    // it looks usable.
    static std::optional<QString> output_folder_problem(const QString& output_dir);

    void add_target(const Json& target);
    // The joined path; throws when it resolves outside the output directory.
    QString output_path(const QString& relative) const;
    QString output_base(const Json& target);
    Json event(const Json& target, const QString& kind, const QString& field_name = QString(),
               const std::optional<QString>& old_value = std::nullopt,
               const std::optional<QString>& new_value = std::nullopt, const QString& detail = QString(),
               bool notice = false, const Json& meta = Json());
    bool allow_notice(const QString& key, double cooldown);
    // Finishes the files being written, then appends unexported events to their journals in
    // batches of 100, committing after each batch.
    void flush_events(const StopFlag* stop = nullptr);

    // The files of the checks committed since the last call: their latest-values files and the
    // journal lines of every event recorded since, handed to the writer threads. The caller commits
    // the checks' rows first. Returns the batch's ticket for `files_written`.
    OutputWriter::Ticket write_files_later(std::vector<LatestFile> latest);
    // Waits up to `seconds` for batches to be written and returns the tickets of those that were,
    // possibly none. Their events are marked journalled in the open transaction (the next commit
    // makes that durable). When a batch failed, its events wait for the next batch or flush and
    // the failure is thrown (Error) after the other finished batches have been taken.
    std::vector<OutputWriter::Ticket> files_written(double seconds);
    // Batches handed to the writer and not yet returned by `files_written`.
    int files_pending() const noexcept { return int(writing_.size()); }
    // Writes the files now: `write_files_later`, then waits for every batch and commits the marks.
    void write_files(std::vector<LatestFile> latest);
    // Called on a writer thread each time a batch has been written (none when empty).
    void set_files_listener(std::function<void()> listener);
    // Receives, on this thread, what writing the files found worth telling (a torn journal line cut off).
    void set_reporter(std::function<void(LogLevel, const QString&)> reporter) { reporter_ = std::move(reporter); }

    // Finishes the files being written, commits, then closes the connection.
    void close();

    // The worker's statements; all join the open transaction.
    void mark_all_inactive();
    long long active_count();
    // Active targets with seq > after_seq, ascending, at most `limit`.
    std::vector<std::pair<long long, Json>> next_batch(long long after_seq, int limit);
    // The hosts with more than `more_than` active targets whose fetches are spaced (all but local
    // files), keyed as the host limiter keys them: at most `limit`, most targets first, then by
    // name. Counted by the database, so no list of targets is held here.
    BusyHosts busy_hosts(long long more_than, int limit);
    // Adds 1 to the failure count and returns the new count.
    long long add_failure(const QString& target_id);
    // Returns the failure count before resetting it to 0.
    long long clear_failures(const QString& target_id);
    // Outer optional: a row exists; inner: the stored value (absent when the field was missing).
    std::optional<std::optional<QString>> read_baseline(const QString& target_id, const QString& field_id,
                                                        const QString& signature);
    void write_baseline(const QString& target_id, const QString& field_id, const QString& signature,
                        const std::optional<QString>& value, const QString& checked_at);
    // Notes one finished check of the target for the overview, after its events: the time now,
    // what a failed check reported (empty for a clean one) and the fields whose extraction failed
    // (an object of field id → [signature, message]; null after a failed fetch keeps the earlier
    // ones, as the latest-values file does). The newest change event among the check's own
    // becomes the target's last change.
    void note_check(const QString& target_id, const QString& error, const Json& field_errors);
    void commit();

    // The clock whose wall time notice cooldowns and the outbox read (the steady clock's by
    // default); tests move it. It must outlive the store.
    void set_clock(const Clock& clock) { clock_ = &clock; }

    // The remote-notice channels (by name) every event with a notice is queued for in the outbox
    // table, in the event's transaction; `listener` is called on this thread after each commit
    // that queued any.
    void set_notice_channels(const QStringList& names, std::function<void()> listener)
    {
        notice_channels_ = names;
        outbox_listener_ = std::move(listener);
    }

private:
    // An event as its journal will show it.
    struct JournalLine
    {
        long long seq;
        QString relbase;
        QByteArray line;
    };

    void begin();
    // Folds in what events recorded without a note say (an older release's, or all of a folder
    // made by one) and remembers the newest event number.
    void bring_checks_up_to_date();
    // The number of the next event; only inside the open transaction, where this is the one writer.
    long long next_event_seq();
    void remove_temporary_files();
    OutputWriter& writer();
    // Waits for every batch handed to the writer; throws the first failure after taking them all.
    void finish_files();
    QString subfolder_of(const Json& target) const;
    // The path key of `joined` (the directory joined with `relative`), or nothing when it resolves
    // outside the directory.
    std::optional<QString> key_within_directory(const QString& relative, const QString& joined) const;

    QString directory_;
    QString directory_key_;
    bool preserve_;
    std::unique_ptr<SqliteDb> db_;
    std::shared_ptr<OutputFiles> files_;
    std::function<void(LogLevel, const QString&)> reporter_;
    // Threads that write and sync files side by side; made on first need.
    std::unique_ptr<OutputWriter> writer_;
    // Events recorded and not yet handed to the writer, in event order.
    std::vector<JournalLine> recorded_;
    // The events of each batch being written.
    std::unordered_map<OutputWriter::Ticket, std::vector<JournalLine>> writing_;
    const Clock* clock_;
    QStringList notice_channels_;
    std::function<void()> outbox_listener_;
    bool outbox_added_ = false;
    // The newest event number when the last check was noted, and the newest event recorded.
    long long noted_seq_ = 0;
    long long last_event_seq_ = 0;
    // Checks noted since the last commit, whose mark the commit writes.
    bool mark_pending_ = false;
    // Relative folders ("/" between segments) found to exist within the directory in this run, with
    // their resolved paths.
    mutable QHash<QString, QString> resolved_folders_;
};

} // namespace lumivale
