#pragma once

#include <optional>
#include <vector>

#include <QString>

#include "app/json.h"
#include "notify/event_text.h"

// The event payload: a row's payload in the state database, a line of a change journal and the
// item of a notice; its keys, kinds and labels are in notify/event_text.h.
namespace lumivale {

// The payload of one event about `target` (a target record), without its number: the eleven keys
// in order; absent values as null, a `meta` that is not an object as an empty one.
Json event_payload(const QString& time, const QString& kind, const Json& target, const QString& field_name,
                   const std::optional<QString>& old_value, const std::optional<QString>& new_value,
                   const QString& detail, bool notice, const Json& meta);

} // namespace lumivale
