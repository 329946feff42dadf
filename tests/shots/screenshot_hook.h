#pragma once

#include <QStringList>

namespace lumivale {

class MainWindow;

// Test-only: lets scripts/screenshots.sh show more than the bare window. Does nothing unless the
// environment variable LUMIVALE_SCREENSHOT_OPEN names, comma-separated and in order, the steps of
// screenshot_steps(). Unknown names are ignored. Each step runs from the event loop, so modal
// dialogs open as they would for a user; steps that wait for background work are retried until it
// has finished. When the last step is done and LUMIVALE_SCREENSHOT_READY names a file, that file is
// created, so the script knows when to take its picture.
void open_for_screenshot(MainWindow& window);

// The step names the hook knows: "sample" (a filled-in task and log lines of every level), "demo" (a
// local sample page as the source and an output directory with a recorded history), "notice",
// "notifications", "batch", "source_menu", "usage", "advanced", "field", "edit", "history", "load"
// (the open field dialog loads its sample), "pick" (it takes the price candidate and tests it),
// "stock" (it takes the stock line, a positional locator, with "包含文字 有货" and tests it),
// "threshold" (it tests its rule again under "数值小于等于 99"), "tbody" (it tests a selector
// copied from a browser, with tbody, on a table without one), "alerts" (a price change, new
// entries of a list and a failure reach the popup and the notice list), "line_tip" (the open
// notice list shows the tool tip of its line about urls_8), "page2" and "page3" (the open dialog
// shows its second or third tab), "rows" (the open history shows its rows), "details" (a change
// row's details), "trend" (the price trend chart), "channels" (remote-notice channels of every
// kind), "channel" (the open advanced settings edit the first channel), "test" (they send a test
// message through it and show the result), "targets" (thirty targets checked once, then a run of
// them started: changes and failures), "overview" (the target overview opens), "overview_rows" (it
// shows the run's first round).
QStringList screenshot_steps();

} // namespace lumivale
