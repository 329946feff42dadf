#include <gtest/gtest.h>

#include <chrono>

#include "app/clock.h"
#include "app/stop_flag.h"
#include "support/http_server.h"
#include "support/qt_print.h"
#include "targets/fetch_options.h"
#include "targets/http_client.h"

namespace lumivale {
namespace {

using test::HttpReply;
using test::HttpServer;

// Real time run ten times faster: a server that takes 0.8 s seems to take 8 s, so the seconds a
// slow server needs can be shown without a test waiting for them.
class FastClock final : public Clock
{
public:
    double now() const override { return steady_clock().now() * 10; }
    double wall() const override { return steady_clock().wall(); }
    bool wait(double seconds, const StopFlag* stop) const override { return steady_clock().wait(seconds / 10, stop); }
    bool wait(double seconds, Wakeup& wakeup) const override { return steady_clock().wait(seconds / 10, wakeup); }
};

FetchOptions direct(int timeout)
{
    FetchOptions options;
    options.timeout = timeout;
    options.use_system_proxy = false;
    options.user_agent = QStringLiteral("test");
    return options;
}

HttpAttempt get(const QString& url, const FetchOptions& options, const Clock& clock)
{
    StopFlag stop;
    HttpClient client(url, options, stop, clock);
    return client.get();
}

// A slow server may think past the 5-second read time-out before its first byte: the attempt's
// own time-out bounds that wait, and the read time-out guards only a transfer that has started.
TEST(HttpClient, FirstByteMayTakeUpToTheAttemptsTimeOut)
{
    HttpServer server;
    HttpReply slow = HttpReply::html("late but whole");
    slow.delay = 0.8; // 8 s on the fast clock
    server.on("/slow", slow);
    HttpReply stalled = HttpReply::html(QByteArray(100, 'x'));
    stalled.stall_after = 0; // headers at once, then nothing
    server.on("/stalled", stalled);
    const FastClock clock;

    const HttpAttempt waited = get(server.url(QStringLiteral("/slow")), direct(60), clock);
    EXPECT_TRUE(waited.ok) << waited.failure.toStdString();
    EXPECT_EQ(waited.body, QByteArray("late but whole"));

    const auto start = std::chrono::steady_clock::now();
    const HttpAttempt late = get(server.url(QStringLiteral("/slow")), direct(6), clock);
    EXPECT_FALSE(late.ok);
    EXPECT_EQ(late.failure, QStringLiteral("请求总时长超过限制：6 秒内服务器没有开始返回数据"));
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 0.75);

    const HttpAttempt idle = get(server.url(QStringLiteral("/stalled")), direct(60), clock);
    EXPECT_EQ(idle.failure, QStringLiteral("读取超时：5 秒内没有收到服务器的数据"));
}

// libcurl's failures reach the user in Chinese, with libcurl's number instead of its English text.
TEST(HttpClient, FailuresInTheUsersWords)
{
    struct Case
    {
        const char* name;
        QString url;
        QString message;
    } cases[] = {
        {"nothing listens on the port", QStringLiteral("http://127.0.0.1:1/"),
         QStringLiteral("无法连接服务器：连接被拒绝，请确认网址和端口正确、网站正在运行（curl 7）")},
        {"no such host", QStringLiteral("http://nonexistent-host.invalid/"),
         QStringLiteral("找不到服务器地址：请检查网址拼写和网络连接（curl 6）")},
        {"a space inside the address", QStringLiteral("http://127.0.0.1:1/p03.html 小米"),
         QStringLiteral("网址格式无效：请检查网址中是否有空格或不允许的字符（curl 3）")},
    };
    const Clock& clock = steady_clock();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const HttpAttempt attempt = get(c.url, direct(10), clock);
        EXPECT_FALSE(attempt.ok);
        EXPECT_EQ(attempt.failure, c.message);
    }
}

} // namespace
} // namespace lumivale
