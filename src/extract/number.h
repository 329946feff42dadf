#pragma once

#include <QString>

#include "extract/decimal.h"

namespace lumivale {

// The one number in a text ("¥1,299.00" -> 1299.00, "库存 12 件" -> 12). Throws Error when the text
// holds no number or several, when the number cannot be read, or when it passes 10^1000.
Decimal parse_number(const QString& value);

} // namespace lumivale
