#pragma once

#include <optional>

#include <QString>

// Time stamps and the one-line display form of a field value.
namespace lumivale {

// Local time with its UTC offset, whole seconds: 2026-01-02T03:04:05+08:00.
QString now_text();

// `text` for a display that has one line: a carriage return becomes a space, and each line feed,
// next-line (U+0085), line separator (U+2028) and paragraph separator (U+2029) becomes " ⏎ ".
QString one_line(const QString& text);

// One-line display form of a field value: "（字段缺失）" when absent, one_line of the text otherwise,
// cut to `limit` code points plus "…".
QString display_value(const std::optional<QString>& value, int limit = 160);

} // namespace lumivale
