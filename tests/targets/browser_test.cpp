#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <thread>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>

#include "app/error.h"
#include "app/json.h"
#include "app/stop_flag.h"
#include "extract/compiled_rule.h"
#include "extract/task_config.h"
#include "support/browser_support.h"
#include "support/http_server.h"
#include "support/qt_print.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "targets/browser.h"
#include "targets/browser_finder.h"
#include "targets/fetch_options.h"
#include "targets/host_limiter.h"
#include "targets/target_record.h"

#ifndef Q_OS_WIN
#include <unistd.h>
#endif

namespace lumivale {
namespace {

using test::HttpReply;
using test::HttpRequest;
using test::HttpServer;

Json options_with(std::initializer_list<Json::Member> overrides = {})
{
    Json options = DEFAULT_OPTIONS();
    options.insert(option_key::USE_SYSTEM_PROXY, false);
    for (const Json::Member& member : overrides)
        options.insert(member.first, member.second);
    return options;
}

CompiledRule rule(const char* mode, const char* expression = "", const char* attribute = "")
{
    FieldRule field;
    field.name = QString::fromUtf8(mode);
    field.mode = QString::fromUtf8(mode);
    field.expression = QString::fromUtf8(expression);
    field.attribute = QString::fromUtf8(attribute);
    return compile_rule(field);
}

double seconds_since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

class BrowserTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        QString why;
        program_ = test::test_browser(&why);
        if (program_.isEmpty())
            GTEST_SKIP() << why.toStdString();
    }

    BrowserSettings settings(int tabs = 4, double wait = 10) const
    {
        BrowserSettings result;
        result.program = program_;
        result.profile = profile_.file(QStringLiteral("浏览器资料"));
        result.tabs = tabs;
        result.wait = wait;
        result.use_system_proxy = false;
        return result;
    }

    FetchedDocument load(Browser& browser, const QString& url, const std::vector<CompiledRule>& fields,
                         const Json& options = options_with())
    {
        StopFlag stop;
        return browser.load(target_record(url), read_fetch_options(options), fields, stop);
    }

    QString failure(Browser& browser, const QString& url, const Json& options = options_with(),
                    const std::vector<CompiledRule>& fields = {})
    {
        try {
            load(browser, url, fields, options);
        } catch (const Error& error) {
            return error.message();
        }
        return QStringLiteral("(no failure)");
    }

    QString program_;
    test::TempDir profile_;
    HttpServer server_;
};

// A page whose price arrives by fetch() some time after it loaded.
const QByteArray PRICE_PAGE = R"(<!DOCTYPE html><html><head><title>商品</title></head><body>
<span id="price"></span>
<script>setTimeout(() => fetch('/api').then(r => r.json()).then(d => {
  document.getElementById('price').textContent = d.price; }), 150);</script>
</body></html>)";

