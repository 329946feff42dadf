#include "app/error.h"
#include "app/large_pages.h"
#include "app/json.h"
#include "cli/option_parser.h"
#include "cli/cli_support.h"
#include "cli/commands.h"
#include "cli/source_document.h"
#include "extract/candidates.h"

namespace lumivale::cli {

int run_candidates(const QStringList& arguments)
{
    // One page parsed at once, then the process ends: its memory in large pages.
    use_large_pages_for_heap();
    const ParsedArguments parsed = parse_arguments(arguments, {});
    if (parsed.positional.size() != 1)
        throw UsageError(QStringLiteral("需要恰好一个 SOURCE（本地文件或网址）"));
    try {
        const Document document = fetch_source_document(parsed.positional.first(), AUTOMATIC_ENCODING, QString());
        for (const Candidate& candidate : identify_candidates(document, nullptr))
            print_json(candidate.to_record());
        return 0;
    } catch (const Error& failure) {
        print_json(Json::object({{QStringLiteral("error"), failure.message()}}));
        return EXIT_FAILED;
    }
}

} // namespace lumivale::cli
