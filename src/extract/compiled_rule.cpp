#include "extract/compiled_rule.h"

#include <utility>

#include "app/error.h"
#include "app/text.h"
#include "extract/decimal.h"
#include "extract/number.h"
#include "extract/regex_compile.h"

namespace lumivale {

namespace {

// The checks before the expression compiles: name, mode, condition, expression, end text.
void check_settings(const FieldRule& rule)
{
    if (is_blank(rule.name))
        throw Error(QStringLiteral("请填写字段名称"));
    if (code_point_length(rule.name) > FIELD_NAME_LIMIT)
        throw Error(QStringLiteral("字段名称最多 %1 个字").arg(FIELD_NAME_LIMIT));
    const ModeEntry* mode = find_mode(rule.mode);
    if (!mode)
        throw Error(QStringLiteral("不支持的取值方式"));
    if (!find_condition(rule.condition))
        throw Error(QStringLiteral("不支持的通知条件"));
    if (mode->needs_expression && is_blank(rule.expression))
        throw Error(QStringLiteral("请填写定位文字或字段路径"));
    if (mode->needs_end && rule.end.isEmpty())
        throw Error(QStringLiteral("请填写结束文字"));
}

// The checks after it: the operand the condition compares with (the condition is known by then).
void check_operand(const FieldRule& rule)
{
    const ConditionEntry& condition = *find_condition(rule.condition);
    if (condition.needs_operand && is_blank(rule.operand))
        throw Error(QStringLiteral("该通知条件需要填写比较值"));
    if (condition.numeric) {
        const Decimal number = parse_number(rule.operand);
        const bool magnitude = condition.kind == ConditionKind::Delta || condition.kind == ConditionKind::Percent;
        if (magnitude && number.is_negative())
            throw Error(QStringLiteral("变化量或百分比不能为负数"));
    }
}

} // namespace

CompiledRule::CompiledRule(FieldRule rule)
    : rule_(std::move(rule)), signature_(rule_.signature()), mode_(find_mode(rule_.mode))
{
    try {
        if (is(ExtractionMode::Css))
            selector_ = compile_selector(rule_.expression);
        else if (is(ExtractionMode::Json))
            path_ = json_tokens(rule_.expression);
        else if (is(ExtractionMode::Regex))
            pattern_ = compile_timed_pattern(rule_.expression, rule_.ignore_case);
    } catch (const Error& failure) {
        failure_ = failure.message();
    }
}

void CompiledRule::check_compiled() const
{
    if (failure_)
        throw Error(*failure_);
}

const CssSelector& CompiledRule::selector() const
{
    check_compiled();
    return selector_;
}

const TimedPattern& CompiledRule::pattern() const
{
    check_compiled();
    return pattern_;
}

const std::vector<JsonStep>& CompiledRule::path() const
{
    check_compiled();
    return path_;
}

CompiledRule compile_rule(const FieldRule& rule)
{
    check_settings(rule);
    CompiledRule compiled(rule);
    if (compiled.is(ExtractionMode::Regex)) {
        // Judged as a plain pattern: one that only the timed form cannot take (its callouts make
        // it larger) passes, and then fails at extraction.
        try {
            compiled.pattern();
        } catch (const Error&) {
            compile_pattern(rule.expression, rule.ignore_case);
        }
    } else if (compiled.is(ExtractionMode::Css)) {
        compiled.selector();
    } else if (compiled.is(ExtractionMode::Json)) {
        compiled.path();
    }
    check_operand(rule);
    return compiled;
}

std::vector<CompiledRule> compile_unchecked(const std::vector<FieldRule>& rules)
{
    std::vector<CompiledRule> compiled;
    compiled.reserve(rules.size());
    for (const FieldRule& rule : rules)
        compiled.emplace_back(rule);
    return compiled;
}

} // namespace lumivale
