#include "app/error.h"
#include "app/large_pages.h"
#include "app/json.h"
#include "cli/option_parser.h"
#include "cli/cli_support.h"
#include "cli/commands.h"
#include "cli/source_document.h"
#include "extract/candidates.h"
#include "extract/task_config.h"

namespace lumivale::cli {

int run_candidates(const QStringList& arguments)
{
    // One page parsed at once, then the process ends: its memory in large pages.
    use_large_pages_for_heap();
    using Kind = OptionSpec::Kind;
    const ParsedArguments parsed = parse_arguments(
        arguments, {{QStringLiteral("--browser"), Kind::Flag}, {QStringLiteral("--browser-path"), Kind::Value}});
    if (parsed.positional.size() != 1)
        throw UsageError(QStringLiteral("需要恰好一个 SOURCE（本地文件或网址）"));
    try {
        const Json options = Json::object(
            {{option_key::BROWSER_PATH, parsed.value(QStringLiteral("--browser-path")).value_or(QString())}});
        const Document document = fetch_source_document(parsed.positional.first(), AUTOMATIC_ENCODING, QString(),
                                                        &options, parsed.has(QStringLiteral("--browser")));
        for (const Candidate& candidate : identify_candidates(document, nullptr))
            print_json(candidate.to_record());
        return 0;
    } catch (const Error& failure) {
        print_json(Json::object({{QStringLiteral("error"), failure.message()}}));
        return EXIT_FAILED;
    }
}

} // namespace lumivale::cli