TEST_F(BrowserTest, PriceBuiltByScriptIsReadAfterTheNetworkGoesQuietOrTheSelectorMatches)
{
    server_.on("/shop", HttpReply::html(PRICE_PAGE));
    server_.on("/api", HttpReply::html(R"({"price": "¥99.50"})").header("Content-Type", "application/json"));
    Browser browser(settings());
    struct Case
    {
        const char* name;
        std::vector<CompiledRule> fields;
        const char* field_mode;
    } cases[] = {
        // No css field: taken once the network has been quiet after the load.
        {"quiet", {rule("text")}, "text"},
        // A css field: taken as soon as the selector matches a filled element.
        {"selector", {rule("css", "#price")}, "css"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FetchedDocument fetched = load(browser, server_.url(QStringLiteral("/shop")), c.fields);
        EXPECT_TRUE(fetched.document.text().startsWith(QStringLiteral("<!DOCTYPE html><html>")))
            << fetched.document.text().left(60).toStdString();
        EXPECT_EQ(fetched.document.content_type(), QStringLiteral("text/html; charset=utf-8"));
        EXPECT_EQ(fetched.document.extract(rule("css", "#price")), std::optional<QString>(QStringLiteral("¥99.50")));
        EXPECT_EQ(fetched.document.extract(rule("title")), std::optional<QString>(QStringLiteral("商品")));
        EXPECT_EQ(fetched.meta[QStringLiteral("status")], Json(200));
        EXPECT_EQ(fetched.meta[QStringLiteral("bytes")], Json(int(fetched.document.content().size())));
        EXPECT_EQ(fetched.meta[QStringLiteral("final_url")], Json(server_.url(QStringLiteral("/shop"))));
        EXPECT_EQ(fetched.meta[QStringLiteral("attempts")], Json(1));
    }
    EXPECT_EQ(browser.starts(), 1);
    EXPECT_EQ(server_.count("/api"), 2);
}

// The check's log line shows its own time beside the wait for its host's turn: both come out as a
// plain fetch gives them, the wait part of `elapsed`, to the millisecond.
TEST_F(BrowserTest, WaitForTheHostsTurnIsPartOfElapsedToTheMillisecond)
{
    server_.on("/item", HttpReply::html("<html><body><p id=\"price\">¥9</p></body></html>"));
    Browser browser(settings());
    HostLimiter limiter(1);
    StopFlag stop;
    const QString url = server_.url(QStringLiteral("/item"));
    // Another target of the host has just had its turn.
    limiter.wait(url, stop);
    const FetchedDocument fetched =
        browser.load(target_record(url), read_fetch_options(options_with()), {rule("css", "#price")}, stop, &limiter);
    EXPECT_GT(fetched.host_wait, 0.5);
    EXPECT_EQ(fetched.host_wait, std::round(fetched.host_wait * 1000.0) / 1000.0);
    EXPECT_GT(fetched.meta[QStringLiteral("elapsed")].as_double(), fetched.host_wait);
}

TEST_F(BrowserTest, CookieAndReloadWallIsPassed)
{
    server_.on("/notice", [](const HttpRequest& request) {
        if (request.header("Cookie").contains("wall=passed"))
            return HttpReply::html("<html><head><title>公告 2027-01</title></head><body>正文</body></html>");
        return HttpReply::html("<html><body><script>document.cookie = 'wall=passed; path=/';"
                               "location.reload();</script>请开启JavaScript并刷新该页</body></html>");
    });
    // One tab, whose last page is still busy: its events must not be taken for the wall's.
    server_.on("/busy", HttpReply::html("<html><title>忙</title><script>setInterval(() => fetch('/tick'), 30);"
                                        "setTimeout(() => location.reload(), 400);</script></html>"));
    server_.on("/tick", HttpReply::html("1"));
    Browser browser(settings(1, 1));
    load(browser, server_.url(QStringLiteral("/busy")), {rule("title")});
    FetchedDocument fetched = load(browser, server_.url(QStringLiteral("/notice")), {rule("title")});
    EXPECT_EQ(fetched.document.extract(rule("title")), std::optional<QString>(QStringLiteral("公告 2027-01")));
    EXPECT_EQ(server_.count("/notice"), 2);
    EXPECT_EQ(fetched.meta[QStringLiteral("final_url")], Json(server_.url(QStringLiteral("/notice"))));
}

// Pages that never go quiet and change their value again later: only the css rule can take them
// early, and it must take the first state in which every field matches, in the page's own document.
TEST_F(BrowserTest, SelectorRuleTakesTheFirstStateOfTheCurrentDocumentWhereEveryFieldMatches)
{
    const QByteArray busy = "<script>setInterval(() => fetch('/tick?' + Math.random()), 100);</script>";
    server_.on("/tick", HttpReply::html("1"));
    // Filled by timers only, so no network event of ours marks the moment.
    server_.on("/text", HttpReply::html("<html><body><span id='price'></span>" + busy +
                                        "<script>const p = document.getElementById('price');"
                                        "setTimeout(() => p.textContent = '新', 200);"
                                        "setTimeout(() => p.textContent = '晚', 2500);</script></body></html>"));
    server_.on("/attribute", HttpReply::html("<html><body><b id='price'>价</b>" + busy +
                                             "<script>const p = document.getElementById('price');"
                                             "setTimeout(() => p.setAttribute('data-v', '新'), 200);"
                                             "setTimeout(() => p.setAttribute('data-v', '晚'), 2500);</script>"
                                             "</body></html>"));
    // Changes all the time, so the fields are looked at on a timer rather than at each change.
    server_.on("/churn", HttpReply::html("<html><body><i id='n'>0</i><span id='price'></span>" + busy +
                                         "<script>let n = 0; const p = document.getElementById('price');"
                                         "setInterval(() => document.getElementById('n').textContent = ++n, 0);"
                                         "setTimeout(() => p.textContent = '新', 200);"
                                         "setTimeout(() => p.textContent = '晚', 2500);</script></body></html>"));
    // Matches at once: the tab's last page, whose document must not be taken for the next one's.
    server_.on("/old", HttpReply::html("<html><body><span id='price'>旧</span></body></html>"));
    // A wall that reloads itself: the field is looked for again in the document that follows.
    server_.on("/wall", [busy](const HttpRequest& request) {
        if (!request.header("Cookie").contains("wall=passed"))
            return HttpReply::html("<html><body>请开启JavaScript<script>"
                                   "document.cookie = 'wall=passed; path=/'; setTimeout(() => location.reload(), 50);"
                                   "</script></body></html>");
        return HttpReply::html("<html><body><span id='price'></span>" + busy +
                               "<script>setTimeout(() => document.getElementById('price').textContent = '新', 200);"
                               "setTimeout(() => document.getElementById('price').textContent = '晚', 2500);"
                               "</script></body></html>");
    });
    struct Case
    {
        const char* path;
        CompiledRule field;
    } cases[] = {
        {"/text", rule("css", "#price")},
        {"/attribute", rule("css", "#price", "data-v")},
        {"/churn", rule("css", "#price")},
        {"/wall", rule("css", "#price")},
    };
    Browser browser(settings(1, 10));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        load(browser, server_.url(QStringLiteral("/old")), {rule("css", "#price")});
        FetchedDocument fetched = load(browser, server_.url(QString::fromLatin1(c.path)), {c.field});
        EXPECT_EQ(fetched.document.extract(c.field), std::optional<QString>(QStringLiteral("新")));
        EXPECT_EQ(fetched.meta[QStringLiteral("final_url")], Json(server_.url(QString::fromLatin1(c.path))));
    }
    EXPECT_EQ(server_.count("/wall"), 2);
}

