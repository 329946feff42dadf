#include <optional>

#include "app/error.h"
#include "app/large_pages.h"
#include "app/json.h"
#include "cli/option_parser.h"
#include "cli/cli_support.h"
#include "cli/commands.h"
#include "cli/fetch_settings.h"
#include "cli/source_document.h"
#include "extract/compiled_rule.h"
#include "extract/field_rule.h"
#include "extract/selector_hint.h"
#include "extract/task_config.h"

namespace lumivale::cli {
namespace {

FieldRule rule_from(const ParsedArguments& parsed)
{
    FieldRule rule;
    rule.mode = parsed.value(QStringLiteral("--mode")).value_or(mode_entry(ExtractionMode::Title).key);
    rule.expression = parsed.value(QStringLiteral("--expr")).value_or(QString());
    rule.end = parsed.value(QStringLiteral("--end")).value_or(QString());
    rule.attribute = parsed.value(QStringLiteral("--attr")).value_or(QString());
    rule.normalize_space = !parsed.has(QStringLiteral("--keep-space"));
    rule.ignore_case = parsed.has(QStringLiteral("--ignore-case"));
    return rule;
}

} // namespace

int run_extract(const QStringList& arguments)
{
    // One page parsed at once, then the process ends: its memory in large pages.
    use_large_pages_for_heap();
    using Kind = OptionSpec::Kind;
    std::vector<OptionSpec> specs = {
        {QStringLiteral("--mode"), Kind::Value},      {QStringLiteral("--expr"), Kind::Value},
        {QStringLiteral("--end"), Kind::Value},       {QStringLiteral("--attr"), Kind::Value},
        {QStringLiteral("--keep-space"), Kind::Flag}, {QStringLiteral("--ignore-case"), Kind::Flag},
        {QStringLiteral("--encoding"), Kind::Value},  {QStringLiteral("--content-type"), Kind::Value},
        {QStringLiteral("--browser"), Kind::Flag},    {QStringLiteral("--browser-path"), Kind::Value}};
    const std::vector<OptionSpec> fetching = fetch_setting_specs();
    specs.insert(specs.end(), fetching.begin(), fetching.end());
    QStringList words = arguments;
    const QStringList headers = take_header_arguments(words);
    const ParsedArguments parsed = parse_arguments(words, specs);
    if (parsed.positional.size() != 1)
        throw UsageError(QStringLiteral("需要恰好一个 SOURCE（本地文件或网址）"));
    const QString encoding = checked_encoding(parsed.value(QStringLiteral("--encoding")).value_or(AUTOMATIC_ENCODING));
    const FieldRule rule = rule_from(parsed);
    Json settings = fetch_settings(parsed, headers);
    settings.insert(option_key::BROWSER_PATH, parsed.value(QStringLiteral("--browser-path")).value_or(QString()));
    try {
        // The same checks a field passes in the dialog, so a bad selector reads as it would there.
        rule.validate();
        const Document document = fetch_source_document(
            parsed.positional.first(), encoding, parsed.value(QStringLiteral("--content-type")).value_or(QString()),
            &settings, parsed.has(QStringLiteral("--browser")), {compile_rule(rule)});
        const std::optional<QString> value = document.extract(rule);
        print_json(Json::object({{QStringLiteral("value"), text_or_null(value)}}));
        // The answer stays null on stdout; why it may be is for the person at the terminal.
        if (!value) {
            if (const std::optional<SelectorHint> hint = empty_match_hint(document, rule)) {
                print_error_line(hint->suggestion.isEmpty()
                                     ? hint->message
                                     : hint->message + QStringLiteral("。可改用：") + hint->suggestion);
            }
        }
        return 0;
    } catch (const Error& failure) {
        print_json(Json::object({{QStringLiteral("error"), failure.message()}}));
        return EXIT_FAILED;
    }
}

} // namespace lumivale::cli
