#pragma once

namespace lumivale {

class MainWindow;

// Test-only: lets scripts/screenshots.sh show more than the bare window. Does nothing unless the
// environment variable LUMIVALE_SCREENSHOT_OPEN names, comma-separated and in order, what to show:
// "sample" (a filled-in task and log lines of every level), "notice" (a test notice batch),
// "notifications", "batch", "source_menu", "usage", "advanced", "field", "history". Unknown names
// are ignored. Each step runs from the event loop, so modal dialogs open as they would for a user.
void open_for_screenshot(MainWindow& window);

} // namespace lumivale
