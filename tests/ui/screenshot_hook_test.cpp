#include <gtest/gtest.h>

#include <QApplication>
#include <QFileInfo>
#include <QTableWidget>
#include <QTest>
#include <QTimer>

#include "shots/screenshot_hook.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "ui/dialogs/history_dialog.h"
#include "ui/main/main_window.h"
#include "window_support.h"

namespace lumivale {
namespace {

class ScreenshotHook : public test::WindowTest
{
};

TEST_F(ScreenshotHook, RunsOnlyTheStepsTheEnvironmentNames)
{
    test::TempDir folder;
    const QString ready = folder.file(QStringLiteral("ready"));
    MainWindow plain;
    {
        test::ScopedEnv open("LUMIVALE_SCREENSHOT_OPEN", std::nullopt);
        test::ScopedEnv done("LUMIVALE_SCREENSHOT_READY", std::nullopt);
        open_for_screenshot(plain);
    }
    const size_t plain_fields = plain.task().fields().size();
    MainWindow shown;
    {
        test::ScopedEnv open("LUMIVALE_SCREENSHOT_OPEN", QByteArray("no-such-step, sample"));
        test::ScopedEnv done("LUMIVALE_SCREENSHOT_READY", ready.toUtf8());
        open_for_screenshot(shown);
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return QFileInfo::exists(ready); }, 30000));
    EXPECT_EQ(shown.task().fields().size(), 4U);
    EXPECT_FALSE(shown.task().sources_text().isEmpty());
    // Started first with the same delay, the plain window would have changed by now.
    EXPECT_EQ(plain.task().fields().size(), plain_fields);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

TEST_F(ScreenshotHook, DemoHistoryOpensWithItsRows)
{
    test::TempDir folder;
    test::ScopedEnv temp("TMPDIR", folder.path().toUtf8());
    const QString ready = folder.file(QStringLiteral("ready"));
    MainWindow window;
    {
        test::ScopedEnv open("LUMIVALE_SCREENSHOT_OPEN", QByteArray("sample,demo,history,rows"));
        test::ScopedEnv done("LUMIVALE_SCREENSHOT_READY", ready.toUtf8());
        open_for_screenshot(window);
    }
    int rows = 0;
    bool closed = false;
    // The history runs modally: look at it from a timer, which also fires inside its event loop.
    QTimer poll;
    poll.setInterval(50);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* history = qobject_cast<HistoryDialog*>(QApplication::activeModalWidget());
        if (closed || !history || !QFileInfo::exists(ready))
            return;
        rows = history->findChild<QTableWidget*>()->rowCount();
        closed = true;
        history->reject();
    });
    poll.start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return closed && QApplication::activeModalWidget() == nullptr; }, 30000));
    // A week of prices, a notice text, failures, a recovery and stock changes.
    EXPECT_GE(rows, 20);
}

} // namespace
} // namespace lumivale
