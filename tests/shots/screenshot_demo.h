#pragma once

#include <QString>

#include "app/json.h"

namespace lumivale {

// Test-only, for the screenshot hook: fills `output` (an output directory) with a recorded history
// to look at: a price falling from ¥120 to ¥90 over the last week, a changed notice text, failures,
// recoveries and stock changes of three targets. Does nothing when it already holds a history.
// Throws Error when the store cannot be written.
void write_demo_history(const QString& output);

// Test-only, for the screenshot hook: a task of 30 targets in `folder` (26 shop pages on disk and 4
// addresses that no server answers, named in a list file), checked once headless (the pages'
// baselines, the addresses' first failures); then 8 pages change their price. Returns the task
// document; a run of it records those changes and further failures. Throws Error.
Json write_overview_demo(const QString& folder);

// The names the demo history uses for its price field and its notice-text field.
QString demo_price_field();
QString demo_notice_field();

} // namespace lumivale
