#pragma once

#include <vector>

#include <QString>
#include <QStringList>

namespace lumivale::cli {

// Exit codes: 0 for success, and these.
constexpr int EXIT_FAILED = 1;
constexpr int EXIT_USAGE = 2;
// `run` only: the run's records could not all be saved.
constexpr int EXIT_SAVE_FAILED = 3;

// The subcommands, one in each cmd_*.cpp. Each gets the arguments after its name and returns the
// exit code; it may throw UsageError (exit 2), HelpRequested (usage, exit 0) or Error (exit 1).
int run_extract(const QStringList& arguments);
int run_candidates(const QStringList& arguments);
int run_simulate(const QStringList& arguments);
int run_targets(const QStringList& arguments);
int run_validate(const QStringList& arguments);
int run_run(const QStringList& arguments);
int run_history(const QStringList& arguments);
int run_status(const QStringList& arguments);
int run_notify_test(const QStringList& arguments);
int run_browser_check(const QStringList& arguments);

// One subcommand of lumivale-cli as the help shows it.
struct Command
{
    const char* name;
    const char* usage;   // the arguments after the name
    const char* summary; // one line
    int (*run)(const QStringList& arguments);
};

// Every subcommand in help order.
const std::vector<Command>& commands();
// The subcommand of that name, or null.
const Command* find_command(const QString& name);

} // namespace lumivale::cli
