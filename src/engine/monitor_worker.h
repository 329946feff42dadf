#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include <QString>
#include <QStringList>
#include <QThread>

class QLockFile;

#include "app/json.h"
#include "app/log_level.h"
#include "app/stop_flag.h"
#include "engine/result_recorder.h"
#include "engine/run_options.h"

namespace lumivale {

class Browser;
class Clock;
class PageFetcher;
class FetchQueue;
class HostLimiter;
class MonitorStore;
class OutputIdentity;
class NoticeSender;
class RunLog;
class UiBus;
class CompiledRule;
class WorkerPool;

// How a run ended.
enum class RunOutcome {
    Stopped,
    RoundDone,
    Failed,
    SaveFailed,
};
// The reason text of an outcome, as the window and the run log show it.
inline QString outcome_text(RunOutcome outcome)
{
    switch (outcome) {
    case RunOutcome::Stopped:
        return QStringLiteral("已停止");
    case RunOutcome::RoundDone:
        return QStringLiteral("本轮完成");
    case RunOutcome::Failed:
        return QStringLiteral("任务失败");
    case RunOutcome::SaveFailed:
        return QStringLiteral("保存失败");
    }
    return QString();
}

// The thread that carries out one monitoring task: run lock, run log, store, then rounds of
// scan → fetch on a pool → record, with a countdown between rounds, until stopped, failed or (in
// once mode) one round is done. Reports through queued signals and the UI bus; every failure is
// turned into log lines and the reason text, never thrown out of the thread. Runs once.
class MonitorWorker final : public QThread
{
    Q_OBJECT

public:
    // `config` must be a validated task configuration; it is deep-copied. `bus` must outlive the thread.
    MonitorWorker(const Json& config, UiBus& bus, QObject* parent = nullptr);
    ~MonitorWorker() override;
    Q_DISABLE_COPY_MOVE(MonitorWorker)

    // Sets the stop flag; safe from any thread, returns at once.
    void stop();
    bool stop_requested() const noexcept { return stop_event_.is_set(); }

    // Read these once the thread has finished (they are safe to read at any time).
    RunOutcome final_outcome() const;
    QString final_reason() const { return outcome_text(final_outcome()); }
    // What a run that stopped by itself with a failure, once it was watching, tells the user who
    // may be away (desktop and remote notices say "监测已停止：" and this); empty after a good end,
    // a stop asked for, or a failure at the start.
    QString stop_notice() const;
    int changes() const noexcept { return counters_.changes.load(); }
    int errors() const noexcept { return counters_.errors.load(); }
    int round_no() const noexcept { return round_no_.load(); }

    // The time of rounds, countdowns, fetch back-off, host spacing and remote notices, and the
    // wall time of notice cooldowns. Set it before `start`; tests move it.
    void set_clock(const Clock& clock) { clock_ = &clock; }
    // Set before `start` by a program with a window: the run's threads give way to the window's
    // thread when the processor is busy.
    void set_background(bool background) { background_ = background; }
    // The disk the output files go through; the real one unless set before `start`.
    void set_output_files(std::shared_ptr<OutputFiles> files) { output_files_ = std::move(files); }

signals:
    void progress(int done, int total, int round, int changes, int errors);
    void state(const QString& text);
    void countdown(int seconds);
    void ended(const QString& reason);

protected:
    void run() override;

private:
    // What one run holds from set-up to teardown. The fields and the limiter are declared before the
    // pool and its queue: queued and running fetches refer to them until the pool is shut down.
    struct Run
    {
        QString lock_path;
        std::unique_ptr<QLockFile> lock;
        std::vector<CompiledRule> fields;
        std::unique_ptr<HostLimiter> limiter;
        // Started by the first check that needs it; ended right after the pool.
        std::unique_ptr<Browser> browser;
        std::unique_ptr<PageFetcher> fetcher;
        std::unique_ptr<WorkerPool> pool;
        std::unique_ptr<FetchQueue> queue;
        std::unique_ptr<ResultRecorder> recorder;
    };

    // Everything below runs on the worker thread inside `run` only.

    // Takes the run lock, opens the run log and the store, replays unjournalled events, compiles
    // the fields and starts the pool. Throws Error or Cancelled.
    void open_run(Run& run);
    // Rounds until stopped, or one round in once mode; returns the reason. Throws Error or Cancelled.
    RunOutcome run_rounds(Run& run);
    // Stops the pool, flushes and closes the store, the run log and the lock; returns the reason,
    // turned into "保存失败" when the last save fails.
    RunOutcome close_run(Run& run, RunOutcome reason);

    // Writes to the run log when it is open (line feeds as spaces), then always puts the unchanged
    // message on the bus.
    void report(LogLevel level, const QString& message);
    // Queues an event payload as a notice on the bus.
    void notify(const Json& payload);

    // These need the open store.

    // Discovers the sources into the store's active targets; returns their number. Throws Error
    // when there are none, Cancelled on a stop.
    int scan();
    // Checks every active target once; returns the number of results handled.
    int run_round(FetchQueue& queue, ResultRecorder& recorder, int total);

    MonitorStore& open_store() const;
    // Throws Error, and marks the output as lost, when the output folder, its internal folder, the
    // database or the lock is no longer the one the run opened. Called before anything is written
    // into the folder by name: before every batch's files, every round and the final flush.
    void check_output();
    // Starts delivering remote notices when the task has enabled channels: events with a notice
    // are queued in the outbox from now on, and what an earlier run left there goes out first.
    void start_notices();
    // Warns, for each of the busiest hosts, when the spacing of its targets alone makes the round
    // longer than the interval between rounds; `total` is the number of active targets.
    void report_round_length(long long total);
    void wait_between_rounds();
    // The message of a failure that ended the run, made to say what is wrong with the output
    // folder when that is why.
    QString failure_message(const QString& message) const;
    // The ERROR line of a failed save; "已提交的记录可从数据库恢复" only while the database is still
    // there (in its folder, or moved with the folder).
    QString save_failure_line(const QString& message) const;
    // Tells every enabled remote channel that the run has stopped, directly and bounded in time.
    void send_stop_notice();

    const Json config_;
    const RunOptions options_;
    UiBus& bus_;
    StopFlag stop_event_;
    const Clock* clock_;
    bool background_ = false;
    std::shared_ptr<OutputFiles> output_files_ = disk_output_files();

    std::unique_ptr<RunLog> logger_;
    std::unique_ptr<MonitorStore> store_;
    std::unique_ptr<OutputIdentity> output_identity_;
    bool output_lost_ = false;
    std::unique_ptr<NoticeSender> sender_;

    RunCounters counters_;
    std::atomic<int> round_no_{0};
    // A stop was asked for (by the user, or a signal) before the run ended.
    bool stop_asked_ = false;
    // The first scan has found the targets: the run is watching, and a user may have gone away.
    bool watching_ = false;
    QString database_path_;
    mutable std::mutex reason_mutex_;
    RunOutcome final_outcome_ = RunOutcome::Stopped;
    QString stop_notice_;
};

} // namespace lumivale
