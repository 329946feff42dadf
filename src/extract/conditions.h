#pragma once

#include <optional>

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

} // namespace lumivale
