/*
 * Drives notify-test and run as child processes against local HTTP servers that play the
 * notification receivers. A test writes a task file, starts the program on it, then compares exit
 * code, output and the requests the server saw. The last test also reads the outbox table in the
 * output folder's SQLite database, where alerts wait for delivery. Rewriting the task file between
 * runs changes the channels while the output folder, and so the waiting alerts, stays.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include "app/error.h"
#include "app/json.h"
#include "engine/sqlite_db.h"
#include "support/cli_runner.h"
#include "support/http_server.h"
#include "support/qt_print.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace lumivale {
namespace {

using test::CliRun;
using test::HttpReply;
using test::HttpServer;

QString str(const char* text)
{
    return QString::fromUtf8(text);
}

Json channel(const char* kind, const char* name, const QString& url, bool enabled = true)
{
    return Json::object({{QStringLiteral("kind"), QString::fromLatin1(kind)},
                         {QStringLiteral("name"), str(name)},
                         {QStringLiteral("enabled"), enabled},
                         {QStringLiteral("url"), url}});
}

// googletest builds a new fixture object for each test, so a test starts with its own folder.
// Within one test the task path and the output folder stay the same, which lets a later run find
// what an earlier one left.
class NotifyCommand : public ::testing::Test
{
protected:
    QString task() const { return dir.file(QStringLiteral("task.json")); }
    QString out() const { return dir.file(QStringLiteral("out")); }

    // A task over `inputs` with the given channels; a failure notice at the first failed check.
    void write_task(const Json& channels, const QStringList& inputs = {QStringLiteral("http://127.0.0.1:1/page")},
                    bool once = true)
    {
        Json sources = Json::array();
        for (const QString& input : inputs)
            sources.append(input);
        // With no retries and a threshold of 1, a single failed request already raises the failure
        // notice, so a test need not wait for repeats.
        const Json config = Json::object(
            {{QStringLiteral("version"), 1},
             {QStringLiteral("inputs"), sources},
             {QStringLiteral("output"), out()},
             {QStringLiteral("options"), Json::object({{QStringLiteral("once"), once},
                                                       {QStringLiteral("interval"), 5},
                                                       {QStringLiteral("retries"), 0},
                                                       {QStringLiteral("failure_threshold"), 1},
                                                       {QStringLiteral("use_system_proxy"), false}})},
             {QStringLiteral("fields"), Json::array({Json::object({{QStringLiteral("name"), str("标题")},
                                                                   {QStringLiteral("mode"), QStringLiteral("title")},
                                                                   {QStringLiteral("id"), QStringLiteral("f")}})})},
             {QStringLiteral("channels"), channels}});
        // Closed by its destructor on return, so the text is written out before a child process
        // starts reading.
        QFile file(task());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(json_line(config).toUtf8());
    }

    // Can be polled while a run is still starting: it gives 0 as long as the database file or its
    // table is missing.
    long long outbox_rows()
    {
        const QString database = out() + QStringLiteral("/_pellory/state.sqlite3");
        if (!QFileInfo::exists(database))
            return 0;
        try {
            SqliteDb db(database, true, 10000);
            auto count = db.prepare("SELECT COUNT(*) FROM outbox");
            count.step();
            return count.integer(0);
        } catch (const Error&) {
            return 0; // not created yet
        }
    }

    test::TempDir dir;
};

TEST_F(NotifyCommand, OneLinePerEnabledChannel)
{
    HttpServer server;
    server.on("/ok", HttpReply::status_only(200, "OK"));
    HttpReply refused;
    refused.body = R"({"errcode": 310000, "errmsg": "keywords not in content"})";
    server.on("/ding", refused);
    write_task(Json::array({channel("webhook", "自建", server.url(QStringLiteral("/ok"))),
                            channel("dingtalk", "钉钉", server.url(QStringLiteral("/ding?access_token=T0kenX1"))),
                            channel("webhook", "停用", server.url(QStringLiteral("/off")), false)}));
    const CliRun run = test::run_cli({QStringLiteral("notify-test"), task()});
    // One failed channel is enough for code 1, though the other succeeded.
    EXPECT_EQ(run.exit_code, 1) << run.err.toStdString();
    // Lines keep the order of the channels in the task, and the disabled one has none. The
    // comparison is exact, so the access token in the address must not show up in the error.
    EXPECT_EQ(
        run.lines(),
        (QStringList{
            str(R"({"channel": "自建", "ok": true})"),
            str(R"({"channel": "钉钉", "ok": false, "error": "钉钉群机器人返回错误 310000：keywords not in content"})")}));
    EXPECT_EQ(server.count("/ok"), 1);
    EXPECT_EQ(server.count("/off"), 0);
    EXPECT_TRUE(server.requests()[0].body.contains("测试消息"));

    write_task(Json::array({channel("webhook", "自建", server.url(QStringLiteral("/ok")))}));
    const CliRun good = test::run_cli({QStringLiteral("notify-test"), task()});
    EXPECT_EQ(good.exit_code, 0);
    EXPECT_EQ(good.lines(), QStringList{str(R"({"channel": "自建", "ok": true})")});

    write_task(Json::array({channel("webhook", "停用", server.url(QStringLiteral("/off")), false)}));
    const CliRun none = test::run_cli({QStringLiteral("notify-test"), task()});
    // Nothing enabled means nothing was tested, which counts as a failure and is told on standard
    // error, as there is no channel to print a line for.
    EXPECT_EQ(none.exit_code, 1);
    EXPECT_EQ(none.out, QString());
    EXPECT_TRUE(none.err.contains(str("任务中没有启用的通知渠道"))) << none.err.toStdString();
}

// On a server the secrets come from the environment: `${NAME}` is replaced at the start, and a
// variable that is not set stops the run before it begins.
TEST_F(NotifyCommand, SecretsFromTheEnvironment)
{
    HttpServer server;
    server.on("/hook", HttpReply::status_only(200, "OK"));
    write_task(
        Json::array({channel("webhook", "自建", server.url(QStringLiteral("/hook?token=${LUMIVALE_HOOK_TOKEN}")))}));

    {
        // The child takes this process's environment.
        const test::ScopedEnv token("LUMIVALE_HOOK_TOKEN", QByteArray("s3cr3t"));
        const CliRun with_token = test::run_cli({QStringLiteral("notify-test"), task()});
        EXPECT_EQ(with_token.exit_code, 0) << with_token.out.toStdString();
    }
    // Stops here if no request came, since the next line reads the first one.
    ASSERT_EQ(server.count("/hook"), 1);
    EXPECT_EQ(server.requests()[0].target, "/hook?token=s3cr3t");

    // Keeps the variable unset for the rest of the test even if the caller's shell sets it, so the
    // outcome does not depend on the machine.
    const test::ScopedEnv unset("LUMIVALE_HOOK_TOKEN", std::nullopt);
    const CliRun missing = test::run_cli({QStringLiteral("notify-test"), task()});
    EXPECT_EQ(missing.exit_code, 1);
    EXPECT_EQ(
        missing.lines(),
        QStringList{str(
            R"({"channel": "自建", "ok": false, "error": "通知渠道“自建”引用的环境变量 LUMIVALE_HOOK_TOKEN 未设置"})")});
    const CliRun run = test::run_cli({QStringLiteral("run"), task()});
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_TRUE(run.err.contains(str("通知渠道“自建”引用的环境变量 LUMIVALE_HOOK_TOKEN 未设置")))
        << run.err.toStdString();
    // Neither notify-test nor the stopped run may leave an output folder behind.
    EXPECT_FALSE(QFileInfo::exists(out()));
}

// Alerts committed by a run that is killed stay in the outbox; the next run on the folder sends
// them first, to the channel's new address.
TEST_F(NotifyCommand, AlertsOutliveAKilledRun)
{
    HttpServer pages;
    pages.on("/page", HttpReply::status_only(503, "Service Unavailable"));
    // The false at the end keeps the run going after its first failed check, so it is still alive
    // to be killed. The channel's address is one where no receiver of this test listens, so the
    // alert stays undelivered.
    write_task(Json::array({channel("webhook", "自建", QStringLiteral("http://127.0.0.1:1/hook"))}),
               {pages.url(QStringLiteral("/page"))}, false);
    QProcess process;
    test::start_cli(process, {QStringLiteral("run"), task()});
    ASSERT_TRUE(process.waitForStarted(30000));
    // Until the failure's alert is committed to the outbox (a bound, not a measured time).
    for (int i = 0; i < 3000 && outbox_rows() == 0 && process.state() == QProcess::Running; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // One failed page and one channel make one row, and the kill below must not change that count.
    ASSERT_EQ(outbox_rows(), 1);
    process.kill();
    ASSERT_TRUE(process.waitForFinished(60000));
    EXPECT_EQ(outbox_rows(), 1);

    HttpServer receiver;
    receiver.on("/hook", HttpReply::status_only(204, "No Content"));
    // The channel keeps its name and the run its output folder, so the waiting alert can be
    // matched to the new address.
    write_task(Json::array({channel("webhook", "自建", receiver.url(QStringLiteral("/hook")))}),
               {pages.url(QStringLiteral("/page"))}, true);
    const CliRun next = test::run_cli({QStringLiteral("run"), task()});
    // The page still answers 503, yet the run ends with 0: a failed check alone does not fail the
    // run.
    EXPECT_EQ(next.exit_code, 0) << next.out.toStdString();
    ASSERT_GE(receiver.count("/hook"), 1);
    const Json first = parse_json(QString::fromUtf8(receiver.requests()[0].body));
    const Json& events = first[QStringLiteral("events")];
    ASSERT_GE(events.size(), 1);
    // Id 1 belongs to the first event of this database, so it is the killed run's alert that
    // arrives first.
    EXPECT_EQ(events.items()[0][QStringLiteral("event_id")], Json(1));
    EXPECT_EQ(events.items()[0][QStringLiteral("type")], Json(QStringLiteral("error")));
    // Delivered rows leave the table, and the run has to finish its deliveries before it exits.
    EXPECT_EQ(outbox_rows(), 0);
}

} // namespace
} // namespace lumivale
