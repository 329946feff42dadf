#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "app/files.h"
#include "app/json.h"
#include "support/browser_support.h"
#include "support/cli_runner.h"
#include "support/http_server.h"
#include "support/qt_print.h"
#include "support/task_document.h"
#include "support/temp_dir.h"

namespace lumivale {
namespace {

using test::HttpReply;
using test::run_cli;

const QByteArray PRICE_PAGE = R"(<html><head><title>商品</title></head><body><div id="app"></div>
<script>setTimeout(() => { document.getElementById('app').innerHTML = '<b class="price">¥42</b>'; }, 100);</script>
</body></html>)";

class BrowserCli : public test::BrowserFixture
{
protected:
    void SetUp() override
    {
        BrowserFixture::SetUp();
        server_.on("/shop", HttpReply::html(PRICE_PAGE));
    }

    test::HttpServer server_;
};

TEST_F(BrowserCli, ExtractAndCandidatesLoadThroughTheBrowser)
{
    const QString url = server_.url(QStringLiteral("/shop"));
    const QStringList extract = {QStringLiteral("extract"), url,
                                 QStringLiteral("--mode"),  QStringLiteral("css"),
                                 QStringLiteral("--expr"),  QStringLiteral(".price")};
    EXPECT_EQ(run_cli(extract).out, QStringLiteral("{\"value\": null}\n"));
    const test::CliRun loaded =
        run_cli(extract + QStringList{QStringLiteral("--browser"), QStringLiteral("--browser-path"), program_});
    EXPECT_EQ(loaded.exit_code, 0) << loaded.err.toStdString();
    EXPECT_EQ(loaded.out, QStringLiteral("{\"value\": \"¥42\"}\n"));

    const test::CliRun candidates = run_cli(
        {QStringLiteral("candidates"), url, QStringLiteral("--browser"), QStringLiteral("--browser-path"), program_});
    EXPECT_EQ(candidates.exit_code, 0) << candidates.err.toStdString();
    EXPECT_TRUE(candidates.out.contains(QStringLiteral("\"value\": \"¥42\""))) << candidates.out.toStdString();
}

TEST_F(BrowserCli, BrowserCheckPrintsTheProgramAndVersionOrTheReason)
{
    const test::CliRun found = run_cli({QStringLiteral("browser-check"), QStringLiteral("--browser-path"), program_});
    EXPECT_EQ(found.exit_code, 0) << found.err.toStdString();
    const Json record = parse_json(found.out);
    EXPECT_EQ(record[QStringLiteral("browser")].as_string(), program_);
    EXPECT_TRUE(record[QStringLiteral("version")].as_string().startsWith(QStringLiteral("Chrome/")));

    const test::CliRun missing = run_cli(
        {QStringLiteral("browser-check"), QStringLiteral("--browser-path"), appdata_.file(QStringLiteral("no"))});
    EXPECT_EQ(missing.exit_code, 1);
    const QString reason = QStringLiteral("指定的浏览器程序不存在或无法运行：") + appdata_.file(QStringLiteral("no"));
    EXPECT_EQ(missing.out, json_line(Json::object({{QStringLiteral("error"), reason}})) + QLatin1Char('\n'));
}

// The stand-in browser answers on the pipe on every system, wine included.
TEST(BrowserCheckCli, PrintsWhatTheProgramAnswers)
{
    const QString fake = QFileInfo(QStringLiteral(LUMIVALE_FAKE_BROWSER)).absoluteFilePath();
    const test::CliRun found = run_cli({QStringLiteral("browser-check"), QStringLiteral("--browser-path"), fake});
    EXPECT_EQ(found.exit_code, 0) << found.err.toStdString();
    const Json record = parse_json(found.out);
    EXPECT_EQ(QFileInfo(record[QStringLiteral("browser")].as_string()).fileName(), QFileInfo(fake).fileName());
    EXPECT_EQ(record[QStringLiteral("version")], Json(QStringLiteral("FakeBrowser/1.0")));
}

TEST_F(BrowserCli, RunHonoursTheBrowserOption)
{
    test::TempDir output;
    const Json task = test::task_document({server_.url(QStringLiteral("/shop"))}, output.path(),
                                          {Json::object({{QStringLiteral("name"), QStringLiteral("价格")},
                                                         {QStringLiteral("mode"), QStringLiteral("css")},
                                                         {QStringLiteral("expression"), QStringLiteral(".price")}})},
                                          Json::object({{QStringLiteral("use_system_proxy"), false},
                                                        {QStringLiteral("browser"), QStringLiteral("always")},
                                                        {QStringLiteral("browser_path"), program_}}));
    const QString file = output.file(QStringLiteral("task.pq-config.json"));
    atomic_json(file, task);
    const test::CliRun run = run_cli({QStringLiteral("run"), file, QStringLiteral("--once")});
    EXPECT_EQ(run.exit_code, 0) << run.err.toStdString();
    EXPECT_TRUE(run.out.contains(QStringLiteral("| 浏览器加载"))) << run.out.toStdString();
    const QStringList latest = QDir(output.path()).entryList({QStringLiteral("*.pq-latest.json")});
    ASSERT_EQ(latest.size(), 1);
    QFile file_of_values(output.file(latest.first()));
    ASSERT_TRUE(file_of_values.open(QIODevice::ReadOnly));
    EXPECT_TRUE(QString::fromUtf8(file_of_values.readAll()).contains(QStringLiteral("\"¥42\"")));
    EXPECT_EQ(test::processes_naming(appdata_.path()), 0);
}

} // namespace
} // namespace lumivale
