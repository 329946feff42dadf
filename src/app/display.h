#pragma once

#include <optional>

#include <QString>

// Time stamps and the one-line display form of a field value.
namespace lumivale {

// Local time with its UTC offset, whole seconds: 2026-01-02T03:04:05+08:00.
QString now_text();

// One-line display form of a field value: "（字段缺失）" when absent, line breaks shown as " ⏎ ",
// cut to `limit` code points plus "…".
QString display_value(const std::optional<QString>& value, int limit = 160);

} // namespace lumivale
