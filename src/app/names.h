#pragma once

#include <QString>

// Stable ids and safe file names.
namespace lumivale {

// 64 lower-case hex digits of SHA-256 over the UTF-8 bytes of `value`.
QString stable_id(const QString& value);

// A safe file name: forbidden characters replaced, trimmed, cut to `limit` code points,
// "未命名" when empty, "_" before reserved device names.
QString clean_name(const QString& value, int limit = 80);

} // namespace lumivale
