#include <cstdio>

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <QTest>

#include "ui/shell/gui_application.h"
#include "ui/shell/gui_crash_handler.h"
#include "ui/shell/qt_translation.h"

// Qt's offscreen platform plugin never frees its screen objects; that is not ours to fix.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libqoffscreen.so\n";
}

int main(int argc, char** argv)
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // QTemporaryDir makes its folder private (0700), as Qt wants of the runtime folder.
    QTemporaryDir runtime_dir;
    if (!qEnvironmentVariableIsSet("XDG_RUNTIME_DIR"))
        qputenv("XDG_RUNTIME_DIR", runtime_dir.path().toLocal8Bit());
    // Crash logs of failures that escape a test's event handler stay in a folder of the run.
    QTemporaryDir app_data;
    qputenv("LOCALAPPDATA", app_data.path().toLocal8Bit());
    // Preferences and drawn images of the windows under test never reach the user's own folders.
    QTemporaryDir config_home;
    qputenv("XDG_CONFIG_HOME", config_home.path().toLocal8Bit());
    QTemporaryDir cache_home;
    qputenv("XDG_CACHE_HOME", cache_home.path().toLocal8Bit());

    lumivale::Application app(argc, argv);
    app.install_exception_hook();
    // Qt's own texts as users see them.
    lumivale::install_qt_translation();
    // No modal box may block a test run; tests that check boxes install their own recorder.
    lumivale::set_critical_box([](QWidget*, const QString& title, const QString& text) {
        std::fprintf(stderr, "[critical box] %s: %s\n", title.toUtf8().constData(), text.toUtf8().constData());
    });

    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    // Qt's fading line-edit buttons delete their animations only from a running event loop once
    // the animation notices its widget is gone; let them finish so no false leak is reported.
    QTest::qWait(400);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return result;
}
