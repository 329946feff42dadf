#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <stdexcept>
#include <thread>

#include <QFile>
#include <QUrl>

#include "app/error.h"
#include "app/stop_flag.h"
#include "extract/field_rule.h"
#include "extract/task_config.h"
#include "support/http_server.h"
#include "support/manual_clock.h"
#include "support/qt_print.h"
#include "support/scoped_env.h"
#include "support/skip_clock.h"
#include "support/temp_dir.h"
#include "targets/discovery.h"
#include "targets/fetch.h"
#include "targets/fetch_options.h"
#include "targets/host_limiter.h"

namespace lumivale {
namespace {

using test::HttpReply;
using test::HttpServer;
using test::SkipClock;

// Task options with direct connections (whatever proxy the machine's environment names).
Json options_with(std::initializer_list<Json::Member> overrides = {})
{
    Json options = DEFAULT_OPTIONS();
    // Has to come before the overrides: they are applied in order on top of it, which is how the
    // Proxies test turns the system proxy back on for single fetches.
    options.insert(QStringLiteral("use_system_proxy"), false);
    for (const Json::Member& member : overrides)
        options.insert(member.first, member.second);
    return options;
}

Json url_target(const QString& url)
{
    return target_record(url);
}

// Looks below the directory that the LUMIVALE_TEST_DATA macro names; the macro must expand to a
// string literal, because it is joined to "/targets/" at compile time.
QByteArray read_data(const char* name)
{
    QFile file(QStringLiteral(LUMIVALE_TEST_DATA "/targets/") + QString::fromLatin1(name));
    // EXPECT rather than ASSERT, since gtest's fatal assertions cannot be used in a function that
    // returns a value. After a failed open the function still returns, and the test goes on with
    // an empty array.
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name;
    return file.readAll();
}

// Runs a fetch for its error message alone. Only Error is caught, so an exception of another type
// leaves this function and fails the calling test; a fetch that succeeds yields the marker "(no
// failure)", which can't be confused with the messages expected here. The stop flag is never set
// and no host limiter is passed.
QString failure_of(const Json& target, const Json& options, const Clock& clock)
{
    StopFlag stop;
    try {
        fetch_document(target, options, stop, nullptr, clock);
    } catch (const Error& error) {
        return error.message();
    }
    return QStringLiteral("(no failure)");
}

// Measures real time on purpose: the tests that use it check how long a fetch truly blocks, which
// a clock that skips waits could not show.
double seconds_since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Sets just the name, mode and expression and leaves the other members as FieldRule initialises
// them. The id is among those, and fetch_fields uses it as the key of each value and error, so
// tests read it back from the rule instead of choosing it.
FieldRule rule(const char* name, const char* mode, const char* expression = "")
{
    FieldRule field;
    field.name = QString::fromUtf8(name);
    field.mode = QString::fromLatin1(mode);
    field.expression = QString::fromUtf8(expression);
    return field;
}

TEST(Fetch, SuccessMetaAndRequestHeaders)
{
    HttpServer server;
    server.on("/page", HttpReply::html("<html><head><title>价格</title></head><body>99</body></html>"));
    SkipClock clock;
    StopFlag stop;
    Json headers = Json::object({{QStringLiteral("user-agent"), QStringLiteral("Tester/2")},
                                 {QStringLiteral("Cookie"), QStringLiteral("session=abc")},
                                 {QStringLiteral("PRAGMA"), QString()}});
    const FetchedDocument fetched =
        fetch_document(url_target(server.url(QStringLiteral("/page?q=1"))),
                       options_with({{QStringLiteral("headers"), headers}}), stop, nullptr, clock);
    EXPECT_EQ(fetched.document.text(), QStringLiteral("<html><head><title>价格</title></head><body>99</body></html>"));
    EXPECT_EQ(fetched.document.content_type(), QStringLiteral("text/html; charset=utf-8"));
    QStringList keys;
    for (const auto& member : fetched.meta.members())
        keys.append(member.first);
    EXPECT_EQ(keys.join(QLatin1Char(',')), QStringLiteral("status,bytes,elapsed,final_url,attempts"));
    EXPECT_EQ(fetched.meta[QStringLiteral("status")], Json(200));
    EXPECT_EQ(fetched.meta[QStringLiteral("bytes")], Json(fetched.document.content().size()));
    EXPECT_EQ(fetched.meta[QStringLiteral("final_url")].as_string(), server.url(QStringLiteral("/page?q=1")));
    EXPECT_EQ(fetched.meta[QStringLiteral("attempts")], Json(1));
    const double elapsed = fetched.meta[QStringLiteral("elapsed")].as_double();
    EXPECT_GE(elapsed, 0.0);
    EXPECT_DOUBLE_EQ(elapsed, std::round(elapsed * 1000) / 1000);

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    const test::HttpRequest& request = requests[0];
    EXPECT_EQ(request.method, QByteArray("GET"));
    EXPECT_EQ(request.header("User-Agent"), QByteArray("Tester/2"));
    EXPECT_EQ(request.header("Accept"), QByteArray("text/html,application/json,text/plain,*/*;q=0.8"));
    EXPECT_EQ(request.header("Cache-Control"), QByteArray("no-cache"));
    EXPECT_TRUE(request.has_header("Pragma"));
    EXPECT_EQ(request.header("Pragma"), QByteArray());
    EXPECT_EQ(request.header("Cookie"), QByteArray("session=abc"));
    const QByteArray encodings = request.header("Accept-Encoding");
    for (const char* coding : {"gzip", "deflate", "br"})
        EXPECT_TRUE(encodings.contains(coding)) << encodings.constData();
    int user_agents = 0;
    for (const auto& header : request.headers)
        user_agents += header.first.compare("user-agent", Qt::CaseInsensitive) == 0;
    EXPECT_EQ(user_agents, 1);
}

TEST(Fetch, DefaultUserAgentAndHeaderInjectionRefused)
{
    HttpServer server;
    server.on("/", HttpReply::html("ok"));
    SkipClock clock;
    StopFlag stop;
    fetch_document(url_target(server.url(QStringLiteral("/"))), options_with(), stop, nullptr, clock);
    // This first request sets the baseline of 1 that the refused fetches below must leave
    // unchanged.
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(QString::fromUtf8(server.requests()[0].header("User-Agent")),
              DEFAULT_OPTIONS()[QStringLiteral("user_agent")].as_string());

    // Sent as written, this one value would end its own line and begin a second header,
    // X-Smuggled. The error is expected to name the header at fault, X-A.
    const Json bad = Json::object({{QStringLiteral("X-A"), QStringLiteral("1\r\nX-Smuggled: 2")}});
    EXPECT_TRUE(
        failure_of(url_target(server.url(QStringLiteral("/"))), options_with({{QStringLiteral("headers"), bad}}), clock)
            .startsWith(QStringLiteral("请求头“X-A”无效")));
    // The browser identification goes out as a header line of its own: a line break would add
    // lines, a NUL would cut it short. Neither request is sent.
    for (const QString& agent :
         {QStringLiteral("Probe/1\r\nX-Smuggled: 2"), QStringLiteral("Probe/1\nX: 2"), QStringLiteral("Probe/1\rX"),
          QString(QStringLiteral("Probe/1") + QChar(0) + QStringLiteral("cut"))}) {
        SCOPED_TRACE(agent.toStdString());
        EXPECT_EQ(failure_of(url_target(server.url(QStringLiteral("/"))),
                             options_with({{QStringLiteral("user_agent"), agent}}), clock),
                  QStringLiteral("浏览器标识无效：不能包含换行或空字符"));
    }
    // Still the single request from the start of the test, which shows that the bad values were
    // turned down before anything was sent rather than after a failed exchange.
    EXPECT_EQ(server.requests().size(), 1u);
    // A tab is allowed inside a header value and goes out as written.
    fetch_document(url_target(server.url(QStringLiteral("/"))),
                   options_with({{QStringLiteral("user_agent"), QStringLiteral("Probe/1\tok")}}), stop, nullptr, clock);
    ASSERT_EQ(server.requests().size(), 2u);
    EXPECT_EQ(server.requests()[1].header("User-Agent"), QByteArray("Probe/1\tok"));
}

TEST(Fetch, CompressedBodiesAndRedirects)
{
    // The stored page.html.br must decode to exactly these bytes, final newline included, because
    // the loop compares the content of all paths with this one array. A change to this text needs
    // a newly compressed data file as well.
    const QByteArray page = "<html><head><title>压缩页面</title></head><body><p>价格：99</p></body></html>\n";
    HttpServer server;
    server.on("/gzip", HttpReply::html(test::gzip_encode(page)).header("Content-Encoding", "gzip"));
    server.on("/deflate", HttpReply::html(test::deflate_encode(page)).header("Content-Encoding", "deflate"));
    server.on("/br", HttpReply::html(read_data("page.html.br")).header("Content-Encoding", "br"));
    // Two redirects in a row with different status codes, both with a relative Location: /a leads
    // to /b and /b to /gzip, so this path tests following redirects and decoding together.
    server.on("/a", HttpReply::status_only(301, "Moved Permanently").header("Location", "/b"));
    server.on("/b", HttpReply::status_only(307, "Temporary Redirect").header("Location", "/gzip"));
    SkipClock clock;
    StopFlag stop;
    for (const char* path : {"/gzip", "/deflate", "/br", "/a"}) {
        SCOPED_TRACE(path);
        const FetchedDocument fetched =
            fetch_document(url_target(server.url(QString::fromLatin1(path))), options_with(), stop, nullptr, clock);
        EXPECT_EQ(fetched.document.content(), page);
        // The count is the size after decoding; the compressed body that crossed the connection
        // has another length.
        EXPECT_EQ(fetched.meta[QStringLiteral("bytes")], Json(page.size()));
        EXPECT_EQ(fetched.document.extract(rule("t", "title")), QStringLiteral("压缩页面"));
    }
    const FetchedDocument redirected =
        fetch_document(url_target(server.url(QStringLiteral("/a"))), options_with(), stop, nullptr, clock);
    // final_url names the address that answered in the end, not the one asked for, and the status
    // is that of the last reply, not the 301 or 307 on the way.
    EXPECT_EQ(redirected.meta[QStringLiteral("final_url")].as_string(), server.url(QStringLiteral("/gzip")));
    EXPECT_EQ(redirected.meta[QStringLiteral("status")], Json(200));
}

TEST(Fetch, FailureTable)
{
    HttpServer server;
    server.on("/304", HttpReply::status_only(304, "Not Modified"));
    server.on("/404", HttpReply::status_only(404, "Nothing Here 没有"));
    server.on("/302-nowhere", HttpReply::status_only(302, "Found"));
    // Announces 1048577 bytes, one more than the 1 MB limit of 1048576, yet sends just "abc". The
    // size error therefore has to come from the announced length, as the body never gets near the
    // limit.
    HttpReply claims_big;
    claims_big.raw = "HTTP/1.1 200 OK\r\nContent-Length: 1048577\r\nConnection: close\r\n\r\nabc";
    server.on("/claims-big", claims_big);
    // Two megabytes of one repeated letter compress to very little, so the body passes a check on
    // the received size and has to be stopped while it is being decoded. The br file plays the
    // same part for the other coding.
    server.on("/gzip-bomb",
              HttpReply::html(test::gzip_encode(QByteArray(2 * 1048576, 'a'))).header("Content-Encoding", "gzip"));
    server.on("/br-bomb", HttpReply::html(read_data("bomb-3mib.br")).header("Content-Encoding", "br"));
    // Exactly 1048576 bytes, the largest body that must still be accepted; it is fetched after the
    // table, since it is no failure.
    server.on("/exactly-limit", HttpReply::html(QByteArray(1048576, 'a')));
    server.on("/503", HttpReply::status_only(503, "Service Unavailable"));
    HttpReply reset;
    reset.reset = true;
    server.on("/reset", reset);
    server.on("/loop", HttpReply::status_only(302, "Found").header("Location", "/loop"));
    HttpReply garbage;
    garbage.raw = "this is not http\r\n\r\n";
    server.on("/garbage", garbage);
    server.on("/bad-gzip", HttpReply::html("definitely not gzip").header("Content-Encoding", "gzip"));

    // Nothing is expected to listen on this port, so the connection itself fails and no server of
    // the test sees a request.
    const QString refused = QStringLiteral("http://127.0.0.1:1/");
    // The rows fall into two groups. Failures that a repeat would not cure, such as 404 or an
    // oversized body, report their bare message after one request even though two retries are
    // allowed. Those that may pass are repeated until the retries run out, and their message
    // starts with the number of attempts, which is retries plus one: for /503, 2 retries give 3
    // attempts and 3 requests.
    struct Case
    {
        const char* name;
        QString url;
        int retries;
        QString message; // exact, or a prefix when `prefix`
        bool prefix;
        int requests; // to the path of `url`
    } cases[] = {
        {"304", server.url(QStringLiteral("/304")), 2,
         QStringLiteral("服务器返回 304 且没有正文，请移除 If-None-Match / If-Modified-Since 请求头"), false, 1},
        {"404 with its own reason", server.url(QStringLiteral("/404")), 2, QStringLiteral("HTTP 404 Nothing Here 没有"),
         false, 1},
        {"redirect status without a location", server.url(QStringLiteral("/302-nowhere")), 2,
         QStringLiteral("HTTP 302 Found"), false, 1},
        {"content length over the limit", server.url(QStringLiteral("/claims-big")), 2,
         QStringLiteral("响应超过 1 MB 限制"), false, 1},
        {"gzip decoding past the limit", server.url(QStringLiteral("/gzip-bomb")), 2,
         QStringLiteral("解压后的响应超过 1 MB 限制"), false, 1},
        {"br decoding past the limit", server.url(QStringLiteral("/br-bomb")), 2,
         QStringLiteral("解压后的响应超过 1 MB 限制"), false, 1},
        {"transient status on every attempt", server.url(QStringLiteral("/503")), 2,
         QStringLiteral("请求失败，已尝试 3 次：HTTP 503 Service Unavailable（%1）")
             .arg(server.url(QStringLiteral("/503"))),
         false, 3},
        {"connection reset", server.url(QStringLiteral("/reset")), 1, QStringLiteral("请求失败，已尝试 2 次："), true,
         2},
        {"redirect loop", server.url(QStringLiteral("/loop")), 0,
         QStringLiteral("请求失败，已尝试 1 次：重定向次数超过 30 次："), true, 31},
        {"malformed response", server.url(QStringLiteral("/garbage")), 0, QStringLiteral("请求失败，已尝试 1 次："),
         true, 1},
        {"broken compressed body", server.url(QStringLiteral("/bad-gzip")), 0,
         QStringLiteral("请求失败，已尝试 1 次：解压响应失败："), true, 1},
        {"connection refused", refused, 0, QStringLiteral("请求失败，已尝试 1 次：无法连接服务器："), true, 0},
    };
    SkipClock clock;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray path = QUrl(c.url).path().toUtf8();
        // The server's counter keeps running for its whole life, so the row is judged by the
        // difference. The redirect loop, for example, adds 31: the first request and the 30
        // redirects that may be followed.
        const int before = server.count(path);
        const QString message =
            failure_of(url_target(c.url),
                       options_with({{QStringLiteral("retries"), c.retries}, {QStringLiteral("max_mb"), 1}}), clock);
        // Rows marked as prefix end in further detail that this table does not fix, so just the
        // part written by the fetch code is compared.
        if (c.prefix)
            EXPECT_TRUE(message.startsWith(c.message)) << message.toStdString();
        else
            EXPECT_EQ(message, c.message);
        // The refused address belongs to no server here, so counting requests to its path on this
        // one would prove nothing.
        if (c.url != refused) {
            EXPECT_EQ(server.count(path) - before, c.requests);
        }
    }

