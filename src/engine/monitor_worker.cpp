#include "engine/monitor_worker.h"

#include <cmath>
#include <limits>

#include <QDir>
#include <QFileInfo>
#include <QLockFile>
#include <QStringList>

#include "app/call_stack.h"
#include "app/clock.h"
#include "app/error.h"
#include "app/output_names.h"
#include "app/platform_paths.h"
#include "app/thread_priority.h"
#include "engine/commit_batcher.h"
#include "engine/fetch_queue.h"
#include "engine/monitor_store.h"
#include "engine/output_identity.h"
#include "engine/notice_sender.h"
#include "engine/output_writer.h"
#include "engine/result_recorder.h"
#include "engine/run_lock.h"
#include "engine/run_log.h"
#include "engine/ui_bus.h"
#include "engine/worker_pool.h"
#include "extract/channel_config.h"
#include "extract/compiled_rule.h"
#include "extract/task_config.h"
#include "targets/discovery.h"
#include "targets/fetch.h"
#include "targets/host_limiter.h"

namespace lumivale {

namespace {

const QString NO_TARGETS = QStringLiteral("未找到有效监测目标，请检查网址、清单格式和子目录选项");

constexpr int SCAN_STEP = 500;
constexpr double PROGRESS_GAP = 0.15;
constexpr double FINISH_WAIT = 0.15;
// Seconds a stop gives the remote notices still waiting; the rest go out at the next run.
constexpr double NOTICE_GRACE = 5;
// Checks that may wait, recorded, for room at the writer: this many times the fetch capacity.
constexpr int RECORDED_BATCHES = 4;

// Kind, message and the call stack at the handler, one item a line; call inside a catch block only.
QString current_failure_description(const QString& message)
{
    QStringList lines;
    lines << QStringLiteral("监测终止的完整信息：") << QStringLiteral("类型：") + current_exception_kind()
          << QStringLiteral("信息：") + message;
    const QStringList frames = call_stack();
    if (!frames.isEmpty()) {
        lines << QStringLiteral("调用栈（捕获处）：");
        for (const QString& frame : frames)
            lines << QStringLiteral("  ") + frame;
    }
    return lines.join(native_line_break());
}

QString save_failure_line(const QString& message)
{
    return QStringLiteral("记录保存失败：%1；已提交的记录可从数据库恢复").arg(message);
}

// The active targets in ascending order, read from the store in batches: the store is the round's
// queue, so only what the fetch queue holds is in memory, whatever the number of targets.
class ActiveTargets final
{
public:
    explicit ActiveTargets(MonitorStore& store) : store_(store) {}

