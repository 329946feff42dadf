#pragma once

#include <vector>

#include <QString>
#include <QStringList>

namespace lumivale::cli {

// One subcommand of lumivale-cli. `run` gets the arguments after the subcommand's name and returns
// the exit code; it may throw UsageError (exit 2), HelpRequested (usage, exit 0) or Error (exit 1).
struct Command
{
    const char* name;
    const char* usage;   // the arguments after the name, as the help shows them
    const char* summary; // one line
    int (*run)(const QStringList& arguments);
};

// Every subcommand in help order. Listed ones without an implementation have a null `run`.
const std::vector<Command>& commands();
const Command* find_command(const QString& name);

// Put one static instance in a subcommand's own file:
//   static const CommandRegistration registration({"extract", "SOURCE [...]", "...", &run_extract});
// It replaces the listed entry of that name, or adds a new one at the end.
class CommandRegistration final
{
public:
    explicit CommandRegistration(const Command& command);
};

} // namespace lumivale::cli
