#pragma once

#include <QString>

namespace lumivale::test {

// The browser the tests load pages with (Debian's chromium, or the first one find_browser knows),
// or empty with `why` set to the reason the browser tests are skipped.
QString test_browser(QString* why);

// Processes still running (zombies not counted) whose command line names `needle`, such as a
// browser's profile folder. Always 0 where the process list cannot be read (see the caller's skip).
int processes_naming(const QString& needle);

} // namespace lumivale::test
