#include <vector>

#include "app/json.h"
#include "cli/option_parser.h"
#include "cli/cli_support.h"
#include "cli/commands.h"
#include "extract/conditions.h"
#include "extract/field_rule.h"

namespace lumivale::cli {
namespace {

const QString kAbsent = QStringLiteral("--absent");

} // namespace

int run_simulate(const QStringList& arguments)
{
    using Kind = OptionSpec::Kind;
    const ParsedArguments parsed = parse_arguments(arguments, {{QStringLiteral("--condition"), Kind::Value},
                                                               {QStringLiteral("--operand"), Kind::Value},
                                                               {QStringLiteral("--ignore-case"), Kind::Flag},
                                                               {kAbsent, Kind::Literal}});
    const std::optional<QString> condition = parsed.value(QStringLiteral("--condition"));
    if (!condition)
        throw UsageError(QStringLiteral("需要用 --condition 指定通知条件"));
    if (parsed.positional.isEmpty())
        throw UsageError(QStringLiteral("需要至少一个 VALUE（--absent 表示字段缺失）"));

    FieldRule rule;
    rule.condition = *condition;
    rule.operand = parsed.value(QStringLiteral("--operand")).value_or(QString());
    rule.ignore_case = parsed.has(QStringLiteral("--ignore-case"));
    // The checks a rule passes before it is saved: unknown condition, missing or unreadable operand.
    rule.validate();

    std::vector<FieldValue> values;
    values.reserve(size_t(parsed.positional.size()));
    for (const QString& word : parsed.positional)
        values.push_back(word == kAbsent ? FieldValue() : FieldValue(word));

    for (const ReplayStep& step : replay_condition(rule, values)) {
        const Json value = text_or_null(step.value);
        if (step.error)
            print_json(Json::object({{QStringLiteral("value"), value}, {QStringLiteral("error"), *step.error}}));
        else
            print_json(Json::object({{QStringLiteral("value"), value}, {QStringLiteral("fired"), step.fired}}));
    }
    return 0;
}

} // namespace lumivale::cli