    StopFlag stop;
    const FetchedDocument exact = fetch_document(url_target(server.url(QStringLiteral("/exactly-limit"))),
                                                 options_with({{QStringLiteral("max_mb"), 1}}), stop, nullptr, clock);
    // The limit is inclusive: a body of exactly 1 MB is kept whole, while one more byte is
    // refused.
    EXPECT_EQ(exact.meta[QStringLiteral("bytes")], Json(1048576));
}

// A compressed stream that stops early is a decoding failure, retried, even when the framing looks
// whole: a Content-Length that matches the cut body, or a body that ends when the server closes.
TEST(Fetch, CutCompressedBodiesAreRetriedFailures)
{
    // The page has to stay well above 30 bytes once compressed, or the cut below would leave
    // nothing to start decoding. The prices vary for that reason: i * 7919 % 1000 runs 0, 919,
    // 838, 757 and does not repeat within 200 steps.
    QByteArray page = "<html><head><title>压缩页面</title></head><body>";
    for (int i = 0; i < 200; ++i)
        page += "<p>价格：" + QByteArray::number(i * 7919 % 1000) + "</p>";
    page += "</body></html>";
    // Thirty bytes reach past gzip's 8-byte trailer into the compressed data itself, so the end of
    // the stream is missing and not merely its checksum.
    const auto cut = [](const QByteArray& body) { return body.left(body.size() - 30); };
    const struct
    {
        const char* coding;
        QByteArray body;
    } codings[] = {
        {"gzip", cut(test::gzip_encode(page))},
        {"deflate", cut(test::deflate_encode(page))},
        {"br", cut(read_data("page.html.br"))},
    };
    HttpServer server;
    SkipClock clock;
    for (const auto& coding : codings) {
        for (const bool with_length : {true, false}) {
            SCOPED_TRACE(std::string(coding.coding) + (with_length ? " with length" : " until close"));
            // Each combination gets a path of its own, so the count at the end of the loop starts
            // from zero and can be compared directly.
            const QByteArray path = QByteArray("/cut-") + coding.coding + (with_length ? "-length" : "-close");
            HttpReply reply = HttpReply::html(coding.body).header("Content-Encoding", coding.coding);
            // With a length, the header matches the shortened body and the transfer looks
            // complete; without one, the closed connection marks the end. In both cases the
            // decoder alone can notice that something is missing.
            reply.content_length = with_length;
            server.on(path, reply);
            const QString message = failure_of(url_target(server.url(QString::fromLatin1(path))),
                                               options_with({{QStringLiteral("retries"), 1}}), clock);
            EXPECT_TRUE(message.startsWith(QStringLiteral("请求失败，已尝试 2 次：解压响应失败：")))
                << message.toStdString();
            // One retry makes two requests, which shows that the cut body was fetched again and
            // not reported at once.
            EXPECT_EQ(server.count(path), 2);
        }
    }
}

// A clock that fails on its n-th reading: readings are taken inside libcurl's callbacks too, and
// a failure there must come out of the fetch, never unwind through libcurl.
class FailingClock final : public Clock
{
public:
    explicit FailingClock(int fail_at) : fail_at_(fail_at) {}
    double now() const override
    {
        if (++readings_ == fail_at_)
            throw std::runtime_error("clock failed");
        return steady_clock().now();
    }
    double wall() const override { return steady_clock().wall(); }
    bool wait(double, const StopFlag* stop) const override { return stop && stop->is_set(); }
    bool wait(double, Wakeup& wakeup) const override { return wakeup.take(0); }

private:
    int fail_at_;
    // Mutable because now() is const in the Clock interface, yet each reading has to be counted.
    mutable int readings_ = 0;
};

// Walks one clock failure through all the readings of a fetch. If a fetch took 12 readings, the
// rounds 1 to 12 would throw and round 13 would succeed and leave the loop. The connection is kept
// open so that each round also meets the state that the failed one left behind.
TEST(Fetch, FailureInsideACallbackEndsTheFetch)
{
    HttpServer server;
    server.keep_alive(true);
    server.on("/gzip", HttpReply::html(test::gzip_encode(QByteArray(100000, 'x'))).header("Content-Encoding", "gzip"));
    const Json target = url_target(server.url(QStringLiteral("/gzip")));
    StopFlag stop;
    // Fail at every reading in turn, until a fetch takes fewer readings than that and succeeds.
    int failures = 0;
    for (int fail_at = 1; fail_at < 1000; ++fail_at) {
        SCOPED_TRACE(fail_at);
        FailingClock clock(fail_at);
        try {
            EXPECT_EQ(fetch_document(target, options_with(), stop, nullptr, clock).document.content().size(), 100000);
            break;
        } catch (const std::runtime_error& error) {
            // The original exception type and text must arrive here. An Error made from it, or a
            // plain transfer failure, would not be caught by this handler with the same text.
            EXPECT_STREQ(error.what(), "clock failed");
            ++failures;
        }
        // The thread's handle serves the next fetch as if nothing happened.
        SkipClock good;
        // Runs on the same thread straight after the failure, so a transfer, callback or decoder
        // state left over from the broken fetch would show up as a wrong size or an exception.
        EXPECT_EQ(fetch_document(target, options_with(), stop, nullptr, good).document.content().size(), 100000);
    }
    // Keeps the test from passing without having tested much: if the clock were read just once or
    // twice, the loop would end early and the callbacks would hardly be covered.
    EXPECT_GT(failures, 3);
}

TEST(Fetch, TimeLimitsOfAnAttempt)
{
    HttpServer server;
    HttpReply stall = HttpReply::html(QByteArray(1000, 'x'));
    stall.stall_after = 100;
    server.on("/stall", stall);
    HttpReply drip = HttpReply::html(QByteArray(100, 'x'));
    drip.drip_bytes = 5;
    drip.drip_interval = 0.25;
    server.on("/drip", drip);
    HttpReply silent = HttpReply::html("late");
    silent.delay = 3;
    server.on("/silent", silent);

    struct Case
    {
        const char* name;
        const char* path;
        QString message;
    } cases[] = {
        {"stall in the middle of the body", "/stall",
         QStringLiteral("请求失败，已尝试 1 次：读取超时：1 秒内没有收到服务器的数据")},
        {"slow drip past the attempt's limit", "/drip", QStringLiteral("请求失败，已尝试 1 次：请求总时长超过限制")},
        {"no answer within the attempt's limit", "/silent",
         QStringLiteral("请求失败，已尝试 1 次：请求总时长超过限制：1 秒内服务器没有开始返回数据")},
    };
    SkipClock clock;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(failure_of(url_target(server.url(QString::fromLatin1(c.path))),
                             options_with({{QStringLiteral("retries"), 0}, {QStringLiteral("timeout"), 1}}), clock),
                  c.message);
        EXPECT_LT(seconds_since(start), 2.5);
    }
}

