#include <exception>

#include <QCoreApplication>

#include "app/error.h"
#include "app/process_end.h"
#include "cli/option_parser.h"
#include "cli/cli_support.h"
#include "cli/commands.h"
#include "cli/console.h"

namespace lumivale::cli {
namespace {

bool is_help(const QString& word)
{
    return word == QLatin1String("--help") || word == QLatin1String("-h");
}

int run_command(const Command& command, const QStringList& arguments)
{
    const QString name = QString::fromUtf8(command.name);
    try {
        if (arguments.size() == 1 && is_help(arguments.first()))
            throw HelpRequested();
        return command.run(arguments);
    } catch (const HelpRequested&) {
        print_line(command_usage(name));
        return 0;
    } catch (const UsageError& failure) {
        print_error_line(failure.message());
        print_error_line(command_usage(name));
        return EXIT_USAGE;
    } catch (...) {
        print_error_line(current_failure_message());
    }
    return EXIT_FAILED;
}

int run(const QStringList& arguments)
{
    if (arguments.isEmpty()) {
        write_err(usage_text());
        return EXIT_USAGE;
    }
    const QString& name = arguments.first();
    if (is_help(name)) {
        write_out(usage_text());
        return 0;
    }
    const Command* command = find_command(name);
    if (!command) {
        print_error_line(QStringLiteral("未知的子命令：") + name);
        write_err(usage_text());
        return EXIT_USAGE;
    }
    return run_command(*command, arguments.mid(1));
}

} // namespace
} // namespace lumivale::cli

int main(int argc, char** argv)
{
    int code = 0;
    {
        QCoreApplication app(argc, argv);
        lumivale::cli::prepare_console();
        code = lumivale::cli::run(lumivale::cli::command_line(argc, argv));
    }
    return lumivale::end_process(code);
}
