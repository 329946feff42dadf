#include <QDir>

#include "app/error.h"
#include "app/inputs.h"
#include "app/json.h"
#include "cli/option_parser.h"
#include "app/stop_flag.h"
#include "cli/cli_support.h"
#include "cli/commands.h"
#include "targets/discovery.h"

namespace lumivale::cli {

int run_targets(const QStringList& arguments)
{
    using Kind = OptionSpec::Kind;
    const ParsedArguments parsed = parse_arguments(arguments, {{QStringLiteral("--recursive"), Kind::Flag},
                                                               {QStringLiteral("--preserve"), Kind::Flag},
                                                               {QStringLiteral("--output"), Kind::Value}});
    if (parsed.positional.size() != 1)
        throw UsageError(QStringLiteral("需要恰好一个 SOURCES_TEXT（网址、清单文件或文件夹，多项用分号或换行分隔）"));
    const QStringList inputs = split_inputs(parsed.positional.first());
    // Discovery uses the output directory only to leave its internal folder out.
    const QString output = parsed.value(QStringLiteral("--output")).value_or(QDir::currentPath());
    // Nothing sets it: a terminal user ends the listing with the terminal's own interrupt.
    const StopFlag stop;
    TargetSequence targets =
        discover_targets(inputs, parsed.has(QStringLiteral("--recursive")), parsed.has(QStringLiteral("--preserve")),
                         output, &stop, [](LogLevel level, const QString& message) {
                             print_error_line(log_level_text(level) + QLatin1Char(' ') + message);
                         });
    int count = 0;
    while (const std::optional<Json> target = targets.next()) {
        print_json(*target);
        ++count;
    }
    if (count == 0)
        throw Error(QStringLiteral("没有发现任何监测目标"));
    return 0;
}

} // namespace lumivale::cli
