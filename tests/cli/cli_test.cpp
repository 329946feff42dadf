#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>

#include "support/cli_runner.h"
#include "support/http_server.h"
#include "support/temp_dir.h"

namespace lumivale {
namespace {

using test::CliRun;
using test::run_cli;

const char* const SUBCOMMANDS[] = {"extract",  "candidates", "simulate", "targets",
                                   "validate", "run",        "history",  "status"};

TEST(Cli, HelpListsEverySubcommandWithItsUsage)
{
    for (const char* flag : {"--help", "-h"}) {
        SCOPED_TRACE(flag);
        const CliRun run = run_cli({QString::fromLatin1(flag)});
        EXPECT_EQ(run.exit_code, 0);
        EXPECT_TRUE(run.err.isEmpty());
        for (const char* name : SUBCOMMANDS)
            EXPECT_TRUE(run.out.contains(QStringLiteral("\n  ") + QString::fromLatin1(name) + QLatin1Char(' ')))
                << name;
        EXPECT_TRUE(run.out.contains(QStringLiteral("simulate --condition C [--operand X] [--ignore-case] VALUE...")));
        EXPECT_TRUE(run.out.contains(QStringLiteral("run TASK_FILE [--once]")));
    }
}

TEST(Cli, UsageErrorsExitWithTwo)
{
    const CliRun bare = run_cli({});
    EXPECT_EQ(bare.exit_code, 2);
    EXPECT_TRUE(bare.out.isEmpty());
    EXPECT_TRUE(bare.err.contains(QStringLiteral("用法：lumivale-cli")));
    for (const char* name : SUBCOMMANDS)
        EXPECT_TRUE(bare.err.contains(QString::fromLatin1(name))) << name;

    // Chinese in and out even under the plain C locale.
    const CliRun unknown = run_cli({QStringLiteral("提取")}, QStringLiteral("C"));
    EXPECT_EQ(unknown.exit_code, 2);
    EXPECT_TRUE(unknown.out.isEmpty());
    EXPECT_TRUE(unknown.err.startsWith(QStringLiteral("未知的子命令：提取\n用法：lumivale-cli")))
        << unknown.err.toStdString();
}

TEST(Cli, EverySubcommandAnswersHelpOrSaysItIsMissing)
{
    for (const char* name : SUBCOMMANDS) {
        SCOPED_TRACE(name);
        const CliRun run = run_cli({QString::fromLatin1(name), QStringLiteral("--help")});
        if (run.exit_code == 0) {
            EXPECT_TRUE(run.out.startsWith(QStringLiteral("用法：lumivale-cli ") + QString::fromLatin1(name)));
        } else {
            EXPECT_EQ(run.exit_code, 2);
            EXPECT_EQ(run.err,
                      QStringLiteral("子命令 ") + QString::fromLatin1(name) + QStringLiteral(" 在此版本中不可用。\n"));
        }
    }
}

#ifdef Q_OS_LINUX
// True when the run loaded libcurl, as the dynamic loader's own log tells (glibc only).
bool loads_libcurl(const QStringList& arguments)
{
    test::TempDir dir;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    for (const char* name : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"})
        environment.remove(QString::fromLatin1(name));
    environment.insert(QStringLiteral("LD_DEBUG"), QStringLiteral("files"));
    environment.insert(QStringLiteral("LD_DEBUG_OUTPUT"), dir.file(QStringLiteral("ld")));
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral(LUMIVALE_CLI_PATH), arguments);
    const test::CliRun run = test::finish_cli(process);
    EXPECT_EQ(run.exit_code, 0) << run.err.toStdString();
    QByteArray log;
    for (const QString& name : QDir(dir.path()).entryList(QDir::Files)) {
        QFile file(dir.file(name));
        if (file.open(QIODevice::ReadOnly))
            log += file.readAll();
    }
    EXPECT_TRUE(log.contains("file=")) << "the loader wrote no log";
    return log.contains("libcurl");
}

// Commands that never fetch an address start without the network stack (and what it pulls in).
TEST(Cli, NetworkStackLoadsOnlyForAnAddress)
{
    test::TempDir dir;
    const QString page = dir.file(QStringLiteral("page.html"));
    QFile file(page);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("<title>价格</title>");
    file.close();
    const QString task = dir.file(QStringLiteral("task.json"));
    QFile task_file(task);
    ASSERT_TRUE(task_file.open(QIODevice::WriteOnly));
    task_file.write(R"({"version": 1, "inputs": ["a.html"], "output": "out", "fields": []})");
    task_file.close();

    EXPECT_FALSE(loads_libcurl({QStringLiteral("--help")}));
    EXPECT_FALSE(loads_libcurl({QStringLiteral("validate"), task}));
    EXPECT_FALSE(loads_libcurl({QStringLiteral("simulate"), QStringLiteral("--condition"), QStringLiteral("gt"),
                                QStringLiteral("--operand"), QStringLiteral("1"), QStringLiteral("2")}));
    EXPECT_FALSE(loads_libcurl({QStringLiteral("extract"), page}));

    test::HttpServer server;
    server.on("/page", test::HttpReply::html("<title>价格</title>"));
    EXPECT_TRUE(loads_libcurl({QStringLiteral("extract"), server.url(QStringLiteral("/page"))}));
}
#endif

} // namespace
} // namespace lumivale
