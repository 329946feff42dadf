#include "extract/conditions.h"

#include <QSet>
#include <QStringList>

#include "app/display.h"
#include "app/error.h"
#include "app/text.h"
#include "extract/case_fold.h"
#include "extract/decimal.h"
#include "extract/field_rule.h"
#include "extract/number.h"

namespace lumivale {

namespace {

// The predicate of a state condition; throws when the value's or the operand's number cannot be read.
bool satisfied(const FieldRule& rule, ConditionKind kind, const FieldValue& value)
{
    if (!value)
        return false;
    switch (kind) {
    case ConditionKind::Contains:
    case ConditionKind::NotContains:
    case ConditionKind::Equals: {
        const QString operand = *comparable(rule.operand, rule);
        const QString text = *comparable(value, rule);
        if (kind == ConditionKind::Equals)
            return text == operand;
        // An empty operand occurs in every text, the empty one included.
        const bool found = operand.isEmpty() || text.contains(operand);
        return kind == ConditionKind::Contains ? found : !found;
    }
    default:
        break;
    }
    const Decimal number = parse_number(*value);
    const Decimal limit = parse_number(rule.operand);
    switch (kind) {
    case ConditionKind::Greater:
        return number > limit;
    case ConditionKind::GreaterOrEqual:
        return number >= limit;
    case ConditionKind::Less:
        return number < limit;
    default:
        return number <= limit;
    }
}

// A list entry as lines are compared: white space collapsed when the rule collapses it, then case
// folded when the rule ignores case.
QString line_key(const FieldRule& rule, const QString& line)
{
    const QString spaced = rule.normalize_space ? collapse_space(line) : line;
    return rule.ignore_case ? fold_case(spaced) : spaced;
}

constexpr int DETAIL_LINES = 5;
constexpr int DETAIL_LINE_LIMIT = 80;

} // namespace

namespace {

bool is_state(ConditionKind kind)
{
    switch (kind) {
    case ConditionKind::Contains:
    case ConditionKind::NotContains:
    case ConditionKind::Equals:
    case ConditionKind::Greater:
    case ConditionKind::GreaterOrEqual:
    case ConditionKind::Less:
    case ConditionKind::LessOrEqual:
        return true;
    default:
        return false;
    }
}

} // namespace

std::optional<bool> condition_holds(const FieldRule& rule, const FieldValue& value)
{
    const ConditionEntry* condition = find_condition(rule.condition);
    if (!condition || !is_state(condition->kind))
        return std::nullopt;
    return satisfied(rule, condition->kind, value);
}

bool condition_reads_number(const FieldRule& rule)
{
    const ConditionEntry* condition = find_condition(rule.condition);
    if (!condition)
        return false;
    switch (condition->kind) {
    case ConditionKind::Greater:
    case ConditionKind::GreaterOrEqual:
    case ConditionKind::Less:
    case ConditionKind::LessOrEqual:
    case ConditionKind::Increase:
    case ConditionKind::Decrease:
    case ConditionKind::Delta:
    case ConditionKind::Percent:
        return true;
    default:
        return false;
    }
}

std::vector<QString> added_lines(const FieldRule& rule, const FieldValue& old_value, const FieldValue& new_value)
{
    std::vector<QString> added;
    if (!new_value)
        return added;
    QSet<QString> held;
    if (old_value) {
        for (const QString& line : old_value->split(QLatin1Char('\n')))
            held.insert(line_key(rule, line));
    }
    for (const QString& line : new_value->split(QLatin1Char('\n'))) {
        if (is_blank(line))
            continue;
        const QString key = line_key(rule, line);
        if (held.contains(key))
            continue;
        // Each entry once, however often the new value repeats it.
        held.insert(key);
        added.push_back(line);
    }
    return added;
}

QString added_lines_detail(const std::vector<QString>& lines)
{
    QStringList shown;
    for (std::size_t i = 0; i < lines.size() && i < std::size_t(DETAIL_LINES); ++i)
        shown << display_value(collapse_space(lines[i]), DETAIL_LINE_LIMIT);
    QString detail = QStringLiteral("新增 %1 条：").arg(lines.size()) + shown.join(QStringLiteral("；"));
    if (lines.size() > std::size_t(DETAIL_LINES))
        detail += QStringLiteral("等 %1 条").arg(lines.size());
    return detail;
}

FieldValue comparable(const FieldValue& value, const FieldRule& rule)
{
    if (rule.ignore_case && value)
        return fold_case(*value);
    return value;
}

bool condition_match(const FieldRule& rule, const FieldValue& old_value, const FieldValue& new_value, bool initial)
{
    const ConditionEntry* condition = find_condition(rule.condition);
    if (!condition)
        return false;
    const ConditionKind kind = condition->kind;
    const bool changed = comparable(old_value, rule) != comparable(new_value, rule);
    switch (kind) {
    case ConditionKind::Change:
        return initial ? new_value.has_value() : changed;
    case ConditionKind::Appeared:
        return new_value.has_value() && (!old_value || initial);
    case ConditionKind::Disappeared:
        return !initial && old_value.has_value() && !new_value;
    case ConditionKind::Added:
        // A first value has no old lines: every entry of it is new, as `change` fires on it.
        return !added_lines(rule, initial ? std::nullopt : old_value, new_value).empty();
    default:
        break;
    }
    if (!new_value)
        return false;

    const bool numeric_move = kind == ConditionKind::Increase || kind == ConditionKind::Decrease ||
                              kind == ConditionKind::Delta || kind == ConditionKind::Percent;
    if (!numeric_move) {
        const bool current = satisfied(rule, kind, new_value);
        if (initial)
            return current;
        if (!current)
            return false;
        bool previous = false;
        try {
            previous = satisfied(rule, kind, old_value);
        } catch (const Error&) {
            // A stored value without a readable number was not inside the range.
            previous = false;
        }
        return !previous;
    }

    if (!old_value || initial || !changed)
        return false;
    const Decimal before = parse_number(*old_value);
    const Decimal after = parse_number(*new_value);
    const Decimal delta = after - before;
    if (kind == ConditionKind::Increase)
        return delta > Decimal(0);
    if (kind == ConditionKind::Decrease)
        return delta < Decimal(0);
    const Decimal threshold = parse_number(rule.operand);
    if (delta.is_zero())
        return false;
    if (kind == ConditionKind::Delta)
        return delta.abs() >= threshold;
    if (before.is_zero())
        return !after.is_zero();
    return (delta / before * Decimal(100)).abs() >= threshold;
}

std::vector<ReplayStep> replay_condition(const FieldRule& rule, const std::vector<FieldValue>& values)
{
    std::vector<ReplayStep> steps;
    steps.reserve(values.size());
    FieldValue stored;
    bool initial = true;
    for (const FieldValue& value : values) {
        ReplayStep step;
        step.value = value;
        if (initial || comparable(stored, rule) != comparable(value, rule)) {
            try {
                step.fired = condition_match(rule, stored, value, initial);
            } catch (const Error& error) {
                step.error = error.message();
            }
        }
        steps.push_back(std::move(step));
        stored = value;
        initial = false;
    }
    return steps;
}

} // namespace lumivale
