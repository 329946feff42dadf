#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <mutex>
#include <thread>

#include "app/json.h"
#include "engine/worker_support.h"
#include "support/browser_support.h"
#include "support/http_server.h"
#include "support/qt_print.h"
#include "support/skip_clock.h"
#include "support/temp_dir.h"
#include "targets/browser.h"

#ifndef Q_OS_WIN
#include <unistd.h>
#endif

namespace lumivale {
namespace {

using test::field_record;
using test::HttpReply;
using test::HttpServer;
using test::run_worker;
using test::task_config;

QString str(const char* text)
{
    return QString::fromUtf8(text);
}

// A page whose price arrives by fetch() after it loaded, and one that has its price in the HTML.
const QByteArray SCRIPT_PAGE = R"(<html><head><title>脚本页</title></head><body><div id="app"></div>
<script>setTimeout(() => fetch('/api').then(r => r.text()).then(t => {
  document.getElementById('app').innerHTML = '<span class="price">' + t + '</span>'; }), 100);</script>
</body></html>)";
const QByteArray PLAIN_PAGE =
    R"(<html><head><title>静态页</title></head><body><span class="price">12</span></body></html>)";

class BrowserRun : public test::BrowserFixture
{
protected:
    void SetUp() override
    {
        BrowserFixture::SetUp();
        server_.on("/script", HttpReply::html(SCRIPT_PAGE));
        server_.on("/plain", HttpReply::html(PLAIN_PAGE));
        server_.on("/api", HttpReply::html("88"));
    }

    Json config(const QStringList& paths, const char* mode, Json options = Json::object()) const
    {
        QStringList inputs;
        for (const QString& path : paths)
            inputs << server_.url(path);
        options.insert(QStringLiteral("browser"), QString::fromLatin1(mode));
        options.insert(QStringLiteral("browser_path"), program_);
        return task_config(inputs, output_.path(), {field_record(str("p"), str("价格"), str("css"), str(".price"))},
                           options);
    }

    int browsers_left() const { return test::processes_naming(appdata_.path()); }

    test::TempDir output_;
    HttpServer server_;
};

TEST_F(BrowserRun, AutoLoadsOnlyTheScriptBuiltTargetInTheBrowserAndRemembersIt)
{
    test::SkipClock clock;
    test::WorkerHooks hooks;
    hooks.clock = &clock;
    int waits = 0;
    hooks.on_state = [&waits](MonitorWorker& worker, const QString& state) {
        if (state == str("等待下轮") && ++waits == 2)
            worker.stop();
    };
    const test::WorkerRun run =
        run_worker(config({QStringLiteral("/plain"), QStringLiteral("/script")}, "auto",
                          Json::object({{QStringLiteral("once"), false}, {QStringLiteral("interval"), 5}})),
                   hooks);
    EXPECT_EQ(run.reason, str("已停止"));
    EXPECT_EQ(run.errors, 0);
    // Round 1: a plain fetch of each, then the browser for the script page; round 2: the plain
    // page as before and the script page straight in the browser.
    EXPECT_EQ(server_.count("/plain"), 2);
    EXPECT_EQ(server_.count("/script"), 3);
    EXPECT_EQ(server_.count("/api"), 2);
    int browser_lines = 0;
    for (const LogItem& item : run.logs) {
        if (!item.message.startsWith(str("检查完成")))
            continue;
        const bool in_browser = item.message.endsWith(str(" | 浏览器加载"));
        EXPECT_EQ(in_browser, item.message.contains(str("_script"))) << item.message.toStdString();
        browser_lines += in_browser ? 1 : 0;
    }
    EXPECT_EQ(browser_lines, 2);
    EXPECT_EQ(browsers_left(), 0);
}

TEST_F(BrowserRun, OffNeverStartsABrowser)
{
    const test::WorkerRun run = run_worker(config({QStringLiteral("/plain"), QStringLiteral("/script")}, "off"));
    EXPECT_EQ(run.reason, str("本轮完成"));
    EXPECT_EQ(server_.count("/api"), 0);
    EXPECT_FALSE(QDir(browser_profile_folder()).exists());
}

#ifndef Q_OS_WIN

TEST_F(BrowserRun, BrowserKilledDuringARunFailsThatCheckAndTheRunGoesOn)
{
    // Started on the server's thread, joined on this one.
    std::mutex killer_mutex;
    std::thread killer;
    std::atomic<bool> killed{false};
    server_.on("/slow", [&](const test::HttpRequest&) {
        // The browser asks for the slow page: kill it while it waits.
        if (!killed.exchange(true)) {
            std::lock_guard<std::mutex> lock(killer_mutex);
            killer = std::thread([this] {
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
                const QString profile = browser_profile_folder();
                // The browser's main process is the one whose parent is not another browser process.
                for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
                    QFile command(QStringLiteral("/proc/%1/cmdline").arg(entry));
                    if (!command.open(QIODevice::ReadOnly))
                        continue;
                    const QByteArray line = command.readAll();
                    if (line.contains(profile.toUtf8()) && !line.contains("--type="))
                        ::kill(pid_t(entry.toInt()), SIGKILL);
                }
            });
        }
        HttpReply reply = HttpReply::html(PLAIN_PAGE);
        reply.delay = 2;
        return reply;
    });
    const test::WorkerRun run =
        run_worker(config({QStringLiteral("/script"), QStringLiteral("/slow"), QStringLiteral("/plain")}, "always",
                          Json::object({{QStringLiteral("workers"), 1}})));
    {
        std::lock_guard<std::mutex> lock(killer_mutex);
        if (killer.joinable())
            killer.join();
    }
    EXPECT_EQ(run.reason, str("本轮完成"));
    EXPECT_EQ(run.errors, 1);
    bool failure_logged = false;
    for (const LogItem& item : run.logs)
        failure_logged = failure_logged || item.message.contains(str("浏览器加载：") + BROWSER_DIED);
    EXPECT_TRUE(failure_logged);
    int done = 0;
    for (const LogItem& item : run.logs)
        done += item.message.startsWith(str("检查完成")) && item.message.endsWith(str("浏览器加载")) ? 1 : 0;
    EXPECT_EQ(done, 2);
    EXPECT_EQ(browsers_left(), 0);
}

TEST_F(BrowserRun, StopDuringALoadEndsTheRunWithinASecondAndLeavesNoBrowser)
{
    HttpReply hang = HttpReply::html(PLAIN_PAGE);
    hang.delay = 30;
    server_.on("/hang", hang);
    UiBus bus;
    MonitorWorker worker(config({QStringLiteral("/hang")}, "always"), bus);
    worker.start();
    // Stop once the browser has asked for the page.
    while (server_.count("/hang") == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ASSERT_GT(browsers_left(), 0);
    const auto stopped = std::chrono::steady_clock::now();
    worker.stop();
    worker.wait();
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - stopped).count();
    EXPECT_LT(took, 1.0);
    EXPECT_EQ(worker.final_reason(), str("已停止"));
    EXPECT_EQ(browsers_left(), 0);
}

#endif

} // namespace
} // namespace lumivale