TEST_F(BrowserTest, PageThatNeverGoesQuietIsTakenAtTheLongestWait)
{
    server_.on("/busy", HttpReply::html(R"(<html><body><p id="v">ready</p><script>
        setInterval(() => fetch('/tick?' + Math.random()), 100);</script></body></html>)"));
    server_.on("/tick", HttpReply::html("1"));
    Browser browser(settings(4, 2));
    const auto start = std::chrono::steady_clock::now();
    FetchedDocument fetched = load(browser, server_.url(QStringLiteral("/busy")), {rule("keyword", "ready")});
    const double took = seconds_since(start);
    EXPECT_GE(took, 2.0);
    EXPECT_LT(took, 5.0);
    EXPECT_EQ(fetched.document.extract(rule("css", "#v")), std::optional<QString>(QStringLiteral("ready")));
}

TEST_F(BrowserTest, FailuresCarryTheUsersMessage)
{
    HttpReply hang = HttpReply::html("<html></html>");
    hang.delay = 30;
    server_.on("/hang", hang);
    server_.on("/gone", HttpReply::status_only(404, "Not Found"));
    Browser browser(settings(4, 1));
    int closed_port = 0;
    {
        HttpServer gone;
        closed_port = gone.port();
    }
    struct Case
    {
        const char* name;
        QString url;
        Json options;
        QString message;
    } cases[] = {
        {"404", server_.url(QStringLiteral("/gone")), options_with(), QStringLiteral("HTTP 404 Not Found")},
        {"hang", server_.url(QStringLiteral("/hang")), options_with({{option_key::TIMEOUT, 3}}),
         QStringLiteral("浏览器加载超时：3 秒内网页没有加载完成")},
        {"refused", QStringLiteral("http://127.0.0.1:%1/").arg(closed_port), options_with(),
         QStringLiteral("浏览器无法打开网页：net::ERR_CONNECTION_REFUSED")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(failure(browser, c.url, c.options), c.message);
        EXPECT_LT(seconds_since(start), 5.0);
    }
}

TEST_F(BrowserTest, SerialisedDocumentOverTheSizeLimitFails)
{
    // About 1.5 MB of text written by the page's script: the limit applies to what the browser built.
    server_.on("/big", HttpReply::html("<html><body><script>document.body.append('x'.repeat(1500000));"
                                       "</script></body></html>"));
    Browser browser(settings());
    EXPECT_EQ(failure(browser, server_.url(QStringLiteral("/big")), options_with({{option_key::MAX_MB, 1}})),
              QStringLiteral("浏览器生成的网页超过 1 MB 限制"));
    FetchedDocument fetched = load(browser, server_.url(QStringLiteral("/big")), {}, options_with());
    EXPECT_GT(fetched.document.content().size(), 1500000);
}

TEST_F(BrowserTest, NoImageMediaOrFontIsRequestedAndHeadersCarryOver)
{
    server_.on("/page", HttpReply::html(R"(<html><head><style>
        @font-face { font-family: f; src: url(/font.woff2); } body { font-family: f; background: url(/bg.png); }
        </style></head><body>字<img src="/img.png"><video src="/clip.mp4" autoplay></video>
        <script>fetch('/data')</script></body></html>)"));
    server_.on("/data", HttpReply::html("{}"));
    Browser browser(settings());
    Json options = options_with({{option_key::HEADERS, Json::object({{QStringLiteral("X-Token"), "abc"}})},
                                 {option_key::USER_AGENT, "LumivaleTest/1.0"}});
    BrowserSettings with_agent = settings();
    with_agent.user_agent = QStringLiteral("LumivaleTest/1.0");
    Browser agent_browser(with_agent);
    load(agent_browser, server_.url(QStringLiteral("/page")), {rule("text")}, options);
    for (const char* path : {"/img.png", "/bg.png", "/font.woff2", "/clip.mp4"})
        EXPECT_EQ(server_.count(path), 0) << path;
    ASSERT_EQ(server_.count("/data"), 1);
    for (const HttpRequest& request : server_.requests()) {
        SCOPED_TRACE(request.path.toStdString());
        EXPECT_EQ(request.header("X-Token"), QByteArray("abc"));
        EXPECT_EQ(request.header("User-Agent"), QByteArray("LumivaleTest/1.0"));
    }
}

#ifndef Q_OS_WIN

TEST_F(BrowserTest, BrowserThatDiesFailsItsCheckAndIsStartedAgainForTheNext)
{
    HttpReply slow = HttpReply::html("<html><title>慢</title></html>");
    slow.delay = 3;
    server_.on("/slow", slow);
    server_.on("/fine", HttpReply::html("<html><title>好</title></html>"));
    Browser browser(settings());
    load(browser, server_.url(QStringLiteral("/fine")), {});
    const qint64 first = browser.pid();
    ASSERT_GT(first, 0);
    std::thread killer([first] {
        std::this_thread::sleep_for(std::chrono::milliseconds(700));
        ::kill(pid_t(first), SIGKILL);
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(failure(browser, server_.url(QStringLiteral("/slow"))), BROWSER_DIED);
    EXPECT_LT(seconds_since(start), 2.5);
    killer.join();
    FetchedDocument fetched = load(browser, server_.url(QStringLiteral("/fine")), {rule("title")});
    EXPECT_EQ(fetched.document.extract(rule("title")), std::optional<QString>(QStringLiteral("好")));
    EXPECT_EQ(browser.starts(), 2);
    EXPECT_NE(browser.pid(), first);
}

TEST_F(BrowserTest, StopEndsALoadAtOnceAndCloseLeavesNoBrowserProcess)
{
    HttpReply hang = HttpReply::html("<html></html>");
    hang.delay = 30;
    server_.on("/hang", hang);
    const BrowserSettings used = settings();
    {
        Browser browser(used);
        StopFlag stop;
        // Stopped once the page is being loaded: a loaded machine may take a while to start the browser.
        std::chrono::steady_clock::time_point stopped;
        std::thread stopper([&] {
            for (int i = 0; i < 3000 && server_.count("/hang") == 0; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            stopped = std::chrono::steady_clock::now();
            stop.set();
        });
        EXPECT_THROW(browser.load(target_record(server_.url(QStringLiteral("/hang"))),
                                  read_fetch_options(options_with()), {}, stop),
                     Cancelled);
        stopper.join();
        EXPECT_LT(seconds_since(stopped), 1.0);
        EXPECT_GT(test::processes_naming(used.profile), 0);
        const auto closing = std::chrono::steady_clock::now();
        browser.close();
        EXPECT_LT(seconds_since(closing), 3.5);
    }
    EXPECT_EQ(test::processes_naming(used.profile), 0);
}

#endif

TEST_F(BrowserTest, LoginCookieSetInOneRunIsSentInTheNext)
{
    server_.on("/login", HttpReply::html("<html><title>已登录</title></html>")
                             .header("Set-Cookie", "session=s3cret; Max-Age=86400; Path=/"));
    server_.on("/account", [](const HttpRequest& request) {
        return HttpReply::html("<html><title>" + request.header("Cookie") + "</title></html>");
    });
    {
        Browser first(settings());
        load(first, server_.url(QStringLiteral("/login")), {});
    }
    Browser second(settings());
    FetchedDocument fetched = load(second, server_.url(QStringLiteral("/account")), {rule("title")});
    EXPECT_EQ(fetched.document.extract(rule("title")), std::optional<QString>(QStringLiteral("session=s3cret")));
}

TEST_F(BrowserTest, PagesLoadSideBySideUpToTheTabLimit)
{
    HttpReply slow = HttpReply::html("<html><title>慢</title></html>");
    slow.delay = 1;
    server_.on("/slow", slow);
    Browser browser(settings(2));
    std::vector<std::thread> threads;
    std::atomic<int> loaded{0};
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 4; ++i) {
        threads.emplace_back([&] {
            StopFlag stop;
            browser.load(target_record(server_.url(QStringLiteral("/slow"))), read_fetch_options(options_with()), {},
                         stop);
            ++loaded;
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(loaded.load(), 4);
    // Two at a time: two rounds of one second, never one round of four.
    EXPECT_GE(seconds_since(start), 2.0);
    EXPECT_EQ(browser.starts(), 1);
}

TEST_F(BrowserTest, CheckReportsTheProgramAndItsVersion)
{
    const BrowserVersion version = check_browser(program_);
    EXPECT_TRUE(version.version.contains(QStringLiteral("Chrome/"))) << version.version.toStdString();
    EXPECT_FALSE(version.program.isEmpty());
}

// The pipe on this system, without a real browser: a stand-in answers on descriptors 3 and 4.
TEST(BrowserPipe, CommandsAndAnswersCrossThePipeAndTheProgramEnds)
{
    const BrowserVersion version = check_browser(QStringLiteral(LUMIVALE_FAKE_BROWSER));
    EXPECT_EQ(version.version, QStringLiteral("FakeBrowser/1.0"));
    EXPECT_EQ(QFileInfo(version.program).fileName(), QFileInfo(QStringLiteral(LUMIVALE_FAKE_BROWSER)).fileName());
}

TEST(BrowserFinder, WindowsLooksForEdgeThenChromeInTheRegistryThenTheirFolders)
{
    std::map<QString, QString> registry = {
        {QStringLiteral("HKEY_CURRENT_USER\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\msedge.exe"),
         QStringLiteral("\"C:\\Users\\u\\Edge\\msedge.exe\"")},
        {QStringLiteral("HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\chrome.exe"),
         QStringLiteral("C:\\Chrome\\chrome.exe")},
    };
    WindowsBrowserSearch search;
    search.registry_default = [&](const QString& key) { return registry.count(key) ? registry.at(key) : QString(); };
    search.environment = [](const QString& name) {
        return name == QLatin1String("ProgramFiles") ? QStringLiteral("C:\\Program Files") : QString();
    };
    EXPECT_EQ(windows_browser_candidates(search),
              (QStringList{QStringLiteral("C:/Users/u/Edge/msedge.exe"),
                           QStringLiteral("C:/Program Files/Microsoft/Edge/Application/msedge.exe"),
                           QStringLiteral("C:/Chrome/chrome.exe"),
                           QStringLiteral("C:/Program Files/Google/Chrome/Application/chrome.exe")}));
}

TEST(BrowserFinder, ConfiguredPathMustExistAndNothingFoundFailsWithTheStartMessage)
{
    EXPECT_THROW(
        {
            try {
                find_browser(QStringLiteral("/no/such/browser"));
            } catch (const Error& error) {
                EXPECT_EQ(error.message(), QStringLiteral("指定的浏览器程序不存在或无法运行：/no/such/browser"));
                throw;
            }
        },
        Error);
    test::TempDir empty;
    test::ScopedEnv path("PATH", empty.path().toLocal8Bit());
    test::ScopedEnv programs("ProgramFiles", empty.path().toLocal8Bit());
    test::ScopedEnv programs86("ProgramFiles(x86)", empty.path().toLocal8Bit());
    test::ScopedEnv local("LOCALAPPDATA", empty.path().toLocal8Bit());
    try {
        find_browser();
#ifndef Q_OS_WIN
        ADD_FAILURE() << "found a browser on an empty PATH";
#endif
    } catch (const Error& error) {
        EXPECT_EQ(error.message(), NO_BROWSER);
    }
}

#ifdef Q_OS_WIN
TEST(BrowserFinder, FindsEdgeThroughAnAppPathsEntryAndChromeInItsFolder)
{
    test::TempDir dir;
    const QString edge = dir.file(QStringLiteral("edge/msedge.exe"));
    const QString chrome = dir.file(QStringLiteral("Google/Chrome/Application/chrome.exe"));
    for (const QString& file : {edge, chrome}) {
        QDir().mkpath(QFileInfo(file).path());
        QFile made(file);
        ASSERT_TRUE(made.open(QIODevice::WriteOnly));
    }
    test::ScopedEnv programs("ProgramFiles", dir.path().toLocal8Bit());
    test::ScopedEnv programs86("ProgramFiles(x86)", dir.path().toLocal8Bit());
    test::ScopedEnv local("LOCALAPPDATA", dir.path().toLocal8Bit());
    EXPECT_EQ(QFileInfo(find_browser()).canonicalFilePath(), QFileInfo(chrome).canonicalFilePath());
    const QString key =
        QStringLiteral("HKEY_CURRENT_USER\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\msedge.exe");
    {
        QSettings entry(key, QSettings::Registry64Format);
        entry.setValue(QStringLiteral("Default"), QDir::toNativeSeparators(edge));
    }
    const QString found = find_browser();
    QSettings(key, QSettings::Registry64Format).remove(QString());
    EXPECT_EQ(QFileInfo(found).canonicalFilePath(), QFileInfo(edge).canonicalFilePath());
}
#endif

} // namespace
} // namespace lumivale
