#include "engine/monitor_worker.h"

#include <cmath>
#include <limits>

#include <QDir>
#include <QFileInfo>
#include <QLockFile>
#include <QStringList>

#include "app/call_stack.h"
#include "app/clock.h"
#include "app/display.h"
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
#include "engine/stop_notice.h"
#include "engine/ui_bus.h"
#include "engine/worker_pool.h"
#include "extract/channel_config.h"
#include "extract/compiled_rule.h"
#include "extract/task_config.h"
#include "notify/message_text.h"
#include "targets/browser.h"
#include "targets/browser_fetch.h"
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
// Seconds the remote notice of a run that stopped by itself may take.
constexpr double STOP_NOTICE_GRACE = 5;
// Checks that may wait, recorded, for room at the writer: this many times the fetch capacity.
constexpr int RECORDED_BATCHES = 4;

// Busy hosts named at the start of a round; the rest are counted in one line.
constexpr int BUSY_HOST_LINES = 5;

// "45 秒", "34 分钟", "2 小时 5 分钟": rounded up, as a round cannot be shorter than its spacing.
QString duration_text(double seconds)
{
    if (seconds < 60)
        return QStringLiteral("%1 秒").arg(static_cast<long long>(std::ceil(seconds)));
    const auto minutes = static_cast<long long>(std::ceil(seconds / 60));
    if (minutes < 60)
        return QStringLiteral("%1 分钟").arg(minutes);
    if (minutes % 60 == 0)
        return QStringLiteral("%1 小时").arg(minutes / 60);
    return QStringLiteral("%1 小时 %2 分钟").arg(minutes / 60).arg(minutes % 60);
}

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

QString MonitorWorker::stop_notice() const
{
    std::lock_guard<std::mutex> lock(reason_mutex_);
    return stop_notice_;
}

QString MonitorWorker::failure_message(const QString& message) const
{
    // A lost folder's message says so already.
    if (output_lost_)
        return message;
    const std::optional<QString> problem = MonitorStore::output_folder_problem(config_[config_key::OUTPUT].as_string());
    if (!problem || message.startsWith(*problem))
        return message;
    return *problem + QStringLiteral("。") + message;
}

QString MonitorWorker::save_failure_line(const QString& message) const
{
    QString line = QStringLiteral("记录保存失败：") + message;
    // A moved folder took the database along; a deleted one took it away.
    const bool kept = !database_path_.isEmpty() &&
                      (QFileInfo::exists(database_path_) || (output_identity_ && !output_identity_->any_removed()));
    if (kept)
        line += QStringLiteral("；已提交的记录可从数据库恢复");
    return line;
}

void MonitorWorker::send_stop_notice()
{
    std::vector<Channel> channels;
    for (const Channel& channel : channels_of(config_)) {
        if (channel.enabled)
            channels.push_back(channel);
    }
    if (channels.empty())
        return;
    const QString text = stop_message_text(stop_notice(), now_text());
    const std::vector<Delivery> results = send_directly(channels, text, options_.fetch, *clock_, STOP_NOTICE_GRACE);
    for (std::size_t i = 0; i < channels.size(); ++i) {
        if (results[i].ok)
            report(LogLevel::Info, QStringLiteral("已通过“%1”发出监测停止提醒").arg(channels[i].name));
        else
            report(LogLevel::Warning,
                   QStringLiteral("监测停止提醒未能通过“%1”发出：%2").arg(channels[i].name, results[i].error));
    }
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

void MonitorWorker::report_round_length(long long total)
{
    const double gap = options_.host_gap;
    // Once mode has no next round to be late for. Below the bound no host can hold enough targets
    // to matter, and the database is not asked.
    if (options_.once || gap <= 0 || double(total) * gap <= options_.interval)
        return;
    // A host's targets start `gap` apart, so more than interval / gap of them outlast the interval.
    const auto more_than = static_cast<long long>(std::floor(options_.interval / gap));
    const BusyHosts hosts = open_store().busy_hosts(more_than, BUSY_HOST_LINES);
    for (const auto& [host, count] : hosts.busiest)
        report(LogLevel::Warning,
               QStringLiteral("同一网站 %1 有 %2 个目标，按同站间隔 %3 秒，一轮约需 %4")
                   .arg(host, QString::number(count), QString::number(gap), duration_text(double(count) * gap)));
    if (hosts.more > 0)
        report(
            LogLevel::Warning,
            QStringLiteral("另有 %1 个网站按同站间隔一轮也超过检查间隔 %2 秒").arg(hosts.more).arg(options_.interval));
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
        stop_asked_ = stop_event_.is_set();
        emit state(QStringLiteral("正在收尾"));
    } catch (const Cancelled&) {
        reason = RunOutcome::Stopped;
        stop_asked_ = true;
    } catch (...) {
        // A failure after a stop request ends that stop, and one before the first scan found its
        // targets meets a user who has just pressed start: nobody away needs telling of those.
        stop_asked_ = stop_event_.is_set();
        const bool by_itself = !stop_asked_ && watching_;
        const QString message = failure_message(current_failure_message());
        QString told = message;
        if (output_lost_) {
            reason = RunOutcome::SaveFailed;
            told = save_failure_line(message);
            report(LogLevel::Error, told);
        } else {
            reason = RunOutcome::Failed;
            report(LogLevel::Error, QStringLiteral("监测终止：") + message);
            if (logger_)
                logger_->write(LogLevel::Error, current_failure_description(message));
        }
        if (by_itself) {
            std::lock_guard<std::mutex> guard(reason_mutex_);
            stop_notice_ = told;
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
    database_path_ = MonitorStore::database_path(store_->directory());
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
    if (options_.browser != BROWSER_OFF)
        run.browser = std::make_unique<Browser>(browser_settings(config_[config_key::OPTIONS]));
    run.fetcher = std::make_unique<PageFetcher>(options_.browser, run.fields, options_.fetch, stop_event_,
                                                run.limiter.get(), run.browser.get(), *clock_);
    run.pool = std::make_unique<WorkerPool>(workers);
    run.queue = std::make_unique<FetchQueue>(
        *run.pool, [&fetcher = *run.fetcher](const Json& target) { return fetcher.fetch(target); },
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
        report_round_length(total);
        watching_ = true;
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
        // The pages the browser last showed would go on running their scripts through the wait.
        if (run.browser)
            run.browser->rest();
        emit state(QStringLiteral("等待下轮"));
        wait_between_rounds();
    }
    return RunOutcome::Stopped;
}

RunOutcome MonitorWorker::close_run(Run& run, RunOutcome reason)
{
    if (run.pool)
        run.pool->shutdown();
    // No check needs it any more: it goes before anything is saved, so no browser outlives a run.
    // A user who pressed stop waits for it, so a browser slow to save its cookies is killed sooner.
    if (run.browser)
        run.browser->close(stop_event_.is_set() ? 0.5 : 3);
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
            const QString line = save_failure_line(failure_message(current_failure_message()));
            if (!reported)
                report(LogLevel::Error, line);
            std::lock_guard<std::mutex> guard(reason_mutex_);
            if (!stop_asked_ && watching_ && stop_notice_.isEmpty())
                stop_notice_ = line;
        }
        // Given up without a further commit when saving failed.
        store_.reset();
    }
    if (sender_) {
        sender_->finish(NOTICE_GRACE);
        sender_.reset();
    }
    if (!stop_notice().isEmpty())
        send_stop_notice();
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
