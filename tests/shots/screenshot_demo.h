#pragma once

#include <QString>

namespace lumivale {

// Test-only, for the screenshot hook: fills `output` (an output directory) with a recorded history
// to look at: a price falling from ¥120 to ¥90 over the last week, a changed notice text, failures,
// recoveries and stock changes of three targets. Does nothing when it already holds a history.
// Throws Error when the store cannot be written.
void write_demo_history(const QString& output);

// The names the demo history uses for its price field and its notice-text field.
QString demo_price_field();
QString demo_notice_field();

} // namespace lumivale
