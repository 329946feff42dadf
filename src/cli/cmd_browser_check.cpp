#include "app/error.h"
#include "app/json.h"
#include "cli/cli_support.h"
#include "cli/commands.h"
#include "cli/option_parser.h"
#include "targets/browser.h"

namespace lumivale::cli {

int run_browser_check(const QStringList& arguments)
{
    const ParsedArguments parsed =
        parse_arguments(arguments, {{QStringLiteral("--browser-path"), OptionSpec::Kind::Value}});
    if (!parsed.positional.isEmpty())
        throw UsageError(QStringLiteral("browser-check 不接受其他参数"));
    try {
        const BrowserVersion found = check_browser(parsed.value(QStringLiteral("--browser-path")).value_or(QString()));
        print_json(
            Json::object({{QStringLiteral("browser"), found.program}, {QStringLiteral("version"), found.version}}));
        return 0;
    } catch (const Error& failure) {
        print_json(Json::object({{QStringLiteral("error"), failure.message()}}));
        return EXIT_FAILED;
    }
}

} // namespace lumivale::cli
