#pragma once

#include <QtGlobal>

// Size units.
namespace lumivale {

// Bytes in a mebibyte: every "MB" limit a user sets or reads is counted in these.
constexpr qint64 MIB = 1048576;

} // namespace lumivale