TEST(Fetch, BackOffSequences)
{
    const HttpReply ok = HttpReply::html("done");
    const HttpReply unavailable = HttpReply::status_only(503, "Service Unavailable");
    // Takes the reply by value, so adding the header changes a copy and the shared 503 reply stays
    // without one for the other rows.
    auto with_retry_after = [](HttpReply reply, const QByteArray& value) { return reply.header("Retry-After", value); };
    HttpReply reset;
    reset.reset = true;

    // Each row lists the replies in the order of the requests and the waits expected between them.
    // Without Retry-After the wait doubles from 1 second with each attempt; a number of seconds
    // replaces it, up to 30, so 120 becomes 30. The doubling follows the attempt, not the last
    // wait: after a 429 asking for 3 seconds, a plain 503 on the second attempt waits 2, not 1.
    struct Case
    {
        const char* name;
        std::vector<HttpReply> replies;
        int retries;
        std::vector<double> waits;
    } cases[] = {
        {"503 without Retry-After", {unavailable, unavailable, unavailable, ok}, 3, {1, 2, 4}},
        {"Retry-After beyond the cap", {with_retry_after(unavailable, "120"), ok}, 2, {30}},
        {"Retry-After remembered across connection failures",
         {with_retry_after(unavailable, "7"), reset, reset, ok},
         3,
         {7, 7, 7}},
        {"Retry-After as a date counts as none",
         {with_retry_after(unavailable, "Fri, 31 Dec 1999 23:59:59 GMT"), ok},
         2,
         {1}},
        {"a later status without Retry-After forgets it",
         {with_retry_after(HttpReply::status_only(429, "Too Many Requests"), "3"), unavailable, ok},
         2,
         {3, 2}},
        {"five retries", {unavailable, unavailable, unavailable, unavailable, unavailable, ok}, 5, {1, 2, 4, 8, 16}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new server for each row, so that its sequence starts at the first reply and its
        // request count at zero.
        HttpServer server;
        server.sequence("/flaky", c.replies);
        SkipClock clock;
        StopFlag stop;
        const FetchedDocument fetched =
            fetch_document(url_target(server.url(QStringLiteral("/flaky"))),
                           options_with({{QStringLiteral("retries"), c.retries}}), stop, nullptr, clock);
        EXPECT_EQ(clock.positive_waits(), c.waits);
        // There is one wait between two attempts, so the attempts are the waits plus one: {1, 2,
        // 4} means four.
        EXPECT_EQ(fetched.meta[QStringLiteral("attempts")], Json(static_cast<int>(c.waits.size()) + 1));
        double total = 0;
        for (double wait : c.waits)
            total += wait;
        // The reported time has to include the back-off, even though this clock skips it; the row
        // with five retries must report at least 1 + 2 + 4 + 8 + 16 = 31 seconds.
        EXPECT_GE(fetched.meta[QStringLiteral("elapsed")].as_double(), total);
        EXPECT_EQ(server.count("/flaky"), static_cast<int>(c.replies.size()));
    }
}

TEST(Fetch, CookiesLiveForOneFetchOnly)
{
    HttpServer server;
    // The cookie arrives with a failed attempt, so the retry inside the same fetch is the request
    // that should send it back.
    server.sequence("/login",
                    {HttpReply::status_only(503, "Service Unavailable").header("Set-Cookie", "token=t1; Path=/"),
                     HttpReply::html("in")});
    SkipClock clock;
    StopFlag stop;
    const Json target = url_target(server.url(QStringLiteral("/login")));
    fetch_document(target, options_with(), stop, nullptr, clock);
    fetch_document(target, options_with(), stop, nullptr, clock);
    const auto requests = server.requests();
    // Three requests come from two fetches: the failed attempt and its retry, then the single
    // request of the second fetch. The cookie may appear on the second request alone; on the third
    // it would have leaked from one fetch into the next.
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].header("Cookie"), QByteArray());
    EXPECT_EQ(requests[1].header("Cookie"), QByteArray("token=t1"));
    EXPECT_EQ(requests[2].header("Cookie"), QByteArray());
}

