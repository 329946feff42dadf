#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <mutex>
#include <thread>

#include "app/json.h"
#include "engine/monitor_store.h"
#include "engine/notice_outbox.h"
#include "engine/notice_sender.h"
#include "engine/sqlite_db.h"
#include "support/http_server.h"
#include "support/manual_clock.h"
#include "support/qt_print.h"
#include "support/stored_target.h"
#include "support/temp_dir.h"

namespace lumivale {
namespace {

using test::HttpReply;
using test::HttpServer;

constexpr double WITHOUT_END = std::numeric_limits<double>::infinity();

HttpReply wecom_ok()
{
    HttpReply reply;
    reply.body = R"({"errcode": 0, "errmsg": "ok"})";
    reply.header("Content-Type", "application/json");
    return reply;
}

Channel channel(ChannelKind kind, const QString& name, const QString& url)
{
    Channel result;
    result.kind = kind;
    result.name = name;
    result.url = url;
    return result;
}

struct LogLine
{
    LogLevel level;
    QString text;
};

// A store that queues alerts for the channels, a sender over its database, and what it reported.
class Outbox : public ::testing::Test
{
protected:
    void open(std::vector<Channel> channels, double window = 30)
    {
        QStringList names;
        for (const Channel& c : channels)
            names << c.name;
        store_ = std::make_unique<MonitorStore>(dir_.file(QStringLiteral("out")));
        store_->set_clock(clock_);
        store_->set_notice_channels(names, [this] { ++commits_with_rows_; });
        FetchOptions network;
        network.use_system_proxy = false;
        network.timeout = 10;
        sender_ = std::make_unique<NoticeSender>(MonitorStore::database_path(store_->directory()), std::move(channels),
                                                 window, network, clock_, [this](LogLevel level, const QString& text) {
                                                     std::lock_guard<std::mutex> lock(mutex_);
                                                     logs_.push_back({level, text});
                                                 });
    }

    // Records one alert (an error event with a notice) and commits it; returns its payload.
    Json alert(const QString& target = QStringLiteral("t1"), bool notice = true)
    {
        const Json payload = store_->event(test::stored_target(target, QStringLiteral("https://a.cn/") + target),
                                           QStringLiteral("error"), QString(), std::nullopt, std::nullopt,
                                           QStringLiteral("连续失败 3 次；HTTP 503"), notice);
        store_->commit();
        return payload;
    }

    // Rows waiting for `channel`, or for every channel.
    long long waiting(const QString& channel = QString())
    {
        SqliteDb db(MonitorStore::database_path(store_->directory()), true, 10000);
        long long total = 0;
        for (const auto& [name, count] : NoticeOutbox(db).waiting())
            total += channel.isEmpty() || name == channel ? count : 0;
        return total;
    }

    // Commits wake the sender, as in a run.
    void wake_on_commit()
    {
        store_->set_notice_channels({QStringLiteral("自建")}, [this] { sender_->wake(); });
    }

    std::vector<LogLine> lines_of(LogLevel level)
    {
        std::vector<LogLine> result;
        for (const LogLine& line : logs()) {
            if (line.level == level)
                result.push_back(line);
        }
        return result;
    }

    std::vector<LogLine> logs()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return logs_;
    }

    // The events a webhook request carried.
    static Json events_of(const test::HttpRequest& request)
    {
        return parse_json(QString::fromUtf8(request.body))[QStringLiteral("events")];
    }

