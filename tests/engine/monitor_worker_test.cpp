#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QLockFile>
#include <QProcess>
#include <QRegularExpression>

#include "app/json.h"
#include "app/platform_paths.h"
#include "engine/monitor_store.h"
#include "engine/sqlite_db.h"
#include "extract/channel_config.h"
#include "notify/message_text.h"
#include "engine/worker_support.h"
#include "support/http_server.h"
#include "support/manual_clock.h"
#include "support/qt_print.h"
#include "support/skip_clock.h"
#include "support/temp_dir.h"

namespace lumivale {
namespace {

using test::field_record;
using test::read_file;
using test::run_worker;
using test::task_config;
using test::write_file;

QString str(const char* text)
{
    return QString::fromUtf8(text);
}

const QByteArray PAGE = "<html><head><title>T</title></head><body><span class=\"price\">120</span></body></html>";

Json price_field()
{
    return field_record(QStringLiteral("f-price"), QStringLiteral("价格"), QStringLiteral("css"),
                        QStringLiteral(".price"));
}

QStringList run_log_lines(const QString& output)
{
    const QString text = QString::fromUtf8(read_file(output + str("/_pellory/运行日志.log")));
    QStringList lines = text.split(native_line_break());
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

class Worker : public ::testing::Test
{
protected:
    Worker() { write_file(page(), PAGE); }
    QString page() const { return dir.file(QStringLiteral("pages/a.html")); }
    QString out() const { return dir.file(QStringLiteral("out")); }
    Json repeating_task(const Json& extra = Json::object()) const
    {
        Json options = Json::object({{QStringLiteral("once"), false}, {QStringLiteral("interval"), 5}});
        for (const Json::Member& member : extra.members())
            options.insert(member.first, member.second);
        return task_config({page()}, out(), {price_field()}, options);
    }

    test::TempDir dir;
};

TEST_F(Worker, CountsDownFiveToZeroThenStartsTheNextRound)
{
    test::SkipClock clock;
    test::WorkerHooks hooks;
    hooks.clock = &clock;
    int waits = 0;
    hooks.on_state = [&waits](MonitorWorker& worker, const QString& state) {
        if (state == str("等待下轮") && ++waits == 2)
            worker.stop();
    };
    const test::WorkerRun run = run_worker(repeating_task(), hooks);
    EXPECT_EQ(run.countdowns, (std::vector<int>{5, 4, 3, 2, 1, 0}));
    EXPECT_EQ(clock.positive_waits(), (std::vector<double>{1, 1, 1, 1, 1}));
    EXPECT_EQ(run.states, (std::vector<QString>{str("扫描中"), str("监测中"), str("等待下轮"), str("扫描中"),
                                                str("监测中"), str("等待下轮"), str("正在收尾")}));
    EXPECT_EQ(run.progress,
              (std::vector<std::vector<int>>{{0, 1, 1, 0, 0}, {1, 1, 1, 0, 0}, {0, 1, 2, 0, 0}, {1, 1, 2, 0, 0}}));
    EXPECT_EQ(run.reason, str("已停止"));
    EXPECT_TRUE(
        run.logged_timed(QStringLiteral("INFO"), str("第 1 轮完成：1/1，本次运行累计变化 0，失败 0，用时 <S> 秒")));
    EXPECT_TRUE(run.logged(QStringLiteral("INFO"), str("已停止 | 累计变化 0，失败 0")));
}

TEST_F(Worker, StopDuringTheCountdownEndsAtOnce)
{
    test::WorkerHooks hooks;
    hooks.on_countdown = [](MonitorWorker& worker, int) { worker.stop(); };
    QElapsedTimer timer;
    timer.start();
    const test::WorkerRun run = run_worker(repeating_task(Json::object({{QStringLiteral("interval"), 3600}})), hooks);
    EXPECT_LT(timer.elapsed(), 20000);
    EXPECT_EQ(run.countdowns, std::vector<int>{3600});
    ASSERT_FALSE(run.states.empty());
    EXPECT_EQ(run.states.back(), str("正在收尾"));
    EXPECT_EQ(run.ended, std::vector<QString>{str("已停止")});
    EXPECT_EQ(run.logs.back().message, str("已停止 | 累计变化 0，失败 0"));
}

TEST_F(Worker, StopDuringTheScanEndsWithoutClosingState)
{
    test::WorkerHooks hooks;
    hooks.on_state = [](MonitorWorker& worker, const QString& state) {
        if (state == str("扫描中"))
            worker.stop();
    };
    const test::WorkerRun run = run_worker(repeating_task(), hooks);
    EXPECT_EQ(run.states, std::vector<QString>{str("扫描中")});
    EXPECT_EQ(run.reason, str("已停止"));
    EXPECT_EQ(run.ended, std::vector<QString>{str("已停止")});
    EXPECT_EQ(run_log_lines(out()).size(), 2);
    EXPECT_TRUE(run_log_lines(out()).last().endsWith(str(" [INFO] 已停止 | 累计变化 0，失败 0")));
}

TEST_F(Worker, StopDuringChecksDropsQueuedFetchesAndIgnoresRunningOnes)
{
    test::HttpServer server;
    // The worker while it may be stopped from the server's thread: cleared when it closes, under
    // the lock, so that no stop() is still running when the worker (and its flag) goes.
    std::mutex running_mutex;
    MonitorWorker* running = nullptr;
    // The first request stops the run and then hangs; the fetch must end on the stop flag.
    server.on("/slow", [&](const test::HttpRequest&) {
        {
            std::lock_guard<std::mutex> lock(running_mutex);
            if (running)
                running->stop();
        }
        test::HttpReply reply = test::HttpReply::html(PAGE);
        reply.delay = 60;
        return reply;
    });
    const QStringList inputs = {server.url(QStringLiteral("/slow?1")), server.url(QStringLiteral("/slow?2")),
                                server.url(QStringLiteral("/slow?3"))};
    test::WorkerHooks hooks;
    hooks.on_state = [&](MonitorWorker& worker, const QString& state) {
        std::lock_guard<std::mutex> lock(running_mutex);
        if (state == str("监测中"))
            running = &worker;
        else if (state == str("正在收尾"))
            running = nullptr;
    };
    QElapsedTimer timer;
    timer.start();
    const test::WorkerRun run =
        run_worker(task_config(inputs, out(), {price_field()}, Json::object({{QStringLiteral("workers"), 1}})), hooks);
    EXPECT_LT(timer.elapsed(), 30000);
    EXPECT_EQ(run.reason, str("已停止"));
    EXPECT_EQ(run.states.back(), str("正在收尾"));
    EXPECT_EQ(server.count("/slow"), 1);
    // The running fetch may come back cancelled within the same wait: counted, nothing recorded.
    ASSERT_FALSE(run.progress.empty());
    EXPECT_EQ(run.progress.front(), (std::vector<int>{0, 3, 1, 0, 0}));
    EXPECT_LE(run.progress.size(), 2u);
    EXPECT_EQ(run.errors, 0);
    EXPECT_TRUE(QDir(out()).entryList({QStringLiteral("*.pq-*")}, QDir::Files).isEmpty());
}

TEST_F(Worker, ScanCommitsAndReportsEvery500Targets)
{
    // 1000 addresses plus one repeat; the run is stopped before anything is fetched.
    QByteArray list;
    for (int i = 0; i < 1000; ++i)
        list += "http://127.0.0.1:9/item" + QByteArray::number(i) + "\n";
    list += "http://127.0.0.1:9/item0\n";
    write_file(dir.file(QStringLiteral("list.txt")), list);
    test::WorkerHooks hooks;
    hooks.on_state = [](MonitorWorker& worker, const QString& state) {
        if (state == str("监测中"))
            worker.stop();
    };
    const test::WorkerRun run =
        run_worker(task_config({dir.file(QStringLiteral("list.txt"))}, out(), {price_field()}, Json::object()), hooks);
    EXPECT_EQ(run.states,
              (std::vector<QString>{str("扫描中"), str("扫描 500"), str("扫描 1000"), str("监测中"), str("正在收尾")}));
    EXPECT_EQ(run.progress, (std::vector<std::vector<int>>{{0, 0, 1, 0, 0}, {0, 0, 1, 0, 0}, {0, 1000, 1, 0, 0}}));
    EXPECT_TRUE(run.logged(QStringLiteral("INFO"), str("发现 1001 条记录，去重后 1000 个监测目标")));
    EXPECT_EQ(run.reason, str("已停止"));
}

TEST_F(Worker, FailuresEndTheRunWithTheirFullDescriptionInTheRunLog)
{
    struct Case
    {
        const char* name;
        Json config;
        QString message;
    };
    QDir().mkpath(dir.file(QStringLiteral("empty")));
    Json invalid_rule = repeating_task();
    Json broken = invalid_rule[QStringLiteral("fields")].items()[0];
    broken.insert(QStringLiteral("expression"), QString());
    invalid_rule.insert(QStringLiteral("fields"), Json::array({broken}));
    const Case cases[] = {
        {"no targets", task_config({dir.file(QStringLiteral("empty"))}, out(), {price_field()}),
         str("未找到有效监测目标，请检查网址、清单格式和子目录选项")},
        {"invalid rule", invalid_rule, QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(out()).removeRecursively();
        const test::WorkerRun run = run_worker(c.config);
        EXPECT_EQ(run.reason, str("任务失败"));
        EXPECT_EQ(run.ended, std::vector<QString>{str("任务失败")});
        EXPECT_EQ(run.count_state(str("正在收尾")), 0);
        QString failure;
        for (const LogItem& item : run.logs) {
            if (item.level == LogLevel::Error && item.message.startsWith(str("监测终止：")))
                failure = item.message.mid(5);
        }
        EXPECT_FALSE(failure.isEmpty());
        if (!c.message.isEmpty()) {
            EXPECT_EQ(failure, c.message);
        }
        EXPECT_EQ(run.logs.back().message, str("任务失败 | 累计变化 0，失败 0"));

        const QStringList lines = run_log_lines(out());
        const QRegularExpression entry(
            QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d,\\d{3} \\[(INFO|WARNING|ERROR|CHANGE)\\] "));
        int described = -1;
        for (int i = 0; i < lines.size() && described < 0; ++i)
            described = lines[i].endsWith(str(" [ERROR] 监测终止的完整信息：")) ? i : -1;
        ASSERT_GT(described, 0);
        EXPECT_TRUE(lines[described - 1].endsWith(str("[ERROR] 监测终止：") + failure));
        EXPECT_EQ(lines[described + 1], str("类型：lumivale::Error"));
        EXPECT_EQ(lines[described + 2], str("信息：") + failure);
        EXPECT_TRUE(lines.last().endsWith(str("[INFO] 任务失败 | 累计变化 0，失败 0")));
        for (int i = 0; i < described; ++i)
            EXPECT_TRUE(entry.match(lines[i]).hasMatch()) << lines[i].toStdString();
    }
}

TEST_F(Worker, SecondRunOnTheSameDirectoryFailsWithTheLockMessage)
{
    UiBus first_bus;
    MonitorWorker first(repeating_task(Json::object({{QStringLiteral("interval"), 3600}})), first_bus);
    std::promise<void> waiting;
    QObject::connect(
        &first, &MonitorWorker::state, &first,
        [&waiting](const QString& state) {
            if (state == str("等待下轮"))
                waiting.set_value();
        },
        Qt::DirectConnection);
    first.start();
    ASSERT_EQ(waiting.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);

    const test::WorkerRun second = run_worker(task_config({page()}, out(), {price_field()}));
    EXPECT_EQ(second.reason, str("任务失败"));
    EXPECT_TRUE(second.logged(QStringLiteral("ERROR"),
                              str("监测终止：该保存目录正在被另一个监测任务使用，请选择其他目录或先停止另一个任务")));
    // The second run never opened the first one's run log.
    EXPECT_FALSE(QString::fromUtf8(read_file(out() + str("/_pellory/运行日志.log"))).contains(str("该保存目录")));
    EXPECT_TRUE(first.isRunning());

    first.stop();
    ASSERT_TRUE(first.wait(30000));
    EXPECT_EQ(first.final_reason(), str("已停止"));
    EXPECT_EQ(run_worker(task_config({page()}, out(), {price_field()})).reason, str("本轮完成"));
}

TEST_F(Worker, RescanPicksUpNewTargetsOnlyWhenOn)
{
    for (const bool rescan : {true, false}) {
        SCOPED_TRACE(rescan);
        test::TempDir fresh;
        write_file(fresh.file(QStringLiteral("pages/a.html")), PAGE);
        test::SkipClock clock;
        test::WorkerHooks hooks;
        hooks.clock = &clock;
        int waits = 0;
        hooks.on_state = [&](MonitorWorker& worker, const QString& state) {
            if (state != str("等待下轮"))
                return;
            if (++waits == 1)
                write_file(fresh.file(QStringLiteral("pages/b.html")), PAGE);
            else
                worker.stop();
        };
        const QString output = fresh.file(QStringLiteral("out"));
        const test::WorkerRun run =
            run_worker(task_config({fresh.file(QStringLiteral("pages"))}, output, {price_field()},
                                   Json::object({{QStringLiteral("once"), false}, {QStringLiteral("rescan"), rescan}})),
                       hooks);
        ASSERT_EQ(waits, 2);
        EXPECT_EQ(run.count_state(str("扫描中")), rescan ? 2 : 1);
        EXPECT_EQ(run.progress.back(), (std::vector<int>{rescan ? 2 : 1, rescan ? 2 : 1, 2, 0, 0}));
        EXPECT_EQ(QFileInfo::exists(output + QStringLiteral("/b.pq-latest.json")), rescan);
    }
}

// The time field of every "检查完成" line, sorted.
QStringList check_times(const test::WorkerRun& run)
{
    QStringList times;
    for (const LogItem& item : run.logs) {
        if (item.message.startsWith(str("检查完成 | ")))
            times << item.message.split(QStringLiteral(" | ")).value(3);
    }
    times.sort();
    return times;
}

QStringList lines_starting(const test::WorkerRun& run, const QString& level, const QString& start)
{
    QStringList lines;
    for (const LogItem& item : run.logs) {
        if (log_level_text(item.level) == level && item.message.startsWith(start))
            lines << item.message;
    }
    return lines;
}

TEST_F(Worker, SpacingThatOutlastsTheIntervalIsEstimatedAndItsWaitShownApart)
{
    // Three targets on one host and two on another, 2 s apart, one at a time, with an interval of
    // 5 s: only the first host's round (6 s) is longer than the interval.
    test::HttpServer busy;
    test::HttpServer calm;
    busy.on("/a", test::HttpReply::html(PAGE));
    calm.on("/b", test::HttpReply::html(PAGE));
    const QStringList inputs = {busy.url(QStringLiteral("/a?1")), busy.url(QStringLiteral("/a?2")),
                                busy.url(QStringLiteral("/a?3")), calm.url(QStringLiteral("/b?1")),
                                calm.url(QStringLiteral("/b?2"))};
    test::ManualClock clock;
    test::WorkerHooks hooks;
    hooks.clock = &clock;
    hooks.on_state = [](MonitorWorker& worker, const QString& state) {
        if (state == str("等待下轮"))
            worker.stop();
    };
    const test::WorkerRun run = run_worker(task_config(inputs, out(), {price_field()},
                                                       Json::object({{QStringLiteral("once"), false},
                                                                     {QStringLiteral("interval"), 5},
                                                                     {QStringLiteral("host_gap"), 2},
                                                                     {QStringLiteral("workers"), 1}})),
                                           hooks);
    EXPECT_EQ(lines_starting(run, QStringLiteral("WARNING"), str("同一网站")),
              QStringList{str("同一网站 127.0.0.1:%1 有 3 个目标，按同站间隔 2 秒，一轮约需 6 秒").arg(busy.port())});
    // The test clock moves only by waits: a check's own time is 0, and each later check of a host
    // waited its 2 s for the host's turn.
    const QString waited = str("0.0 秒（另等候同站间隔 2.0 秒）");
    EXPECT_EQ(check_times(run), (QStringList{str("0.0 秒"), str("0.0 秒"), waited, waited, waited}));
}

TEST_F(Worker, EstimatesNameTheBusiestHostsAndCountTheRest)
{
    // With 60 s spacing and a 30 s interval every host outlasts it; eight hosts, five named.
    QByteArray list;
    const auto add = [&list](int host, int count) {
        for (int i = 0; i < count; ++i)
            list += "http://127.0.0." + QByteArray::number(host) + ":9/item" + QByteArray::number(i) + "\n";
    };
    add(1, 2);
    add(2, 61);
    for (int host = 3; host <= 7; ++host)
        add(host, 1);
    add(8, 60);
    write_file(dir.file(QStringLiteral("list.txt")), list);
    test::WorkerHooks hooks;
    // Estimates come before the checks: nothing needs to be fetched.
    hooks.on_state = [](MonitorWorker& worker, const QString& state) {
        if (state == str("监测中"))
            worker.stop();
    };
    for (const bool once : {false, true}) {
        SCOPED_TRACE(once);
        const test::WorkerRun run =
            run_worker(task_config({dir.file(QStringLiteral("list.txt"))}, out(), {price_field()},
                                   Json::object({{QStringLiteral("once"), once},
                                                 {QStringLiteral("interval"), 30},
                                                 {QStringLiteral("host_gap"), 60}})),
                       hooks);
        const QStringList expected =
            once ? QStringList()
                 : QStringList{str("同一网站 127.0.0.2:9 有 61 个目标，按同站间隔 60 秒，一轮约需 1 小时 1 分钟"),
                               str("同一网站 127.0.0.8:9 有 60 个目标，按同站间隔 60 秒，一轮约需 1 小时"),
                               str("同一网站 127.0.0.1:9 有 2 个目标，按同站间隔 60 秒，一轮约需 2 分钟"),
                               str("同一网站 127.0.0.3:9 有 1 个目标，按同站间隔 60 秒，一轮约需 1 分钟"),
                               str("同一网站 127.0.0.4:9 有 1 个目标，按同站间隔 60 秒，一轮约需 1 分钟"),
                               str("另有 3 个网站按同站间隔一轮也超过检查间隔 30 秒")};
        // Once mode has no next round to be late for.
        EXPECT_EQ(lines_starting(run, QStringLiteral("WARNING"), str("同一网站")) +
                      lines_starting(run, QStringLiteral("WARNING"), str("另有")),
                  expected);
    }
}

TEST_F(Worker, StartJournalsEventsAnEarlierRunCommittedButDidNotAppend)
{
    const Json earlier = Json::object({{QStringLiteral("id"), QStringLiteral("old")},
                                       {QStringLiteral("locator"), QStringLiteral("https://example.com/old")},
                                       {QStringLiteral("kind"), QStringLiteral("url")},
                                       {QStringLiteral("origin"), QString()},
                                       {QStringLiteral("relative"), QString()},
                                       {QStringLiteral("label"), str("旧目标")}});
    Json payload;
    {
        MonitorStore store(out());
        payload = store.event(earlier, QStringLiteral("error"), QString(), std::nullopt, std::nullopt,
                              str("连续失败 1 次；x"));
        store.close();
    }
    const QString journal = out() + str("/旧目标.pq-changes.jsonl");
    ASSERT_FALSE(QFileInfo::exists(journal));
    EXPECT_EQ(run_worker(task_config({page()}, out(), {price_field()})).reason, str("本轮完成"));
    EXPECT_EQ(read_file(journal), json_line(payload).toUtf8() + '\n');
}

TEST_F(Worker, SaveFailureAtTheEndReplacesTheReason)
{
    const Json blocked = Json::object({{QStringLiteral("id"), QStringLiteral("b")},
                                       {QStringLiteral("locator"), QStringLiteral("https://example.com/b")},
                                       {QStringLiteral("kind"), QStringLiteral("url")},
                                       {QStringLiteral("origin"), QString()},
                                       {QStringLiteral("relative"), QString()},
                                       {QStringLiteral("label"), QStringLiteral("blocked")}});
    {
        MonitorStore store(out());
        store.event(blocked, QStringLiteral("error"));
        store.close();
    }
    // A folder where the journal should go: every append to it fails.
    ASSERT_TRUE(QDir().mkpath(out() + QStringLiteral("/blocked.pq-changes.jsonl")));
    const test::WorkerRun run = run_worker(task_config({page()}, out(), {price_field()}));
    EXPECT_EQ(run.reason, str("保存失败"));
    EXPECT_EQ(run.ended, std::vector<QString>{str("保存失败")});
    int save_failures = 0;
    for (const LogItem& item : run.logs) {
        if (item.level == LogLevel::Error && item.message.startsWith(str("记录保存失败：")) &&
            item.message.endsWith(str("；已提交的记录可从数据库恢复")))
            ++save_failures;
    }
    EXPECT_EQ(save_failures, 1);
    EXPECT_EQ(run.logs.back().message, str("保存失败 | 累计变化 0，失败 0"));
}

// A run whose output folder is deleted, or moved away and made again, stops as a failed save at
// its next batch or round and writes nothing more into whatever now stands at the folder's path;
// a moved folder keeps the committed records for the next run there.
TEST_F(Worker, OutputFolderThatVanishesEndsTheRunAsAFailedSave)
{
#ifdef Q_OS_WIN
    GTEST_SKIP() << "Windows refuses to remove or rename a folder while the run holds its database, log and lock "
                    "open";
#endif
    const QString moved = dir.file(QStringLiteral("moved"));
    // A later run's lock in the folder made again where the output was.
    std::unique_ptr<QLockFile> other_run;
    const auto entries = [](const QString& path) {
        return QDir(path).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    };
    struct Case
    {
        const char* name;
        const char* when;
        int checks_done; // "检查完成" lines before the folder went
        bool database_kept;
        std::function<void()> act;
        std::function<void()> verify;
    };
    const Case cases[] = {
        {"removed during the checks", "监测中", 0, false, [&] { ASSERT_TRUE(QDir(out()).removeRecursively()); },
         [&] { EXPECT_FALSE(QFileInfo::exists(out())); }},
        {"moved during the checks and made again empty", "监测中", 0, true,
         [&] {
             ASSERT_TRUE(QDir().rename(out(), moved));
             ASSERT_TRUE(QDir().mkpath(out()));
         },
         [&] {
             EXPECT_TRUE(entries(out()).isEmpty()) << entries(out()).join(QLatin1Char(' ')).toStdString();
             // The moved log got the reason through its open file.
             const QStringList log = run_log_lines(moved);
             ASSERT_GE(log.size(), 2);
             EXPECT_TRUE(log[log.size() - 2].endsWith(
                 str("[ERROR] 记录保存失败：保存目录已被移动或删除（") + QDir::toNativeSeparators(out()) +
                 str("），请放回原处或选择其他保存目录；已提交的记录可从数据库恢复")));
             // The committed baseline is there for the next run, which journals it.
             EXPECT_EQ(run_worker(task_config({page()}, moved, {price_field()})).reason, str("本轮完成"));
             const std::vector<Json> lines = test::journal(moved + QStringLiteral("/a.pq-changes.jsonl"));
             ASSERT_EQ(lines.size(), 1u);
             EXPECT_EQ(lines[0][QStringLiteral("type")].as_string(), QStringLiteral("baseline"));
             EXPECT_EQ(lines[0][QStringLiteral("new")].as_string(), QStringLiteral("120"));
         }},
        {"removed while waiting and taken by another run", "等待下轮", 1, false,
         [&] {
             ASSERT_TRUE(QDir(out()).removeRecursively());
             ASSERT_TRUE(QDir().mkpath(out() + QStringLiteral("/_pellory")));
             other_run = std::make_unique<QLockFile>(out() + QStringLiteral("/_pellory/monitor.lock"));
             ASSERT_TRUE(other_run->tryLock(0));
         },
         [&] {
             EXPECT_EQ(entries(out()), QStringList{QStringLiteral("_pellory")});
             EXPECT_EQ(entries(out() + QStringLiteral("/_pellory")), QStringList{QStringLiteral("monitor.lock")});
             EXPECT_TRUE(other_run->isLocked());
             EXPECT_FALSE(QLockFile(out() + QStringLiteral("/_pellory/monitor.lock")).tryLock(0));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(out()).removeRecursively();
        QDir(moved).removeRecursively();
        test::SkipClock clock;
        test::WorkerHooks hooks;
        hooks.clock = &clock;
        bool acted = false;
        int waits = 0;
        hooks.on_state = [&](MonitorWorker& worker, const QString& state) {
            if (!acted && state == str(c.when)) {
                acted = true;
                c.act();
            }
            // A run that misses the loss would go on for good.
            if (state == str("等待下轮") && ++waits == 3)
                worker.stop();
        };
        const test::WorkerRun run = run_worker(repeating_task(), hooks);
        ASSERT_TRUE(acted);
        EXPECT_EQ(run.reason, str("保存失败"));
        EXPECT_EQ(run.ended, std::vector<QString>{str("保存失败")});
        // The records can be recovered only from a database that is still there.
        const QString failure = str("记录保存失败：保存目录已被移动或删除（") + QDir::toNativeSeparators(out()) +
                                str("），请放回原处或选择其他保存目录") +
                                (c.database_kept ? str("；已提交的记录可从数据库恢复") : QString());
        EXPECT_TRUE(run.logged(QStringLiteral("ERROR"), failure));
        EXPECT_EQ(run.count_level(QStringLiteral("ERROR")), 1);
        EXPECT_EQ(run.count_state(str("监测中")), 1);
        int checks_done = 0;
        for (const LogItem& item : run.logs)
            checks_done += item.message.startsWith(str("检查完成")) ? 1 : 0;
        EXPECT_EQ(checks_done, c.checks_done);
        EXPECT_EQ(run.logs.back().message, str("保存失败 | 累计变化 0，失败 0"));
        c.verify();
        if (other_run)
            other_run->unlock();
    }
}

// A cookie header, a proxy password and the remote channels' secrets (a robot's token and signing
// secret, a mail password, a webhook token) are used, but never written anywhere: not into the
// output folder (database, outbox, journals, latest values, run log) after a good and a failed
// check with notices, and not into what the task file and the preferences store (safe_config).
TEST_F(Worker, SecretsAreUsedButNeverWritten)
{
    const QByteArray cookie = "session=C00kieS3cret";
    const QByteArray password = "Pr0xyPa55";
    const QByteArray credentials = "agent:" + password;
    const QByteArray robot_token = "D1ngT0kenS3cret";
    const QByteArray signing = "SECd1ngS1gning";
    const QByteArray mail_password = "Ma1lPa55w0rd";
    const QByteArray hook_token = "H00kT0kenS3cret";
    test::HttpServer proxy;
    proxy.on("http://shop.invalid/item", test::HttpReply::html(PAGE));
    test::HttpReply accepted;
    accepted.body = R"({"errcode": 0, "errmsg": "ok"})";
    proxy.on("http://robot.invalid/robot/send", accepted);
    const Json channels = Json::array({
        Json::object({{QStringLiteral("kind"), QStringLiteral("dingtalk")},
                      {QStringLiteral("name"), str("钉钉群")},
                      {QStringLiteral("url"), QString(QStringLiteral("http://robot.invalid/robot/send?access_token=") +
                                                      QString::fromLatin1(robot_token))},
                      {QStringLiteral("secret"), QString::fromLatin1(signing)}}),
        Json::object({{QStringLiteral("kind"), QStringLiteral("email")},
                      {QStringLiteral("name"), str("值班邮箱")},
                      {QStringLiteral("url"), QStringLiteral("smtp://127.0.0.1:1")},
                      {QStringLiteral("user"), QStringLiteral("robot@example.com")},
                      {QStringLiteral("password"), QString::fromLatin1(mail_password)},
                      {QStringLiteral("to"), Json::array({QStringLiteral("duty@example.com")})}}),
        Json::object({{QStringLiteral("kind"), QStringLiteral("webhook")},
                      {QStringLiteral("name"), str("自建")},
                      {QStringLiteral("url"),
                       QString(QStringLiteral("http://127.0.0.1:1/hook?token=") + QString::fromLatin1(hook_token))}}),
    });
    const auto task_for = [&](int port) {
        const Json options = Json::object(
            {{QStringLiteral("proxy"),
              QStringLiteral("http://%1@127.0.0.1:%2").arg(QString::fromLatin1(credentials)).arg(port)},
             {QStringLiteral("headers"), Json::object({{QStringLiteral("Cookie"), QString::fromLatin1(cookie)}})},
             {QStringLiteral("failure_threshold"), 1},
             {QStringLiteral("notify_initial"), true}});
        Json config = task_config({QStringLiteral("http://shop.invalid/item")}, out(), {price_field()}, options);
        config.insert(QStringLiteral("channels"), validate_channels(channels));
        return config;
    };
    const Json good = task_for(proxy.port());
    EXPECT_EQ(run_worker(good).errors, 0);
    // Port 1 refuses: the failure, its notice and the failed deliveries are recorded too.
    const Json refused = task_for(1);
    const test::WorkerRun failed = run_worker(refused);
    EXPECT_EQ(failed.errors, 1);
    EXPECT_EQ(failed.count_level(QStringLiteral("WARNING")), 3);

    // The page, the robot's notice, and the webhook's notice with its last try at the end (the
    // proxy knows no such hook).
    ASSERT_EQ(proxy.requests().size(), 4u);
    EXPECT_EQ(proxy.requests()[0].header("Cookie"), cookie);
    EXPECT_EQ(proxy.requests()[0].header("Proxy-Authorization"), "Basic " + credentials.toBase64());
    EXPECT_EQ(proxy.count("http://127.0.0.1:1/hook"), 2);
    // The notice went through the same proxy, with the token, signed, and without the cookie.
    ASSERT_EQ(proxy.count("http://robot.invalid/robot/send"), 1);
    const std::vector<test::HttpRequest> requests = proxy.requests();
    const test::HttpRequest notice = requests[1].path == "http://robot.invalid/robot/send" ? requests[1] : requests[2];
    EXPECT_EQ(notice.method, "POST");
    EXPECT_TRUE(notice.target.contains("access_token=" + robot_token));
    EXPECT_TRUE(notice.target.contains("&sign="));
    EXPECT_FALSE(notice.has_header("Cookie"));

    const QByteArrayList secrets = {cookie,        password,  credentials.toBase64(), robot_token, signing,
                                    mail_password, hook_token};
    int files = 0;
    QDirIterator it(out(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        ++files;
        const QByteArray bytes = read_file(path);
        for (const QByteArray& secret : secrets)
            EXPECT_FALSE(bytes.contains(secret)) << path.toStdString() << " holds " << secret.toStdString();
    }
    EXPECT_GE(files, 4);
    const QString log = run_log_lines(out()).join(QLatin1Char('\n'));
    EXPECT_TRUE(log.contains(str("无法连接")));
    EXPECT_TRUE(log.contains(str("通知渠道“值班邮箱”发送失败"))) << log.toStdString();
    for (const test::WorkerRun& run : {failed}) {
        for (const LogItem& item : run.logs) {
            for (const QByteArray& secret : secrets)
                EXPECT_FALSE(item.message.toUtf8().contains(secret)) << item.message.toStdString();
        }
    }
    for (const Json& config : {good, refused}) {
        const QByteArray stored = json_line(safe_config(config)).toUtf8();
        for (const QByteArray& secret : secrets)
            EXPECT_FALSE(stored.contains(secret)) << secret.toStdString();
    }
}

// Alerts of a run go out through its channels; the stop at the end gives them their last chance.
TEST_F(Worker, AlertsGoOutThroughTheTasksChannels)
{
    test::HttpServer receiver;
    receiver.on("/hook", test::HttpReply::status_only(204, "No Content"));
    Json config =
        task_config({page()}, out(), {price_field()}, Json::object({{QStringLiteral("notify_initial"), true}}));
    config.insert(QStringLiteral("channels"),
                  validate_channels(
                      Json::array({Json::object({{QStringLiteral("kind"), QStringLiteral("webhook")},
                                                 {QStringLiteral("name"), str("自建")},
                                                 {QStringLiteral("url"), receiver.url(QStringLiteral("/hook"))}}),
                                   Json::object({{QStringLiteral("kind"), QStringLiteral("webhook")},
                                                 {QStringLiteral("name"), str("停用")},
                                                 {QStringLiteral("enabled"), false},
                                                 {QStringLiteral("url"), receiver.url(QStringLiteral("/off"))}})})));
    const test::WorkerRun run = run_worker(config);
    ASSERT_EQ(run.alerts.size(), 1u);
    ASSERT_EQ(receiver.count("/hook"), 1);
    EXPECT_EQ(receiver.count("/off"), 0);
    const Json body = parse_json(QString::fromUtf8(receiver.requests()[0].body));
    EXPECT_EQ(body[QStringLiteral("events")], Json::array({run.alerts[0]}));
    EXPECT_EQ(run.count_level(QStringLiteral("WARNING")), 0);
    SqliteDb db(out() + QStringLiteral("/_pellory/state.sqlite3"), true, 10000);
    auto left = db.prepare("SELECT COUNT(*) FROM outbox");
    left.step();
    EXPECT_EQ(left.integer(0), 0);
}

} // namespace
} // namespace lumivale

namespace lumivale {
namespace {

// A run that stops by itself once it is watching tells the channels so, directly: its database may
// be gone with the folder. A stop asked for or a failure at the start tells nobody, and a receiver
// that does not answer holds the end up only for a few seconds.
TEST_F(Worker, ARunThatStopsByItselfTellsTheChannels)
{
#ifdef Q_OS_WIN
    GTEST_SKIP() << "Windows refuses to remove a folder while the run holds its database, log and lock open";
#endif
    test::HttpServer receiver;
    receiver.on("/hook", test::HttpReply::status_only(204, "No Content"));
    test::HttpReply silent = test::HttpReply::status_only(204, "No Content");
    silent.delay = 30;
    receiver.on("/silent", silent);
    const auto with_channel = [&](const char* path) {
        Json config = repeating_task();
        config.insert(
            QStringLiteral("channels"),
            validate_channels(Json::array({Json::object({{QStringLiteral("kind"), QStringLiteral("webhook")},
                                                         {QStringLiteral("name"), str("值班")},
                                                         {QStringLiteral("url"), receiver.url(str(path))}})})));
        return config;
    };
    // What happens to the run while it waits for its second round.
    enum class Then { remove_output, remove_source, stop };
    const auto run_until = [&](const Json& config, Then then) {
        QDir(out()).removeRecursively();
        write_file(page(), PAGE);
        test::SkipClock clock;
        test::WorkerHooks hooks;
        hooks.clock = &clock;
        hooks.on_state = [&, done = false](MonitorWorker& worker, const QString& state) mutable {
            if (done || state != str("等待下轮"))
                return;
            done = true;
            if (then == Then::remove_output)
                ASSERT_TRUE(QDir(out()).removeRecursively());
            else if (then == Then::remove_source)
                ASSERT_TRUE(QFile::remove(page()));
            else
                worker.stop();
        };
        return run_worker(config, hooks);
    };

    const test::WorkerRun removed = run_until(with_channel("/hook"), Then::remove_output);
    EXPECT_EQ(removed.reason, str("保存失败"));
    ASSERT_EQ(receiver.count("/hook"), 1);
    const Json body = parse_json(QString::fromUtf8(receiver.requests().back().body));
    EXPECT_EQ(first_line(body[QStringLiteral("text")].as_string()),
              str("监测已停止：记录保存失败：保存目录已被移动或删除（") + QDir::toNativeSeparators(out()) +
                  str("），请放回原处或选择其他保存目录"));
    EXPECT_EQ(body[QStringLiteral("events")], Json::array());
    EXPECT_TRUE(removed.logged(QStringLiteral("INFO"), str("已通过“值班”发出监测停止提醒")));

    // A later round's scan that finds no target any more ends the run as well.
    Json rescanning = with_channel("/hook");
    Json options = rescanning[QStringLiteral("options")];
    options.insert(QStringLiteral("rescan"), true);
    rescanning.insert(QStringLiteral("options"), options);
    EXPECT_EQ(run_until(rescanning, Then::remove_source).reason, str("任务失败"));
    ASSERT_EQ(receiver.count("/hook"), 2);
    EXPECT_EQ(
        first_line(parse_json(QString::fromUtf8(receiver.requests().back().body))[QStringLiteral("text")].as_string()),
        str("监测已停止：未找到有效监测目标，请检查网址、清单格式和子目录选项"));

    // Neither a stop asked for nor a failure at the start, in front of the user, tells anybody.
    EXPECT_EQ(run_until(with_channel("/hook"), Then::stop).reason, str("已停止"));
    Json no_targets = with_channel("/hook");
    no_targets.insert(QStringLiteral("inputs"), Json::array({dir.file(QStringLiteral("none.html"))}));
    EXPECT_EQ(run_worker(no_targets).reason, str("任务失败"));
    EXPECT_EQ(receiver.count("/hook"), 2);

    const test::WorkerRun unanswered = run_until(with_channel("/silent"), Then::remove_output);
    EXPECT_EQ(unanswered.reason, str("保存失败"));
    EXPECT_TRUE(unanswered.logged(QStringLiteral("WARNING"), str("监测停止提醒未能通过“值班”发出：未能在 5 秒内送达")));
    EXPECT_EQ(unanswered.logs.back().message, str("保存失败 | 累计变化 0，失败 0"));
}

} // namespace
} // namespace lumivale

namespace lumivale {
namespace {

#ifdef Q_OS_LINUX
int chattr(const QString& flag, const QString& folder)
{
    QProcess process;
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    process.start(QStringLiteral("chattr"), {flag, folder});
    return process.waitForFinished() && process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}
#endif

// Takes away the right to write into `folder`; false when this process writes anyway (root, and no
// immutable flag to be had) and the test must be skipped.
bool make_unwritable(const QString& folder)
{
    QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner);
    if (!QFileInfo(folder).isWritable())
        return true;
#ifdef Q_OS_LINUX
    // Root writes through permissions, not through the immutable flag.
    if (chattr(QStringLiteral("+i"), folder) == 0)
        return !QFileInfo(folder).isWritable();
#endif
    return false;
}

void make_writable(const QString& folder)
{
#ifdef Q_OS_LINUX
    if (QFileInfo::exists(folder))
        chattr(QStringLiteral("-i"), folder);
#endif
    QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

// An output folder that cannot take files is named, with why and what to do, in the reason of
// the run's end and in the notice that it stopped.
TEST_F(Worker, AnUnwritableOutputFolderIsNamedWithWhy)
{
    const QString sub = out() + QStringLiteral("/sub");
    struct Case
    {
        const char* name;
        QString output;
        const char* when; // state at which the folder loses its write right; null: before the start
        QString message;
    };
    const QString choose = str("，请选择其他保存目录");
    const Case cases[] = {
        {"read-only at the start", out(), nullptr,
         str("保存目录没有写入权限（") + QDir::toNativeSeparators(out()) + str("）") + choose},
        {"missing, inside a read-only folder", sub, nullptr,
         str("保存目录不存在，也没有写入权限创建它（") + QDir::toNativeSeparators(sub) + str("）") + choose},
        {"read-only from the second round", out(), "等待下轮",
         str("保存目录没有写入权限（") + QDir::toNativeSeparators(out()) + str("）") + choose + str("。")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        make_writable(out());
        QDir(out()).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(out()));
        if (!c.when && !make_unwritable(out()))
            GTEST_SKIP() << "this process writes into read-only folders";
        test::SkipClock clock;
        test::WorkerHooks hooks;
        hooks.clock = &clock;
        bool skipped = false;
        hooks.on_state = [&, done = false](MonitorWorker& worker, const QString& state) mutable {
            if (!c.when || done || state != str(c.when))
                return;
            done = true;
            skipped = !make_unwritable(out());
            if (skipped)
                worker.stop();
        };
        Json config = repeating_task();
        config.insert(QStringLiteral("output"), c.output);
        const test::WorkerRun run = run_worker(config, hooks);
        make_writable(out());
        if (skipped)
            GTEST_SKIP() << "this process writes into read-only folders";
        EXPECT_EQ(run.reason, str("任务失败"));
        bool named = false;
        for (const LogItem& item : run.logs)
            named = named || (item.level == LogLevel::Error && item.message.startsWith(str("监测终止：") + c.message));
        EXPECT_TRUE(named) << c.message.toStdString();
    }
}

} // namespace
} // namespace lumivale

namespace lumivale {
namespace {

// A tender list watched for new entries, through real rounds: an entry falling off the bottom is
// recorded but raises no notice; new ones on top do, and the change's detail lists them. When the
// list later vanishes (the page was redesigned), one WARNING says so, once.
TEST_F(Worker, NewEntriesOfAListNotifyAndAVanishedFieldWarnsOnce)
{
    const auto list_page = [](const QStringList& entries) -> QByteArray {
        QByteArray html = "<html><body><ul class=\"list\">";
        for (const QString& entry : entries)
            html += "<li><a>" + entry.toUtf8() + "</a></li>";
        return html + "</ul></body></html>";
    };
    const std::vector<QByteArray> rounds = {
        list_page({str("公告一"), str("公告二"), str("公告三")}),
        list_page({str("公告一"), str("公告二")}),
        list_page({str("公告五"), str("公告四"), str("公告一"), str("公告二")}),
        "<html><body><p>网站改版中</p></body></html>",
        "<html><body><p>网站改版中，请稍后</p></body></html>",
    };
    write_file(page(), rounds[0]);
    test::SkipClock clock;
    test::WorkerHooks hooks;
    hooks.clock = &clock;
    std::size_t round = 0;
    hooks.on_state = [&](MonitorWorker& worker, const QString& state) {
        if (state != str("等待下轮"))
            return;
        if (++round == rounds.size())
            worker.stop();
        else
            write_file(page(), rounds[round]);
    };
    const Json entries = field_record(QStringLiteral("f-list"), str("公告标题"), QStringLiteral("css"),
                                      QStringLiteral("ul.list li a"), QStringLiteral("added"));
    const test::WorkerRun run =
        run_worker(task_config({page()}, out(), {entries},
                               Json::object({{QStringLiteral("once"), false}, {QStringLiteral("interval"), 5}})),
                   hooks);
    EXPECT_EQ(run.reason, str("已停止"));

    ASSERT_EQ(run.alerts.size(), 1u) << "only the round that brought new entries notifies";
    EXPECT_EQ(run.alerts[0][QStringLiteral("detail")].as_string(), str("字段值发生变化；新增 2 条：公告五；公告四"));
    const std::vector<Json> lines = test::journal(out() + QStringLiteral("/a.pq-changes.jsonl"));
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0][QStringLiteral("type")].as_string(), QStringLiteral("baseline"));
    EXPECT_EQ(lines[1][QStringLiteral("detail")].as_string(), str("字段值发生变化")) << "an entry fell off";
    EXPECT_FALSE(lines[1][QStringLiteral("notification_requested")].as_bool());
    EXPECT_TRUE(lines[2][QStringLiteral("notification_requested")].as_bool());
    EXPECT_EQ(lines[3][QStringLiteral("detail")].as_string(), str("字段值发生变化；未找到匹配字段"));

    int vanished = 0;
    for (const LogItem& item : run.logs) {
        if (item.message.contains(str("网页可能已改版"))) {
            ++vanished;
            EXPECT_EQ(item.level, LogLevel::Warning);
            EXPECT_EQ(item.message, str("a：字段“公告标题”未找到，网页可能已改版"));
        }
    }
    EXPECT_EQ(vanished, 1) << "once, although the page stays without it";
}

} // namespace
} // namespace lumivale
