#include "extract/conditions.h"

#include "app/error.h"
#include "extract/case_fold.h"
#include "extract/decimal.h"
#include "extract/field_rule.h"
#include "extract/number.h"

namespace lumivale {

namespace {

enum class Kind { Change, Appeared, Disappeared, Increase, Decrease, Delta, Percent, State, Unknown };

Kind kind_of(const QString& condition)
{
    static const struct
    {
        const char* key;
        Kind kind;
    } table[] = {
        {"change", Kind::Change},     {"appeared", Kind::Appeared}, {"disappeared", Kind::Disappeared},
        {"increase", Kind::Increase}, {"decrease", Kind::Decrease}, {"delta", Kind::Delta},
        {"percent", Kind::Percent},   {"contains", Kind::State},    {"not_contains", Kind::State},
        {"equals", Kind::State},      {"gt", Kind::State},          {"ge", Kind::State},
        {"lt", Kind::State},          {"le", Kind::State},
    };
    for (const auto& entry : table)
        if (condition == QLatin1String(entry.key))
            return entry.kind;
    return Kind::Unknown;
}

// The predicate of a state condition; throws when the value's or the operand's number cannot be read.
bool satisfied(const FieldRule& rule, const FieldValue& value)
{
    if (!value)
        return false;
    const QString& condition = rule.condition;
    if (condition == QLatin1String("contains") || condition == QLatin1String("not_contains") ||
        condition == QLatin1String("equals")) {
        const QString operand = *comparable(rule.operand, rule);
        const QString text = *comparable(value, rule);
        if (condition == QLatin1String("equals"))
            return text == operand;
        // An empty operand occurs in every text, the empty one included.
        const bool found = operand.isEmpty() || text.contains(operand);
        return condition == QLatin1String("contains") ? found : !found;
    }
    const Decimal number = parse_number(*value);
    const Decimal limit = parse_number(rule.operand);
    if (condition == QLatin1String("gt"))
        return number > limit;
    if (condition == QLatin1String("ge"))
        return number >= limit;
    if (condition == QLatin1String("lt"))
        return number < limit;
    return number <= limit;
}

} // namespace

FieldValue comparable(const FieldValue& value, const FieldRule& rule)
{
    if (rule.ignore_case && value)
        return fold_case(*value);
    return value;
}

bool condition_match(const FieldRule& rule, const FieldValue& old_value, const FieldValue& new_value, bool initial)
{
    const Kind kind = kind_of(rule.condition);
    const bool changed = comparable(old_value, rule) != comparable(new_value, rule);
    switch (kind) {
    case Kind::Change:
        return initial ? new_value.has_value() : changed;
    case Kind::Appeared:
        return new_value.has_value() && (!old_value || initial);
    case Kind::Disappeared:
        return !initial && old_value.has_value() && !new_value;
    case Kind::Unknown:
        return false;
    default:
        break;
    }
    if (!new_value)
        return false;

    if (kind == Kind::State) {
        const bool current = satisfied(rule, new_value);
        if (initial)
            return current;
        if (!current)
            return false;
        bool previous = false;
        try {
            previous = satisfied(rule, old_value);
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
    if (kind == Kind::Increase)
        return delta > Decimal(0);
    if (kind == Kind::Decrease)
        return delta < Decimal(0);
    const Decimal threshold = parse_number(rule.operand);
    if (delta.is_zero())
        return false;
    if (kind == Kind::Delta)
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