    test::TempDir dir_;
    test::ManualClock clock_;
    int commits_with_rows_ = 0;
    // Before the sender, which reports into them until it ends.
    std::mutex mutex_;
    std::vector<LogLine> logs_;
    std::unique_ptr<MonitorStore> store_;
    std::unique_ptr<NoticeSender> sender_;
};

TEST_F(Outbox, AlertsAreQueuedPerChannelInTheEventsTransaction)
{
    open({channel(ChannelKind::Webhook, QStringLiteral("甲"), QStringLiteral("http://127.0.0.1:1/")),
          channel(ChannelKind::WeCom, QStringLiteral("乙"), QStringLiteral("http://127.0.0.1:1/"))});
    alert(QStringLiteral("t1"), false);
    EXPECT_EQ(waiting(), 0);
    EXPECT_EQ(commits_with_rows_, 0);
    store_->event(test::stored_target(QStringLiteral("t2"), QStringLiteral("https://a.cn/t2")), QStringLiteral("error"),
                  QString(), std::nullopt, std::nullopt, QStringLiteral("x"), true);
    // Not committed yet: nothing for another connection to send.
    EXPECT_EQ(waiting(), 0);
    store_->commit();
    EXPECT_EQ(waiting(QStringLiteral("甲")), 1);
    EXPECT_EQ(waiting(QStringLiteral("乙")), 1);
    EXPECT_EQ(commits_with_rows_, 1);
}

// One receiver fails twice, then takes the message; the other takes it at once. Each gets it once.
TEST_F(Outbox, ReceiverDownThenUpGetsEachAlertOnce)
{
    HttpServer server;
    server.sequence("/hook", {HttpReply::status_only(503, "Service Unavailable"),
                              HttpReply::status_only(503, "Service Unavailable"), HttpReply::status_only(204, "OK")});
    server.on("/wecom", wecom_ok());
    open({channel(ChannelKind::Webhook, QStringLiteral("自建"), server.url(QStringLiteral("/hook"))),
          channel(ChannelKind::WeCom, QStringLiteral("企业微信"), server.url(QStringLiteral("/wecom")))});
    const Json payload = alert();
    const double start = clock_.now();

    EXPECT_EQ(sender_->send_due(), start + 10);
    EXPECT_EQ(server.count("/hook"), 1);
    EXPECT_EQ(server.count("/wecom"), 1);
    EXPECT_EQ(waiting(QStringLiteral("企业微信")), 0);
    EXPECT_EQ(waiting(QStringLiteral("自建")), 1);

    clock_.advance(9.9);
    EXPECT_EQ(sender_->send_due(), start + 10);
    EXPECT_EQ(server.count("/hook"), 1);
    clock_.advance(0.1);
    EXPECT_EQ(sender_->send_due(), start + 10 + 30);
    EXPECT_EQ(server.count("/hook"), 2);
    clock_.advance(30);
    EXPECT_EQ(sender_->send_due(), std::nullopt);
    EXPECT_EQ(server.count("/hook"), 3);
    EXPECT_EQ(waiting(), 0);
    EXPECT_EQ(sender_->send_due(), std::nullopt);
    EXPECT_EQ(server.count("/hook"), 3);
    EXPECT_EQ(server.count("/wecom"), 1);
    EXPECT_EQ(events_of(server.requests().back()), Json::array({payload}));

    const std::vector<LogLine> lines = logs();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].level, LogLevel::Warning);
    EXPECT_EQ(lines[0].text,
              QStringLiteral("通知渠道“自建”发送失败：HTTP 503 Service Unavailable（10 秒后重试，提醒会保留到送达）"));
    EXPECT_EQ(lines[1].level, LogLevel::Info);
    EXPECT_EQ(lines[1].text, QStringLiteral("通知渠道“自建”已恢复发送"));
}

TEST_F(Outbox, BackOffGrowsToTenMinutes)
{
    HttpServer server;
    server.on("/hook", HttpReply::status_only(500, "Internal Server Error"));
    open({channel(ChannelKind::Webhook, QStringLiteral("自建"), server.url(QStringLiteral("/hook")))});
    alert();
    std::vector<double> waits;
    for (int attempt = 0; attempt < 8; ++attempt) {
        const double now = clock_.now();
        const std::optional<double> next = sender_->send_due();
        ASSERT_TRUE(next.has_value());
        waits.push_back(*next - now);
        clock_.advance(*next - now);
    }
    EXPECT_EQ(waits, (std::vector<double>{10, 30, 60, 120, 300, 600, 600, 600}));
    EXPECT_EQ(server.count("/hook"), 8);
    EXPECT_EQ(waiting(), 1);
    EXPECT_EQ(logs().size(), 1u);
}

TEST_F(Outbox, RetryAfterIsWaitedOut)
{
    HttpServer server;
    HttpReply slow_down = HttpReply::status_only(429, "Too Many Requests");
    slow_down.header("Retry-After", "120");
    server.sequence("/hook", {slow_down, HttpReply::status_only(200, "OK")});
    open({channel(ChannelKind::Webhook, QStringLiteral("自建"), server.url(QStringLiteral("/hook")))});
    alert();
    const double start = clock_.now();
    EXPECT_EQ(sender_->send_due(), start + 120);
    clock_.advance(119);
    // Not even a stop's last try goes before the receiver's time.
    EXPECT_EQ(sender_->send_due(true), std::nullopt);
    EXPECT_EQ(sender_->send_due(), start + 120);
    EXPECT_EQ(server.count("/hook"), 1);
    clock_.advance(1);
    EXPECT_EQ(sender_->send_due(), std::nullopt);
    EXPECT_EQ(server.count("/hook"), 2);
    EXPECT_EQ(waiting(), 0);
}

