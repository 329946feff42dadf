#include "app/json.h"
#include "cli/option_parser.h"
#include "cli/cli_support.h"
#include "cli/commands.h"
#include "extract/task_config.h"

namespace lumivale::cli {

int run_validate(const QStringList& arguments)
{
    const ParsedArguments parsed = parse_arguments(arguments, {});
    if (parsed.positional.size() != 1)
        throw UsageError(QStringLiteral("需要恰好一个 FILE（监测配置文件）"));
    // Failures reach the caller as the message alone, exit code 1.
    const Json config = validate_config(read_config_file(parsed.positional.first()));
    print_line(json_indented(config));
    return 0;
}

} // namespace lumivale::cli