    bool exhausted() const noexcept { return exhausted_; }
    std::vector<Json> next(int limit)
    {
        std::vector<Json> targets;
        auto batch = store_.next_batch(last_seq_, limit);
        exhausted_ = batch.empty();
        for (auto& [seq, target] : batch) {
            targets.push_back(std::move(target));
            last_seq_ = seq;
        }
        return targets;
    }

private:
    MonitorStore& store_;
    long long last_seq_ = 0;
    bool exhausted_ = false;
};

// Fills the queue up to its capacity.
void refill(FetchQueue& queue, ActiveTargets& targets, const StopFlag& stop)
{
    while (!targets.exhausted() && queue.room() > 0 && !stop.is_set()) {
        for (Json& target : targets.next(queue.room()))
            queue.submit(std::move(target));
    }
}

} // namespace

MonitorWorker::MonitorWorker(const Json& config, UiBus& bus, QObject* parent)
    : QThread(parent), config_(config), options_(read_run_options(config[config_key::OPTIONS])), bus_(bus),
      clock_(&steady_clock())
{
}

MonitorWorker::~MonitorWorker()
{
    // A worker destroyed while running would leave its thread on freed state.
    if (isRunning()) {
        stop();
        wait();
    }
}

void MonitorWorker::stop()
{
    stop_event_.set();
}

RunOutcome MonitorWorker::final_outcome() const
{
    std::lock_guard<std::mutex> lock(reason_mutex_);
    return final_outcome_;
}

void MonitorWorker::report(LogLevel level, const QString& message)
{
    if (logger_) {
        QString line = message;
        line.replace(QLatin1Char('\n'), QLatin1Char(' '));
        logger_->write(level, line);
    }
    bus_.put_log(level, message);
}

void MonitorWorker::notify(const Json& payload)
{
    bus_.put_alert(payload);
}

MonitorStore& MonitorWorker::open_store() const
{
    if (!store_)
        throw Error(QStringLiteral("状态数据库尚未打开"));
    return *store_;
}

void MonitorWorker::check_output()
{
    if (!output_identity_)
        return;
    try {
        output_identity_->check();
    } catch (const Error&) {
        output_lost_ = true;
        if (logger_)
            logger_->keep_in_place();
        throw;
    }
}

void MonitorWorker::start_notices()
{
    std::vector<Channel> channels;
    QStringList names;
    for (const Channel& channel : channels_of(config_)) {
        if (channel.enabled) {
            channels.push_back(channel);
            names << channel.name;
        }
    }
    if (channels.empty())
        return;
    sender_ = std::make_unique<NoticeSender>(MonitorStore::database_path(store_->directory()), std::move(channels),
                                             options_.merge_window, options_.fetch, *clock_,
                                             [this](LogLevel level, const QString& text) { report(level, text); });
    store_->set_notice_channels(names, [sender = sender_.get()] { sender->wake(); });
    sender_->start();
}

int MonitorWorker::scan()
{
    MonitorStore& store = open_store();
    emit state(QStringLiteral("扫描中"));
    store.mark_all_inactive();

    QStringList inputs;
    for (const Json& input : config_[config_key::INPUTS].items())
        inputs << input.as_string();
    TargetSequence targets = discover_targets(
        inputs, config_[config_key::RECURSIVE].as_bool(), config_[config_key::PRESERVE].as_bool(),
        config_[config_key::OUTPUT].as_string(), &stop_event_,
        [this](LogLevel level, const QString& message) { report(level, message); }, options_.max_mb);
    long long count = 0;
    while (std::optional<Json> target = targets.next()) {
        store.add_target(*target);
        ++count;
        if (count % SCAN_STEP == 0) {
            store.commit();
            emit progress(0, 0, round_no_, counters_.changes, counters_.errors);
            emit state(QStringLiteral("扫描 %1").arg(count));
        }
    }
    store.commit();
    const long long total = store.active_count();
    report(LogLevel::Info, QStringLiteral("发现 %1 条记录，去重后 %2 个监测目标").arg(count).arg(total));
    if (total == 0)
        throw Error(NO_TARGETS);
    return int(std::min<long long>(total, std::numeric_limits<int>::max()));
}

int MonitorWorker::run_round(FetchQueue& queue, ResultRecorder& recorder, int total)
{
    MonitorStore& store = open_store();
    emit state(QStringLiteral("监测中"));
    emit progress(0, total, round_no_, counters_.changes, counters_.errors);

    int handled = 0;
    // Far in the past, so that the first handled result emits.
    double last_progress = -std::numeric_limits<double>::infinity();
    CommitBatcher::Hooks hooks;
    hooks.before_files = [this] { check_output(); };
    // A check counts as done once its files are on disk.
    hooks.written = [&](const QStringList& done, int checks) {
        for (const QString& line : done)
            report(LogLevel::Info, line);
        handled += checks;
        const double now = clock_->now();
        if (now - last_progress > PROGRESS_GAP || handled == total) {
            emit progress(handled, total, round_no_, counters_.changes, counters_.errors);
            last_progress = now;
        }
    };
    // A written batch ends the wait for fetches, so its checks are counted at once.
    hooks.wake = [&queue] { queue.wake(); };
    CommitBatcher batcher(store, RECORDED_BATCHES * queue.capacity(), std::move(hooks));
    ActiveTargets targets(store);

    while (!stop_event_.is_set()) {
        refill(queue, targets, stop_event_);
        if (queue.empty() && batcher.idle())
            break;
        const std::vector<FetchResult> finished = queue.collect(FINISH_WAIT);
        // With no fetch to wait for and nothing to save, wait for the writer instead.
        batcher.take_written(queue.empty() && !batcher.can_save() ? FINISH_WAIT : 0);
        if (!finished.empty()) {
            // The fetch threads go on with the next targets while these are recorded.
            refill(queue, targets, stop_event_);
            for (const FetchResult& result : finished)
                batcher.add(recorder.record_check(result));
        }
        batcher.save();
    }
    // Running fetches end on the stop flag; their results are not handled. Checks already
    // committed still get their files.
    queue.drop_queued();
    batcher.finish();
    return handled;
}

void MonitorWorker::wait_between_rounds()
{
    const double deadline = clock_->now() + options_.interval;
    while (!stop_event_.is_set()) {
        const int remaining = int(std::ceil(deadline - clock_->now()));
        emit countdown(std::max(0, remaining));
        if (remaining <= 0)
            break;
        if (clock_->wait(std::min(1.0, double(remaining)), &stop_event_))
            break;
    }
}

void MonitorWorker::run()
{
    // Before the pools start: their threads inherit it.
    if (background_)
        lower_thread_priority();
    RunOutcome reason = RunOutcome::Stopped;
    Run run;
    try {
        open_run(run);
        reason = run_rounds(run);
        emit state(QStringLiteral("正在收尾"));
    } catch (const Cancelled&) {
        reason = RunOutcome::Stopped;
    } catch (...) {
        const QString message = current_failure_message();
        if (output_lost_) {
            reason = RunOutcome::SaveFailed;
            report(LogLevel::Error, save_failure_line(message));
        } else {
            reason = RunOutcome::Failed;
            report(LogLevel::Error, QStringLiteral("监测终止：") + message);
            if (logger_)
                logger_->write(LogLevel::Error, current_failure_description(message));
        }
        stop_event_.set();
    }
    reason = close_run(run, reason);
    {
        std::lock_guard<std::mutex> guard(reason_mutex_);
        final_outcome_ = reason;
    }
    emit ended(outcome_text(reason));
}

void MonitorWorker::open_run(Run& run)
{
    const QString output = config_[config_key::OUTPUT].as_string();
    const QString internal = MonitorStore::make_internal_folder(output);

    run.lock_path = QDir(internal).filePath(RUN_LOCK);
    run.lock = take_run_lock(run.lock_path);

    logger_ = std::make_unique<RunLog>(QDir(internal).filePath(RUN_LOG));
    store_ = std::make_unique<MonitorStore>(output, config_[config_key::PRESERVE].as_bool(), output_files_);
    store_->set_reporter([this](LogLevel level, const QString& message) { report(level, message); });
    store_->set_clock(*clock_);
    QStringList folders = {output, internal};
    if (!folders.contains(store_->directory()))
        folders << store_->directory();
    try {
        output_identity_ = std::make_unique<OutputIdentity>(
            output, folders, QStringList{MonitorStore::database_path(store_->directory()), run.lock_path});
    } catch (const Error&) {
        // Gone between opening and now: nothing more goes in by name.
        output_lost_ = true;
        logger_->keep_in_place();
        throw;
    }
    // Events an earlier run committed but did not journal.
    store_->flush_events(&stop_event_);
    start_notices();

    for (const Json& record : config_[config_key::FIELDS].items()) {
        if (!record[field_key::ENABLED].as_bool())
            continue;
        // Compiled here once for the whole run: every target's check reads with these.
        run.fields.push_back(compile_rule(FieldRule::from_record(record)));
    }

    const int workers = options_.workers;
    run.limiter = std::make_unique<HostLimiter>(options_.host_gap, *clock_);
    run.pool = std::make_unique<WorkerPool>(workers);
    run.queue = std::make_unique<FetchQueue>(
        *run.pool,
        [this, clock = clock_, &fields = run.fields, &limiter = *run.limiter](const Json& target) {
            return fetch_fields(target, fields, options_.fetch, stop_event_, &limiter, *clock);
        },
        2 * run.pool->thread_count());
    run.recorder = std::make_unique<ResultRecorder>(
        *store_, options_, run.fields, counters_, [this](LogLevel level, const QString& text) { report(level, text); },
        [this](const Json& payload) { notify(payload); });

    report(LogLevel::Info, QStringLiteral("开始监测 | %1 个字段 | 间隔 %2 秒 | 并发 %3 | 保存到 %4")
                               .arg(int(run.fields.size()))
                               .arg(options_.interval)
                               .arg(workers)
                               .arg(output));
}

RunOutcome MonitorWorker::run_rounds(Run& run)
{
    int total = 0;
    while (!stop_event_.is_set()) {
        check_output();
        const int round = ++round_no_;
        if (round == 1 || options_.rescan)
            total = scan();
        const double started = clock_->now();
        const int handled = run_round(*run.queue, *run.recorder, total);
        if (stop_event_.is_set())
            break;
        report(LogLevel::Info, QStringLiteral("第 %1 轮完成：%2/%3，本次运行累计变化 %4，失败 %5，用时 %6 秒")
                                   .arg(round)
                                   .arg(handled)
                                   .arg(total)
                                   .arg(counters_.changes.load())
                                   .arg(counters_.errors.load())
                                   .arg(QString::number(clock_->now() - started, 'f', 1)));
        if (options_.once)
            return RunOutcome::RoundDone;
        emit state(QStringLiteral("等待下轮"));
        wait_between_rounds();
    }
    return RunOutcome::Stopped;
}

RunOutcome MonitorWorker::close_run(Run& run, RunOutcome reason)
{
    if (run.pool)
        run.pool->shutdown();
    if (store_) {
        const bool reported = output_lost_;
        try {
            // The journals are written by name: never into a folder that took the output's place.
            if (!output_lost_) {
                check_output();
                store_->flush_events(&stop_event_);
            }
            // Commits through the open database file, never by name: a moved database keeps the
            // rows, and a folder made again where it was is not touched.
            store_->close();
        } catch (...) {
            reason = RunOutcome::SaveFailed;
            if (!reported)
                report(LogLevel::Error, save_failure_line(current_failure_message()));
        }
        // Given up without a further commit when saving failed.
        store_.reset();
    }
    if (sender_) {
        sender_->finish(NOTICE_GRACE);
        sender_.reset();
    }
    report(LogLevel::Info, QStringLiteral("%1 | 累计变化 %2，失败 %3")
                               .arg(outcome_text(reason), QString::number(counters_.changes.load()),
                                    QString::number(counters_.errors.load())));
    if (logger_) {
        logger_->close();
        logger_.reset();
    }
    // Unlocking removes the lock file by name: never another run's lock in a folder made again.
    const bool replaced = output_lost_ && output_identity_ && QFileInfo::exists(run.lock_path) &&
                          !output_identity_->unchanged(run.lock_path);
    release_run_lock(std::move(run.lock), replaced);
    output_identity_.reset();
    return reason;
}

} // namespace lumivale
