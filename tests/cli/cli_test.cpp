#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>

#include "support/cli_runner.h"

namespace lumivale {
namespace {

using test::CliRun;
using test::run_cli;

const char* const SUBCOMMANDS[] = {"extract", "candidates", "simulate", "targets", "validate", "run", "history"};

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

} // namespace
} // namespace lumivale
