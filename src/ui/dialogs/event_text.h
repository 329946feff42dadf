#pragma once

#include <optional>

#include <QString>

#include "app/json.h"

namespace lumivale {

// A payload member as the windows show a value: its text, the one-line JSON of anything that is
// not a string, or nothing when it is missing or null (display_value then reads "（字段缺失）").
inline std::optional<QString> event_value(const Json& payload, const QString& key)
{
    const Json* value = payload.find(key);
    if (!value || value->is_null())
        return std::nullopt;
    return value->is_string() ? value->as_string() : json_line(*value);
}

} // namespace lumivale
