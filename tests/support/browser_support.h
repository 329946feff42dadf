#pragma once

#include <gtest/gtest.h>

#include <QString>

#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace lumivale::test {

// The browser the tests load pages with (Debian's chromium, or the first one find_browser knows),
// or empty with `why` set to the reason the browser tests are skipped.
QString test_browser(QString* why);

// Processes still running (zombies not counted) whose command line names `needle`, such as a
// browser's profile folder. Always 0 where the process list cannot be read (see the caller's skip).
int processes_naming(const QString& needle);

// A test that loads pages in the browser of test_browser (skipped where there is none), with the
// per-user data folder, and so the program's own browser profile, in a scratch folder.
class BrowserFixture : public ::testing::Test
{
protected:
    void SetUp() override;

    QString program_;
    TempDir appdata_;
    ScopedEnv local_{"LOCALAPPDATA", appdata_.path().toLocal8Bit()};
};

} // namespace lumivale::test