// The first alert after a quiet window goes at once; the next ones wait for the window's end and
// go together.
TEST_F(Outbox, OneMessagePerMergeWindow)
{
    HttpServer server;
    server.on("/hook", HttpReply::status_only(200, "OK"));
    open({channel(ChannelKind::Webhook, QStringLiteral("自建"), server.url(QStringLiteral("/hook")))}, 30);
    const double start = clock_.now();
    const Json first = alert(QStringLiteral("t1"));
    EXPECT_EQ(sender_->send_due(), std::nullopt);
    ASSERT_EQ(server.count("/hook"), 1);

    clock_.advance(5);
    const Json second = alert(QStringLiteral("t2"));
    EXPECT_EQ(sender_->send_due(), start + 30);
    clock_.advance(5);
    const Json third = alert(QStringLiteral("t3"));
    EXPECT_EQ(sender_->send_due(), start + 30);
    EXPECT_EQ(server.count("/hook"), 1);
    clock_.advance(20);
    EXPECT_EQ(sender_->send_due(), std::nullopt);
    ASSERT_EQ(server.count("/hook"), 2);
    EXPECT_EQ(events_of(server.requests()[0]), Json::array({first}));
    EXPECT_EQ(events_of(server.requests()[1]), Json::array({second, third}));

    // Quiet for longer than a window: the next alert goes at once.
    clock_.advance(31);
    alert(QStringLiteral("t4"));
    EXPECT_EQ(sender_->send_due(), std::nullopt);
    EXPECT_EQ(server.count("/hook"), 3);

    // A stop does not wait for the window.
    alert(QStringLiteral("t5"));
    EXPECT_EQ(sender_->send_due(true), std::nullopt);
    EXPECT_EQ(server.count("/hook"), 4);
}

TEST_F(Outbox, AlertsOlderThanADayAreDroppedWithOneError)
{
    open({channel(ChannelKind::Webhook, QStringLiteral("自建"), QStringLiteral("http://127.0.0.1:1/hook"))});
    alert(QStringLiteral("t1"));
    alert(QStringLiteral("t2"));
    // A channel that left the task: its rows are dropped by age too.
    {
        SqliteDb db(MonitorStore::database_path(store_->directory()), false, 10000);
        NoticeOutbox(db).enqueue(1, {QStringLiteral("旧渠道")}, clock_.wall());
    }
    clock_.advance(12 * 3600);
    const Json fresh = alert(QStringLiteral("t3"));
    clock_.advance(12 * 3600 + 1);
    sender_->send_due();
    EXPECT_EQ(waiting(), 1);
    const std::vector<LogLine> lines = logs();
    std::vector<QString> errors;
    for (const LogLine& line : lines) {
        if (line.level == LogLevel::Error)
            errors.push_back(line.text);
    }
    EXPECT_EQ(errors,
              (std::vector<QString>{
                  QStringLiteral("通知渠道“旧渠道”有 1 条提醒超过 24 小时仍未送达，已放弃（变化记录中仍可查看）"),
                  QStringLiteral("通知渠道“自建”有 2 条提醒超过 24 小时仍未送达，已放弃（变化记录中仍可查看）")}));
    sender_->send_due();
    EXPECT_EQ(logs().size(), lines.size());
}

// The thread's own sleeps, stepped through on the clock: a receiver that keeps failing is tried
// again after 10 s, 30 s, 1 min, 2 min, 5 min, then every 10 min, until its alert is a day old.
TEST_F(Outbox, LoopBacksOffOnTheClockUntilADayHasPassed)
{
    HttpServer server;
    server.on("/hook", HttpReply::status_only(500, "Internal Server Error"));
    open({channel(ChannelKind::Webhook, QStringLiteral("自建"), server.url(QStringLiteral("/hook")))});
    wake_on_commit();
    sender_->start();
    EXPECT_EQ(clock_.await_waits(1), WITHOUT_END);
    alert();
    std::vector<double> waits;
    for (int pass = 1; pass <= 8; ++pass) {
        waits.push_back(clock_.await_waits(pass + 1));
        EXPECT_EQ(server.count("/hook"), pass);
        clock_.advance(waits.back());
    }
    EXPECT_EQ(waits, (std::vector<double>{10, 30, 60, 120, 300, 600, 600, 600}));
    EXPECT_EQ(clock_.await_waits(10), 600);
    EXPECT_EQ(server.count("/hook"), 9);

    // Past a day the alert is given up, and the thread sleeps until something new comes.
    clock_.advance(24 * 3600);
    EXPECT_EQ(clock_.await_waits(11), WITHOUT_END);
    EXPECT_EQ(server.count("/hook"), 9);
    EXPECT_EQ(waiting(), 0);
    EXPECT_EQ(lines_of(LogLevel::Warning).size(), 1u);
    const std::vector<LogLine> errors = lines_of(LogLevel::Error);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].text,
              QStringLiteral("通知渠道“自建”有 1 条提醒超过 24 小时仍未送达，已放弃（变化记录中仍可查看）"));
    sender_->finish(5);
    EXPECT_EQ(server.count("/hook"), 9);
}

