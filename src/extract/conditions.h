#pragma once

#include <optional>
#include <vector>

#include <QString>

namespace lumivale {

struct FieldRule;

// A field value: a text, or std::nullopt when the field matched nothing.
using FieldValue = std::optional<QString>;

// The form in which values are compared: fully case-folded when the rule ignores case and the
// value is present; otherwise the value unchanged.
FieldValue comparable(const FieldValue& value, const FieldRule& rule);

// Whether `new_value` fires the rule's condition after `old_value` (absent when `initial`, that
// is when nothing was stored yet). Throws Error when a number it needs cannot be read or the
// decimal arithmetic fails; an unreadable old value of a threshold condition counts as not met.
bool condition_match(const FieldRule& rule, const FieldValue& old_value, const FieldValue& new_value,
                     bool initial = false);

// Whether `value` satisfies the rule's state condition (contains, not_contains, equals, gt, ge, lt,
// le) right now, for a user checking a rule before its first notice: such a condition notifies
// only on entering that state. Nothing for the other conditions, which compare with an earlier
// value. Throws Error when a number it needs cannot be read.
std::optional<bool> condition_holds(const FieldRule& rule, const FieldValue& value);
// True when the rule's condition reads the value's number (the thresholds and the movements).
bool condition_reads_number(const FieldRule& rule);

// The lines of `new_value` that `old_value` did not hold, in the new value's order, each once. Lines
// are compared after the rule's white-space and case settings; blank lines are no entries; an
// absent value holds none.
std::vector<QString> added_lines(const FieldRule& rule, const FieldValue& old_value, const FieldValue& new_value);
// The detail of a change that brought `lines`: "新增 N 条：{line}；{line}…", at most five lines, then
// "等 N 条" when there are more.
QString added_lines_detail(const std::vector<QString>& lines);

// One value of a replayed sequence and what the decision made of it.
struct ReplayStep
{
    FieldValue value;
    bool fired = false;
    // The decision's failure message, when it failed.
    std::optional<QString> error;
};

// Replays values through the decision as the monitor does: the first value is initial; a later
// value is decided only when it differs from the stored one (compared with `comparable`), else it
// does not fire; the stored value then becomes the new value, whatever the decision did.
std::vector<ReplayStep> replay_condition(const FieldRule& rule, const std::vector<FieldValue>& values);

} // namespace lumivale
