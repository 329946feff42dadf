/*
 * Runs the command-line program as a child process and checks its exit code, standard output and
 * standard error. The helper starts the binary in a temporary folder, so relative targets resolve
 * there, and returns both streams as lines. One test feeds it a list file, a folder tree and an
 * address; the other points it at a local HTTP server, to see which headers arrive and how limits
 * are reported.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>

#include "app/json.h"
#include "support/cli_runner.h"
#include "support/http_server.h"
#include "support/qt_print.h"
#include "support/temp_dir.h"

namespace lumivale {
namespace {

struct Result
{
    // Stays -1 when the process does not finish in time, so it cannot pass for the 0, 1 or 2 that
    // the tests expect.
    int exit_code = -1;
    QStringList out;
    QStringList err;
};

Result cli(const QStringList& arguments, const QString& folder)
{
    QProcess process;
    process.setWorkingDirectory(folder);
    process.start(QStringLiteral(LUMIVALE_CLI_PATH), arguments);
    Result result;
    if (!process.waitForFinished(30000))
        return result;
    result.exit_code = process.exitCode();
    // Empty lines are dropped, so the newline that ends the output does not count as one more
    // record.
    result.out = test::console_text(process.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    result.err = test::console_text(process.readAllStandardError()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    return result;
}

TEST(CliTargetsCommand, PrintsRecordsInDiscoveryOrderAndReportsOnStderr)
{
    test::TempDir dir;
    QDir().mkpath(dir.file(QStringLiteral("pages/商品")));
    QFile page(dir.file(QStringLiteral("pages/商品/手机.html")));
    ASSERT_TRUE(page.open(QIODevice::WriteOnly));
    page.write("<title>x</title>");
    page.close();
    QFile list(dir.file(QStringLiteral("list.txt")));
    ASSERT_TRUE(list.open(QIODevice::WriteOnly));
    list.write("名称\thttps://a.example/\nnot an address\n");
    list.close();

    // The address is given last but printed first, followed by the list entry and then the page.
    // The page's relative folder is 商品, counted from pages and not from the working folder. The
    // bad second line of the list is reported, yet the exit code stays 0.
    const Result run = cli({QStringLiteral("targets"), QStringLiteral("list.txt; pages; https://b.example/"),
                            QStringLiteral("--recursive"), QStringLiteral("--preserve")},
                           dir.path());
    EXPECT_EQ(run.exit_code, 0);
    ASSERT_EQ(run.out.size(), 3);
    const Json first = parse_json(run.out[0]);
    EXPECT_EQ(first[QStringLiteral("locator")].as_string(), QStringLiteral("https://b.example/"));
    EXPECT_EQ(parse_json(run.out[1])[QStringLiteral("label")].as_string(), QStringLiteral("名称"));
    EXPECT_EQ(parse_json(run.out[2])[QStringLiteral("relative")].as_string(), QStringLiteral("商品"));
    EXPECT_EQ(run.out[0].left(8), QStringLiteral("{\"id\": \""));
    EXPECT_EQ(run.err, QStringList(QStringLiteral("ERROR list.txt 第 2 行：网址必须以 http:// 或 https:// 开头")));

    const Result none = cli({QStringLiteral("targets"), QStringLiteral("missing-folder")}, dir.path());
    EXPECT_EQ(none.exit_code, 1);
    EXPECT_TRUE(none.err.value(0).startsWith(QStringLiteral("ERROR 路径不存在：")));
}

TEST(CliFetchSettings, ReachTheRequest)
{
    test::TempDir dir;
    test::HttpServer server;
    server.on("/page", test::HttpReply::html("<title>标题</title>"));
    // 1048577 is 1024 * 1024 + 1, one byte more than --max-mb 1 allows.
    server.on("/big", test::HttpReply::html(QByteArray(1048577, 'a')));
    const Result ok =
        cli({QStringLiteral("extract"), server.url(QStringLiteral("/page")), QStringLiteral("--header"),
             QStringLiteral("Cookie: s=1"), QStringLiteral("--header=X-Two:2"), QStringLiteral("--no-system-proxy")},
            dir.path());
    EXPECT_EQ(ok.exit_code, 0);
    EXPECT_EQ(ok.out, QStringList(QStringLiteral("{\"value\": \"标题\"}")));
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].header("Cookie"), QByteArray("s=1"));
    EXPECT_EQ(server.requests()[0].header("X-Two"), QByteArray("2"));

    const Result big = cli({QStringLiteral("extract"), server.url(QStringLiteral("/big")), QStringLiteral("--max-mb"),
                            QStringLiteral("1"), QStringLiteral("--no-system-proxy")},
                           dir.path());
    EXPECT_EQ(big.exit_code, 1);
    EXPECT_EQ(big.out, QStringList(QStringLiteral("{\"error\": \"响应超过 1 MB 限制\"}")));

    // A value outside 0 to 5 ends with exit code 2, whereas a failed extraction ends with 1.
    const Result bad = cli({QStringLiteral("extract"), server.url(QStringLiteral("/page")), QStringLiteral("--retries"),
                            QStringLiteral("9")},
                           dir.path());
    EXPECT_EQ(bad.exit_code, 2);
    EXPECT_EQ(bad.err.value(0), QStringLiteral("参数 retries 必须在 0 到 5 之间"));
}

} // namespace
} // namespace lumivale