// New rows wake the sleeping thread: the first alert goes at once, the ones inside its window wait
// for the window's end and go together.
TEST_F(Outbox, LoopWakesOnNewRowsAndKeepsTheMergeWindow)
{
    HttpServer server;
    server.on("/hook", HttpReply::status_only(200, "OK"));
    open({channel(ChannelKind::Webhook, QStringLiteral("自建"), server.url(QStringLiteral("/hook")))}, 30);
    wake_on_commit();
    sender_->start();
    EXPECT_EQ(clock_.await_waits(1), WITHOUT_END);
    const Json first = alert(QStringLiteral("t1"));
    EXPECT_EQ(clock_.await_waits(2), WITHOUT_END);
    EXPECT_EQ(server.count("/hook"), 1);

    clock_.advance(5);
    const Json second = alert(QStringLiteral("t2"));
    EXPECT_EQ(clock_.await_waits(3), 25);
    clock_.advance(5);
    const Json third = alert(QStringLiteral("t3"));
    EXPECT_EQ(clock_.await_waits(4), 20);
    EXPECT_EQ(server.count("/hook"), 1);

    clock_.advance(20);
    EXPECT_EQ(clock_.await_waits(5), WITHOUT_END);
    ASSERT_EQ(server.count("/hook"), 2);
    EXPECT_EQ(events_of(server.requests()[0]), Json::array({first}));
    EXPECT_EQ(events_of(server.requests()[1]), Json::array({second, third}));
    EXPECT_EQ(waiting(), 0);
    sender_->finish(5);
    EXPECT_EQ(server.count("/hook"), 2);
    EXPECT_TRUE(logs().empty());
}

// A database the thread cannot read is tried again every minute, reported once per spell.
TEST_F(Outbox, LoopRetriesAnUnreadableDatabaseEveryMinute)
{
    NoticeSender sender(dir_.file(QStringLiteral("missing/state.sqlite3")),
                        {channel(ChannelKind::Webhook, QStringLiteral("自建"), QStringLiteral("http://127.0.0.1:1/"))},
                        30, FetchOptions(), clock_, [this](LogLevel level, const QString& text) {
                            std::lock_guard<std::mutex> lock(mutex_);
                            logs_.push_back({level, text});
                        });
    sender.start();
    EXPECT_EQ(clock_.await_waits(1), 60);
    clock_.advance(60);
    EXPECT_EQ(clock_.await_waits(2), 60);
    sender.finish(5);
    const std::vector<LogLine> errors = lines_of(LogLevel::Error);
    // The spell of the loop, then the last try at the end.
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_TRUE(errors[0].text.startsWith(QStringLiteral("远程通知读取待发提醒失败：")))
        << errors[0].text.toStdString();
    EXPECT_EQ(logs().size(), 2u);
}

// On its own thread: a commit wakes it, and at the end what waits gets a last try.
TEST_F(Outbox, ThreadSendsOnCommitAndFinishesWithALastTry)
{
    HttpServer server;
    server.on("/hook", HttpReply::status_only(200, "OK"));
    open({channel(ChannelKind::Webhook, QStringLiteral("自建"), server.url(QStringLiteral("/hook")))}, 3600);
    wake_on_commit();
    sender_->start();
    EXPECT_EQ(clock_.await_waits(1), WITHOUT_END);
    alert(QStringLiteral("t1"));
    EXPECT_EQ(clock_.await_waits(2), WITHOUT_END);
    ASSERT_EQ(server.count("/hook"), 1);
    // Inside the hour-long window: it waits, until the end gives it its last try.
    alert(QStringLiteral("t2"));
    EXPECT_EQ(clock_.await_waits(3), 3600);
    sender_->finish(30);
    EXPECT_EQ(server.count("/hook"), 2);
    EXPECT_EQ(waiting(), 0);
}

// A receiver that never answers does not hold the end up past its grace; the alert stays.
TEST_F(Outbox, FinishCancelsWhatOutlivesItsGrace)
{
    HttpServer server;
    HttpReply stalled = HttpReply::status_only(200, "OK");
    stalled.stall_after = 0;
    stalled.body = "{}";
    server.on("/hook", stalled);
    open({channel(ChannelKind::Webhook, QStringLiteral("自建"), server.url(QStringLiteral("/hook")))});
    alert();
    sender_->start();
    for (int i = 0; i < 6000 && server.count("/hook") == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(server.count("/hook"), 1);
    sender_->finish(0.2);
    EXPECT_EQ(waiting(), 1);
}

} // namespace
} // namespace lumivale
