#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>

#include "support/cli_runner.h"
#include "app/json.h"
#include "support/http_server.h"
#include "support/utf8_list.h"

namespace lumivale {
namespace {

using CliResult = test::CliRun;
using test::run_cli;

QString data_file(const char* name)
{
    return QStringLiteral(LUMIVALE_TEST_DATA "/extract/") + QString::fromUtf8(name);
}

QString text(const char* utf8)
{
    return QString::fromUtf8(utf8);
}

QString value_line(const char* value)
{
    return json_line(Json::object({{QStringLiteral("value"), text(value)}})) + QLatin1Char('\n');
}

QString error_line(const char* message)
{
    return json_line(Json::object({{QStringLiteral("error"), text(message)}})) + QLatin1Char('\n');
}

TEST(ExtractCli, PrintsTheFieldValueOfAFixture)
{
    struct Case
    {
        const char* name;
        QString file;
        std::vector<const char*> options;
        QString out;
    };
    const QString shop = data_file("shop.html");
    const Case cases[] = {
        {"title by default", shop, {}, value_line("小店 · 手机")},
        {"css values joined by line feeds",
         shop,
         {"--mode", "css", "--expr", "ul > li"},
         value_line("红色\n蓝色\n黑色")},
        {"css attribute, an empty one included",
         shop,
         {"--mode", "css", "--expr", "input", "--attr", "value"},
         value_line("1\n")},
        {"nothing matched is null", shop, {"--mode", "css", "--expr", "table"}, QStringLiteral("{\"value\": null}\n")},
        {"json file read as json",
         data_file("price.json"),
         {"--mode", "json", "--expr", "data.tags[*]"},
         value_line("新品\n热卖")},
        {"automatic decoding of an undeclared gbk page",
         data_file("gbk.html"),
         {"--mode", "between", "--expr", "价格：", "--end", "元"},
         value_line("99")},
        {"ignore case",
         data_file("gbk.html"),
         {"--mode", "keyword", "--expr", "straße", "--ignore-case"},
         value_line("STRASSE 5")},
        {"regex group", data_file("gbk.html"), {"--mode", "regex", "--expr", "价格[:：]\\s*(\\d+)"}, value_line("99")},
        {"space collapsed unless kept",
         data_file("gbk.html"),
         {"--mode", "text"},
         value_line("价格表 价格： 99 元 STRASSE 5")},
        {"kept space",
         data_file("gbk.html"),
         {"--mode", "text", "--keep-space"},
         value_line("价格表\n价格：\n99\n元\nSTRASSE 5")},
        {"content type replaces the file's media type",
         data_file("latin.txt"),
         {"--mode", "text", "--content-type", "text/plain; charset=windows-1252"},
         value_line("cafÃ©")},
        {"named encoding", data_file("gbk.html"), {"--encoding", "gb18030"}, value_line("价格表")},
        {"named by its full native path: a drive letter and backslashes on Windows",
         QDir::toNativeSeparators(QFileInfo(shop).absoluteFilePath()),
         {"--mode", "css", "--expr", "ul > li"},
         value_line("红色\n蓝色\n黑色")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CliResult result = run_cli(QStringList{QStringLiteral("extract"), c.file} + test::utf8_list(c.options));
        EXPECT_EQ(result.exit_code, 0) << result.err.toStdString();
        EXPECT_EQ(result.out, c.out);
    }
}

// A selector copied from a browser's developer tools has the tbody the browser added; the page's
// own markup has none. The answer stays null, and standard error says why and what to use.
TEST(ExtractCli, CopiedTbodySelectorIsExplained)
{
    const QString table = data_file("table.html");
    const CliResult copied =
        run_cli({QStringLiteral("extract"), table, QStringLiteral("--mode"), QStringLiteral("css"),
                 QStringLiteral("--expr"), QStringLiteral("#prices > tbody > tr:nth-child(2) > td:nth-child(2)")});
    EXPECT_EQ(copied.exit_code, 0);
    EXPECT_EQ(copied.out, QStringLiteral("{\"value\": null}\n"));
    EXPECT_EQ(copied.err, text("网页源码中没有 tbody（浏览器显示时自动加上），请去掉选择器中的 tbody。"
                               "可改用：#prices > tr:nth-child(2) > td:nth-child(2)\n"));
    const CliResult suggested =
        run_cli({QStringLiteral("extract"), table, QStringLiteral("--mode"), QStringLiteral("css"),
                 QStringLiteral("--expr"), QStringLiteral("#prices > tr:nth-child(2) > td:nth-child(2)")});
    EXPECT_EQ(suggested.out, value_line("199"));
    // Nothing is said when tbody is not the reason.
    const CliResult other = run_cli({QStringLiteral("extract"), table, QStringLiteral("--mode"), QStringLiteral("css"),
                                     QStringLiteral("--expr"), QStringLiteral("#missing")});
    EXPECT_EQ(other.out, QStringLiteral("{\"value\": null}\n"));
    EXPECT_EQ(other.err, QString());
}

TEST(ExtractCli, FailuresPrintAnErrorRecord)
{
    struct Case
    {
        const char* name;
        QString file;
        std::vector<const char*> options;
        QString out;
    };
    const Case cases[] = {
        {"undecodable with a chosen encoding",
         data_file("gbk.html"),
         {"--encoding", "utf-8"},
         error_line("无法按 utf-8 解码：第 20 个字节（0xBC）无效")},
        {"json mode on a page", data_file("gbk.html"), {"--mode", "json", "--expr", "a"}, QString()},
        {"rule checks as in the dialog",
         data_file("gbk.html"),
         {"--mode", "keyword"},
         error_line("请填写定位文字或字段路径")},
        {"unknown mode", data_file("gbk.html"), {"--mode", "xpath", "--expr", "//p"}, error_line("不支持的取值方式")},
        {"missing file", data_file("missing.html"), {}, QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CliResult result = run_cli(QStringList{QStringLiteral("extract"), c.file} + test::utf8_list(c.options));
        EXPECT_EQ(result.exit_code, 1);
        if (c.out.isEmpty())
            EXPECT_TRUE(result.out.startsWith(QStringLiteral("{\"error\": \""))) << result.out.toStdString();
        else
            EXPECT_EQ(result.out, c.out);
    }
}

TEST(ExtractCli, UsageErrorsExitWithTwo)
{
    const QStringList cases[] = {
        {},
        {data_file("gbk.html"), data_file("shop.html")},
        {data_file("gbk.html"), QStringLiteral("--encoding"), QStringLiteral("gbk")},
        {data_file("gbk.html"), QStringLiteral("--colour")},
    };
    for (const QStringList& arguments : cases) {
        SCOPED_TRACE(arguments.join(QLatin1Char(' ')).toStdString());
        const CliResult result = run_cli(QStringList{QStringLiteral("extract")} + arguments);
        EXPECT_EQ(result.exit_code, 2);
        EXPECT_TRUE(result.out.isEmpty());
        EXPECT_TRUE(result.err.contains(QStringLiteral("用法：lumivale-cli extract")));
    }
}

TEST(ExtractCli, ReadsAnAddressLikeAMonitoredTarget)
{
    test::HttpServer server;
    server.on("/page", [](const test::HttpRequest&) {
        test::HttpReply reply;
        reply.body = QByteArray("<title>\xBC\xDB\xB8\xF1</title><p id=\"p\">99</p>");
        reply.header("Content-Type", "text/html; charset=GBK");
        return reply;
    });
    const QString url = server.url(QStringLiteral("/page"));
    EXPECT_EQ(run_cli({QStringLiteral("extract"), url}).out, value_line("价格"));
    const CliResult listed = run_cli({QStringLiteral("candidates"), url});
    EXPECT_EQ(listed.exit_code, 0);
    EXPECT_EQ(listed.out, json_line(Json::object({{QStringLiteral("name"), text("页面标题")},
                                                  {QStringLiteral("mode"), QStringLiteral("title")},
                                                  {QStringLiteral("expression"), QString()},
                                                  {QStringLiteral("attribute"), QString()},
                                                  {QStringLiteral("value"), text("价格")}})) +
                              QLatin1Char('\n') +
                              json_line(Json::object({{QStringLiteral("name"), QStringLiteral("p")},
                                                      {QStringLiteral("mode"), QStringLiteral("css")},
                                                      {QStringLiteral("expression"), QStringLiteral("#p")},
                                                      {QStringLiteral("attribute"), QString()},
                                                      {QStringLiteral("value"), QStringLiteral("99")}})) +
                              QLatin1Char('\n'));
}

TEST(CandidatesCli, OneRecordPerLine)
{
    const CliResult result = run_cli({QStringLiteral("candidates"), data_file("shop.html")});
    EXPECT_EQ(result.exit_code, 0);
    const QStringList lines = result.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 18);
    const Json first = parse_json(lines.first());
    EXPECT_EQ(first[QStringLiteral("mode")].as_string(), QStringLiteral("title"));
    const Json input = parse_json(lines[13]);
    EXPECT_EQ(input[QStringLiteral("expression")].as_string(), text("html > body > div > input:nth-of-type(1)"));
    EXPECT_EQ(input[QStringLiteral("attribute")].as_string(), QStringLiteral("value"));

    const CliResult missing = run_cli({QStringLiteral("candidates"), data_file("missing.html")});
    EXPECT_EQ(missing.exit_code, 1);
    EXPECT_TRUE(missing.out.startsWith(QStringLiteral("{\"error\": \"")));
    EXPECT_EQ(run_cli({QStringLiteral("candidates")}).exit_code, 2);
}

} // namespace
} // namespace lumivale
