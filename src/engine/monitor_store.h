#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include <QSet>
#include <QString>
#include <QStringList>

#include "app/json.h"
#include "engine/event_record.h"

namespace lumivale {

class WorkerPool;
class SqliteDb;
class StopFlag;

// A latest-values file waiting to be written: its full path and its bytes.
struct LatestFile
{
    QString path;
    QByteArray bytes;
};

// The persistent memory of one output directory: targets, baselines, output bases, notices and
// events, plus the per-target journals. Owned and used by one thread. Writes join one open
// transaction that `commit` (or `flush_events`, `close`) makes durable. Failures throw Error.
class MonitorStore final
{
public:
    static constexpr int FLUSH_BATCH = 100;

    explicit MonitorStore(const QString& output_dir, bool preserve = false);
    ~MonitorStore();
    MonitorStore(const MonitorStore&) = delete;
    MonitorStore& operator=(const MonitorStore&) = delete;

    // The output directory, absolute with links resolved.
    const QString& directory() const noexcept { return directory_; }
    // The internal folder of an output directory, and the state database in it.
    static QString internal_folder(const QString& output_dir);
    static QString database_path(const QString& output_dir);
    // Creates the internal folder when missing and returns its path; throws Error when it cannot.
    static QString make_internal_folder(const QString& output_dir);

    void add_target(const Json& target);
    // The joined path; throws when it resolves outside the output directory.
    QString output_path(const QString& relative) const;
    QString output_base(const Json& target);
    Json event(const Json& target, const QString& kind, const QString& field_name = QString(),
               const std::optional<QString>& old_value = std::nullopt,
               const std::optional<QString>& new_value = std::nullopt, const QString& detail = QString(),
               bool notice = false, const Json& meta = Json());
    bool allow_notice(const QString& key, double cooldown);
    // Appends unexported events to their journals in batches of 100, committing after each batch.
    void flush_events(const StopFlag* stop = nullptr);
    // Writes the committed checks' latest-values files together with the first journal batch, side
    // by side, each forced to disk and each folder synced once, then marks the lines exported and
    // commits; later batches as in `flush_events`. The caller commits the checks' rows first.
    void write_files(std::vector<LatestFile> latest, const StopFlag* stop = nullptr);
    void close();

    // The worker's statements; all join the open transaction.
    void mark_all_inactive();
    long long active_count();
    // Active targets with seq > after_seq, ascending, at most `limit`.
    std::vector<std::pair<long long, Json>> next_batch(long long after_seq, int limit);
    // Adds 1 to the failure count and returns the new count.
    long long add_failure(const QString& target_id);
    // Returns the failure count before resetting it to 0.
    long long clear_failures(const QString& target_id);
    // Outer optional: a row exists; inner: the stored value (absent when the field was missing).
    std::optional<std::optional<QString>> read_baseline(const QString& target_id, const QString& field_id,
                                                        const QString& signature);
    void write_baseline(const QString& target_id, const QString& field_id, const QString& signature,
                        const std::optional<QString>& value, const QString& checked_at);
    void commit();

    // Wall-clock seconds since 1970 for notice cooldowns and the outbox; tests move it.
    void set_wall_clock(std::function<double()> clock) { wall_clock_ = std::move(clock); }

    // The remote-notice channels (by name) every event with a notice is queued for in the outbox
    // table, in the event's transaction; `listener` is called on this thread after each commit
    // that queued any.
    void set_notice_channels(const QStringList& names, std::function<void()> listener)
    {
        notice_channels_ = names;
        outbox_listener_ = std::move(listener);
    }

private:
    void begin();
    QString subfolder_of(const Json& target) const;
    // Whether `joined` (the directory joined with `relative`) resolves within the directory.
    bool within_directory(const QString& relative, const QString& joined) const;

    QString directory_;
    QString directory_key_;
    bool preserve_;
    std::unique_ptr<SqliteDb> db_;
    // Threads that write and sync files side by side; made on first need.
    std::unique_ptr<WorkerPool> io_;
    std::function<double()> wall_clock_;
    QStringList notice_channels_;
    std::function<void()> outbox_listener_;
    bool outbox_added_ = false;
    // Relative folders found to resolve within the directory in this run.
    mutable QSet<QString> checked_folders_;
};

} // namespace lumivale
