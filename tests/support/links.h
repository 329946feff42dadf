#pragma once

#include <gtest/gtest.h>

// Skips the running test where the file system links it needs cannot be made: on Windows
// QFile::link makes a shell shortcut (.lnk), a plain file to every path function, and a symbolic
// link needs a privilege a normal user lacks.
#ifdef Q_OS_WIN
#define SKIP_WITHOUT_FILE_SYSTEM_LINKS()                                                                               \
    GTEST_SKIP() << "no file system links: QFile::link makes shell shortcuts on Windows, and symbolic links need a "   \
                    "privilege a normal user lacks"
#else
#define SKIP_WITHOUT_FILE_SYSTEM_LINKS() (void)0
#endif
