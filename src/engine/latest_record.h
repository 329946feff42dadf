#pragma once

#include <optional>

#include <QString>

#include "app/json.h"

// The latest-values file of a target ("{base}.pq-latest.json"): what its last good check found.
// Users' scripts read these files, so the keys never change.
namespace lumivale {

// Keys of the file, in order.
namespace latest_key {
inline const QString CHECKED_AT = QStringLiteral("checked_at"), TARGET = QStringLiteral("target"),
                     FETCH = QStringLiteral("fetch"), FIELDS = QStringLiteral("fields");
} // namespace latest_key

// Keys of one entry of `fields`.
namespace latest_field_key {
inline const QString ID = QStringLiteral("id"), NAME = QStringLiteral("name"), STATUS = QStringLiteral("status"),
                     VALUE = QStringLiteral("value"), CONDITION_ERROR = QStringLiteral("condition_error"),
                     ERROR_TEXT = QStringLiteral("error");
} // namespace latest_field_key

// The entry of an extracted field: {id, name, status ("正常", or "缺失" when absent), value, condition_error}.
Json latest_field(const QString& id, const QString& name, const std::optional<QString>& value,
                  const QString& condition_error);
// The entry of a field whose extraction failed: {name, status "提取失败", error}.
Json latest_failed_field(const QString& name, const QString& error);

// The whole file: {checked_at, target (the target record), fetch (the fetch meta record), fields}.
Json latest_record(const QString& checked_at, const Json& target, const Json& meta, Json fields);

} // namespace lumivale
