#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include "app/json.h"
#include "engine/start_checks.h"
#include "support/error_of.h"
#include "support/qt_print.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "targets/browser.h"

#ifndef Q_OS_WIN
#include <unistd.h>
#endif

namespace lumivale {
namespace {

Json task(std::vector<Json> inputs, const QString& output, bool enabled = true)
{
    return Json::object(
        {{QStringLiteral("version"), 1},
         {QStringLiteral("inputs"), Json(std::move(inputs))},
         {QStringLiteral("output"), output},
         {QStringLiteral("fields"), Json::array({Json::object({{QStringLiteral("name"), QStringLiteral("标题")},
                                                               {QStringLiteral("enabled"), enabled}})})}});
}

TEST(StartChecks, FirstFailingCheckNamesTheProblem)
{
    struct Case
    {
        const char* name;
        Json document;
        QString message;
    };
    const Case cases[] = {
        {"invalid document", Json::object({{QStringLiteral("version"), 2}}),
         QStringLiteral("配置文件格式或版本不受支持")},
        {"no sources", task({}, QStringLiteral("out")), QStringLiteral("请先输入网址或选择要处理的文件、文件夹")},
        {"blank output", task({QStringLiteral("a.html")}, QStringLiteral("  ")), QStringLiteral("请选择保存目录")},
        {"quotes only", task({QStringLiteral("a.html")}, QStringLiteral("\"\"")), QStringLiteral("请选择保存目录")},
        {"no enabled field", task({QStringLiteral("a.html")}, QStringLiteral("out"), false),
         QStringLiteral("请至少添加并启用一个监测字段")},
        {"address with password", task({QStringLiteral("https://user:pw@example.com/")}, QStringLiteral("out")),
         QStringLiteral("网址中不能包含账号密码，请在高级设置的请求头中配置")},
        {"address with a name after a space",
         task({QStringLiteral("http://shop.example/p03.html 小米")}, QStringLiteral("out")),
         QStringLiteral("网址中不能有空格：请删除空格或写成 %20（清单中的名称请用 Tab 或名称列与网址分开）")},
        {"mistyped scheme", task({QStringLiteral("htp://shop.example/")}, QStringLiteral("out")),
         QStringLiteral("网址无效：htp://shop.example/；网址必须以 http:// 或 https:// 开头")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(test::error_of([&] { checked_task(c.document); }), c.message);
    }
}

TEST(StartChecks, OutputBecomesAbsoluteAndSourcesStayAsWritten)
{
    const test::ScopedEnv env("LUMIVALE_OUT_TEST", QByteArray("records"));
    const Json config = checked_task(task({QStringLiteral("HTTPS://Example.com/a"), QStringLiteral("list.txt")},
                                          QStringLiteral(" \"~/$LUMIVALE_OUT_TEST\" ")));
    EXPECT_EQ(config[QStringLiteral("output")].as_string(), QDir::homePath() + QStringLiteral("/records"));
    EXPECT_EQ(config[QStringLiteral("inputs")].items()[0].as_string(), QStringLiteral("HTTPS://Example.com/a"));

    EXPECT_EQ(
        checked_task(task({QStringLiteral("a.html")}, QStringLiteral("rel")))[QStringLiteral("output")].as_string(),
        QDir::current().absoluteFilePath(QStringLiteral("rel")));
}

// Enabled channels get their `${NAME}` values at the start; one that is not set stops it, while a
// disabled channel is left as written.
TEST(StartChecks, ChannelReferencesAreFilledIn)
{
    Json document = task({QStringLiteral("a.html")}, QStringLiteral("out"));
    document.insert(QStringLiteral("channels"), parse_json(QStringLiteral(R"([
        {"kind": "wecom", "name": "群", "url": "https://qyapi.weixin.qq.com/cgi-bin/webhook/send?key=${WECOM_KEY}"},
        {"kind": "feishu", "name": "停用", "enabled": false, "url": "https://open.feishu.cn/hook/${UNSET}"}])")));
    const auto lookup = [](const QString& name) -> std::optional<QString> {
        if (name == QLatin1String("WECOM_KEY"))
            return QStringLiteral("k-1");
        return std::nullopt;
    };
    const Json config = checked_task(document, lookup);
    const Json& channels = config[QStringLiteral("channels")];
    EXPECT_EQ(channels.items()[0][QStringLiteral("url")],
              Json(QStringLiteral("https://qyapi.weixin.qq.com/cgi-bin/webhook/send?key=k-1")));
    EXPECT_EQ(channels.items()[1][QStringLiteral("url")], Json(QStringLiteral("https://open.feishu.cn/hook/${UNSET}")));

    EXPECT_EQ(test::error_of([&] { checked_task(document, [](const QString&) { return std::nullopt; }); }),
              QStringLiteral("通知渠道“群”引用的环境变量 WECOM_KEY 未设置"));
}

TEST(StartChecks, PathTextLosesBlanksThenQuotes)
{
    EXPECT_EQ(unquoted_path(QStringLiteral("  \"D:\\a b\"  ")), QStringLiteral("D:\\a b"));
    EXPECT_EQ(unquoted_path(QStringLiteral("\u3000x\u3000")), QStringLiteral("x"));
    EXPECT_EQ(expanded_output(QStringLiteral("\"$LUMIVALE_UNSET_VAR/x\"")), QStringLiteral("$LUMIVALE_UNSET_VAR/x"));
}

TEST(StartChecks, BrowserOptionNeedsABrowserAndItsProfileFree)
{
    const auto with_browser = [](const char* mode, const QString& path) {
        Json document = task({QStringLiteral("https://example.com/")}, QStringLiteral("out"));
        document.insert(QStringLiteral("options"), Json::object({{QStringLiteral("browser"), QString::fromLatin1(mode)},
                                                                 {QStringLiteral("browser_path"), path}}));
        return document;
    };
    test::TempDir dir;
    const test::ScopedEnv path("PATH", dir.path().toLocal8Bit());
    const test::ScopedEnv local("LOCALAPPDATA", dir.path().toLocal8Bit());
    const test::ScopedEnv programs("ProgramFiles", dir.path().toLocal8Bit());
    const test::ScopedEnv programs86("ProgramFiles(x86)", dir.path().toLocal8Bit());
#ifndef Q_OS_WIN
    // Windows may have a browser registered whatever the environment says.
    EXPECT_EQ(test::error_of([&] { checked_task(with_browser("auto", QString())); }),
              QStringLiteral("未找到可用的浏览器（Edge 或 Chrome），请在高级设置中指定浏览器程序"));
#endif
    EXPECT_EQ(test::error_of([&] { checked_task(with_browser("always", dir.file(QStringLiteral("none.exe")))); }),
              QStringLiteral("指定的浏览器程序不存在或无法运行：") + dir.file(QStringLiteral("none.exe")));
    // Off needs nothing.
    EXPECT_EQ(test::error_of([&] { checked_task(with_browser("off", QString())); }), QString());

#ifndef Q_OS_WIN
    // A login window holds the profile: a browser's lock naming this machine and a live process.
    const QString profile = browser_profile_folder();
    ASSERT_TRUE(QDir().mkpath(profile));
    char host[256] = {};
    gethostname(host, sizeof host - 1);
    ASSERT_TRUE(QFile::link(QStringLiteral("%1-%2").arg(QString::fromLocal8Bit(host)).arg(getpid()),
                            QDir(profile).filePath(QStringLiteral("SingletonLock"))));
    EXPECT_EQ(test::error_of([&] { checked_task(with_browser("auto", QStringLiteral("/bin/sh"))); }),
              BROWSER_PROFILE_BUSY);
    EXPECT_EQ(BROWSER_PROFILE_BUSY,
              QStringLiteral("浏览器资料正被另一个浏览器窗口使用（例如“登录网站”打开的窗口），请先关闭该窗口"));
#endif
}

} // namespace
} // namespace lumivale