// Each fetch thread keeps its connections from one fetch to the next, but nothing of a target's
// own (headers, cookies, proxy) reaches the next target.
TEST(Fetch, ConnectionsKeptPerThreadNotTargetSettings)
{
    HttpServer server;
    server.keep_alive(true);
    server.on("/page", HttpReply::html("page"));
    server.on("/login", HttpReply::html("in").header("Set-Cookie", "token=t1; Path=/"));
    SkipClock clock;
    StopFlag stop;
    constexpr int THREADS = 3;
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) {
        // The threads share the stop flag, the clock and the server by reference, so they have to
        // be joined before any of these goes out of scope and before the counts below are read.
        threads.emplace_back([&] {
            for (int i = 0; i < 10; ++i)
                fetch_document(url_target(server.url(QStringLiteral("/page?n=%1").arg(i))), options_with(), stop,
                               nullptr, clock);
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(server.count("/page"), THREADS * 10);
    // Thirty requests over at most three connections: each thread may open one and has to use it
    // again for its other nine fetches.
    EXPECT_LE(server.connections(), THREADS);

    // One thread, one after the other: a target with its own header and a cookie, then a plain one.
    const int connections = server.connections();
    // A new thread has no connection kept from before, so the two fetches in it should add exactly
    // one. That the second reuses the first one's connection is what makes the check for left-over
    // headers and cookies meaningful.
    std::thread([&] {
        const Json secret = options_with(
            {{QStringLiteral("headers"), Json::object({{QStringLiteral("X-Token"), QStringLiteral("s3cret")}})}});
        fetch_document(url_target(server.url(QStringLiteral("/login"))), secret, stop, nullptr, clock);
        fetch_document(url_target(server.url(QStringLiteral("/page?after"))), options_with(), stop, nullptr, clock);
    }).join();
    const auto requests = server.requests();
    ASSERT_GE(requests.size(), 2u);
    // All earlier threads have been joined, so the last two recorded requests are the two made
    // just above, in that order.
    const test::HttpRequest& login = requests[requests.size() - 2];
    const test::HttpRequest& after = requests.back();
    EXPECT_EQ(login.header("X-Token"), QByteArray("s3cret"));
    EXPECT_FALSE(after.has_header("X-Token"));
    EXPECT_FALSE(after.has_header("Cookie"));
    EXPECT_EQ(server.connections() - connections, 1);
}

TEST(Fetch, Proxies)
{
    // The "proxy" is a loopback server that answers for an address nobody resolves.
    HttpServer proxy;
    // Registered under the full address because an HTTP proxy receives the complete URL in the
    // request line, not just the path. The .invalid domain is reserved and never resolves, so this
    // text can only arrive through the proxy.
    proxy.on("http://shop.invalid/item", HttpReply::html("via proxy"));
    HttpServer direct;
    direct.on("/item", HttpReply::html("direct"));
    const Json far_target = url_target(QStringLiteral("http://shop.invalid/item"));
    const Json near_target = url_target(direct.url(QStringLiteral("/item")));
    const QByteArray proxy_address = "http://127.0.0.1:" + QByteArray::number(proxy.port());
    SkipClock clock;
    StopFlag stop;

    {
        // An explicit proxy serves every address, whatever the environment excludes.
        test::ScopedEnv no_proxy("no_proxy", QByteArray("*"));
        // The system proxy is switched on as well, to show that the explicit proxy wins even when
        // the environment is consulted and excludes all hosts.
        const Json options = options_with({{QStringLiteral("proxy"), QString::fromLatin1(proxy_address)},
                                           {QStringLiteral("use_system_proxy"), true}});
        EXPECT_EQ(fetch_document(far_target, options, stop, nullptr, clock).document.text(),
                  QStringLiteral("via proxy"));
    }
    {
        test::ScopedEnv http_proxy("http_proxy", proxy_address);
        // Both spellings are cleared, since an exclusion list from the machine running the tests
        // could otherwise keep the request away from the proxy.
        test::ScopedEnv no_proxy("no_proxy", std::nullopt);
        test::ScopedEnv upper_no_proxy("NO_PROXY", std::nullopt);
        EXPECT_EQ(
            fetch_document(far_target, options_with({{QStringLiteral("use_system_proxy"), true}}), stop, nullptr, clock)
                .document.text(),
            QStringLiteral("via proxy"));
        // http_proxy is still set at this point; the default test options turn the system proxy
        // off, so the variable must have no effect.
        EXPECT_EQ(fetch_document(near_target, options_with(), stop, nullptr, clock).document.text(),
                  QStringLiteral("direct"));
    }
    // Two fetches through the proxy, one direct. A near request sent to the proxy by mistake would
    // shift both totals.
    EXPECT_EQ(proxy.requests().size(), 2u);
    EXPECT_EQ(direct.requests().size(), 1u);
}

TEST(Fetch, LocalFiles)
{
    test::TempDir dir;
    auto write = [&](const QString& name, const QByteArray& bytes) {
        QFile file(dir.file(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return dir.file(name);
    };
    const QString exact = write(QStringLiteral("exact.html"), QByteArray(1048576, 'a'));
    const QString over = write(QStringLiteral("over.html"), QByteArray(1048577, 'a'));
    const QString data = write(QStringLiteral("data.JSON"), R"({"price": 12})");
    SkipClock clock;
    StopFlag stop;
    const Json options = options_with({{QStringLiteral("max_mb"), 1}});

    const FetchedDocument read = fetch_document(target_record(exact), options, stop, nullptr, clock);
    QStringList keys;
    for (const auto& member : read.meta.members())
        keys.append(member.first);
    EXPECT_EQ(keys.join(QLatin1Char(',')), QStringLiteral("status,bytes,elapsed,final_url"));
    EXPECT_EQ(read.meta[QStringLiteral("status")].as_string(), QStringLiteral("本地文件"));
    EXPECT_EQ(read.meta[QStringLiteral("bytes")], Json(1048576));
    EXPECT_EQ(read.meta[QStringLiteral("final_url")], target_record(exact)[QStringLiteral("locator")]);
    EXPECT_EQ(read.document.content_type(), QStringLiteral("text/html"));

    EXPECT_EQ(failure_of(target_record(over), options, clock), QStringLiteral("文件超过 1 MB 限制，请调整高级设置"));

    const FetchedDocument json = fetch_document(target_record(data), options, stop, nullptr, clock);
    EXPECT_EQ(json.document.content_type(), QStringLiteral("application/json"));
    EXPECT_EQ(json.document.extract(rule("p", "json", "price")), QStringLiteral("12"));

    const Json gone = target_record(data);
    QFile::remove(data);
    EXPECT_TRUE(failure_of(gone, options, clock).startsWith(QStringLiteral("无法读取文件：")));

    // An explicit encoding that cannot decode the bytes fails the fetch.
    const QString latin = write(QStringLiteral("latin.html"), "caf\xE9");
    EXPECT_NE(
        failure_of(target_record(latin), options_with({{QStringLiteral("encoding"), QStringLiteral("utf-8")}}), clock),
        QStringLiteral("(no failure)"));
}

TEST(FetchFields, ResultShapes)
{
    HttpServer server;
    server.on("/page", HttpReply::html("<html><head><title>商品</title></head><body><p class=p>99</p></body></html>"));
    server.on("/gone", HttpReply::status_only(404, "Not Found"));
    const std::vector<FieldRule> fields = {rule("title", "title"), rule("missing", "css", ".nothing"),
                                           rule("json", "json", "price"), rule("price", "css", "p.p")};
    SkipClock clock;
    StopFlag stop;
    HostLimiter limiter(0, clock);
    const FetchOptions options = read_fetch_options(options_with());

    const Json target = url_target(server.url(QStringLiteral("/page")));
    const FetchResult success = fetch_fields(target, fields, options, stop, &limiter, clock);
    EXPECT_EQ(success.target, target);
    const Fetched* fetched = success.fetched();
    ASSERT_NE(fetched, nullptr);
    // Every field in the order given: a value, an absent value, or the failure of its extraction.
    ASSERT_EQ(fetched->fields.size(), fields.size());
    for (std::size_t i = 0; i < fields.size(); ++i)
        EXPECT_EQ(fetched->fields[i].id, fields[i].id);
    EXPECT_EQ(fetched->fields[0].value, std::optional<QString>(QStringLiteral("商品")));
    EXPECT_FALSE(fetched->fields[1].failed());
    EXPECT_EQ(fetched->fields[1].value, std::nullopt);
    ASSERT_TRUE(fetched->fields[2].failed());
    EXPECT_TRUE(fetched->fields[2].failure->startsWith(QStringLiteral("JSON")));
    EXPECT_EQ(fetched->fields[3].value, std::optional<QString>(QStringLiteral("99")));
    EXPECT_EQ(fetched->value_count(), 3);
    EXPECT_EQ(fetched->meta[QStringLiteral("status")], Json(200));

    const Json gone = url_target(server.url(QStringLiteral("/gone")));
    const FetchResult failed = fetch_fields(gone, fields, options, stop, &limiter, clock);
    EXPECT_EQ(failed.target, gone);
    ASSERT_NE(failed.failed(), nullptr);
    EXPECT_EQ(failed.failed()->message, QStringLiteral("HTTP 404 Not Found"));

    StopFlag stopped;
    stopped.set();
    const int before = static_cast<int>(server.requests().size());
    const FetchResult cancelled = fetch_fields(target, fields, options, stopped, &limiter, clock);
    EXPECT_EQ(cancelled.target, target);
    EXPECT_TRUE(cancelled.stopped());
    EXPECT_EQ(static_cast<int>(server.requests().size()), before);
}

TEST(FetchFields, SpacingOnOneHostAgainstTwoHosts)
{
    HttpServer first;
    HttpServer second;
    first.on("/a", HttpReply::html("a"));
    first.on("/b", HttpReply::html("b"));
    second.on("/c", HttpReply::html("c"));
    const std::vector<FieldRule> fields = {rule("text", "text")};
    const FetchOptions options = read_fetch_options(options_with());
    StopFlag stop;
    {
        SkipClock clock;
        HostLimiter limiter(1, clock);
        fetch_fields(url_target(first.url(QStringLiteral("/a"))), fields, options, stop, &limiter, clock);
        const FetchResult b =
            fetch_fields(url_target(first.url(QStringLiteral("/b"))), fields, options, stop, &limiter, clock);
        ASSERT_EQ(clock.positive_waits().size(), 1u);
        EXPECT_GT(clock.positive_waits()[0], 0.5);
        ASSERT_NE(b.fetched(), nullptr);
        EXPECT_GE(b.fetched()->meta[QStringLiteral("elapsed")].as_double(), clock.positive_waits()[0] - 0.001);
    }
    {
        SkipClock clock;
        HostLimiter limiter(1, clock);
        fetch_fields(url_target(first.url(QStringLiteral("/a"))), fields, options, stop, &limiter, clock);
        fetch_fields(url_target(second.url(QStringLiteral("/c"))), fields, options, stop, &limiter, clock);
        EXPECT_TRUE(clock.positive_waits().empty());
    }
}

TEST(FetchFields, HostWaitAddsUpOverAttemptsApartFromBackOff)
{
    HttpServer server;
    server.sequence("/item", {HttpReply::status_only(503, "Service Unavailable"), HttpReply::html("ok")});
    const std::vector<FieldRule> fields = {rule("text", "text")};
    const FetchOptions options = read_fetch_options(options_with({{QStringLiteral("retries"), 1}}));
    test::ManualClock clock;
    StopFlag stop;
    HostLimiter limiter(5, clock);
    const Json target = url_target(server.url(QStringLiteral("/item")));
    // Another target of the host has just taken its turn.
    EXPECT_EQ(limiter.wait(target[QStringLiteral("locator")].as_string(), stop), 0.0);
    const FetchResult result = fetch_fields(target, fields, options, stop, &limiter, clock);
    ASSERT_NE(result.fetched(), nullptr);
    const Fetched& fetched = *result.fetched();
    EXPECT_EQ(fetched.meta[QStringLiteral("attempts")], Json(2));
    // 5 s for the first attempt's turn, 1 s of back-off, then the 4 s left of the next turn.
    EXPECT_EQ(fetched.meta[QStringLiteral("elapsed")], Json(10.0));
    EXPECT_EQ(fetched.host_wait, 9.0);
    // The meta record keeps its keys: the wait is not stored with events.
    EXPECT_EQ(fetched.meta.members().size(), 5u);
}

// Sets the flag from another thread after a short while.
class DelayedStop
{
public:
    // Keeps a reference to the flag, which must therefore outlive this object. The delay gives the
    // fetch time to reach the wait that is being tested before the flag is set.
    explicit DelayedStop(StopFlag& stop)
        : thread_([&stop] {
              std::this_thread::sleep_for(std::chrono::milliseconds(200));
              stop.set();
          })
    {
    }
    // Joining here means that the flag is certainly set, and no longer touched by the thread, once
    // the enclosing block ends.
    ~DelayedStop() { thread_.join(); }

private:
    std::thread thread_;
};

TEST(FetchFields, StopEndsEveryWaitAtOnce)
{
    HttpServer server;
    server.on("/busy", HttpReply::status_only(503, "Service Unavailable").header("Retry-After", "30"));
    HttpReply stall = HttpReply::html(QByteArray(1000, 'x'));
    stall.stall_after = 10;
    server.on("/stall", stall);
    HttpReply silent = HttpReply::html("late");
    silent.delay = 30;
    server.on("/silent", silent);
    server.on("/fine", HttpReply::html("fine"));
    const std::vector<FieldRule> fields = {rule("text", "text")};
    const FetchOptions options =
        read_fetch_options(options_with({{QStringLiteral("timeout"), 60}, {QStringLiteral("retries"), 5}}));

    struct Case
    {
        const char* name;
        const char* path;
        double gap; // a slot for the host is taken first, so the fetch has to wait this long
    } cases[] = {
        {"back-off", "/busy", 0},
        {"host spacing", "/fine", 60},
        {"stalled body", "/stall", 0},
        {"waiting for the answer", "/silent", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StopFlag stop;
        HostLimiter limiter(c.gap);
        const Json target = url_target(server.url(QString::fromLatin1(c.path)));
        limiter.wait(target[QStringLiteral("locator")].as_string(), stop);
        const auto start = std::chrono::steady_clock::now();
        FetchResult result;
        {
            DelayedStop later(stop);
            result = fetch_fields(target, fields, options, stop, &limiter);
        }
        EXPECT_EQ(result.target, target);
        EXPECT_TRUE(result.stopped());
        EXPECT_LT(seconds_since(start), 1.5);
    }
}

} // namespace
} // namespace lumivale
