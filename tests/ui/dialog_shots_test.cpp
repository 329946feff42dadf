// Screenshots of the advanced settings and the guide for a person to look at; runs only when
// LUMIVALE_SHOT_DIR names a folder, on a real display, for example:
//   xvfb-run -a -s "-screen 0 1280x720x24" env QT_QPA_PLATFORM=xcb LUMIVALE_SHOT_DIR=shots
//       build/test/tests/test_ui --gtest_filter='DialogShots.*'
// It writes {dialog}-{width}x{height}.png of the whole screen into that folder.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFont>
#include <QLabel>
#include <QScreen>
#include <QScrollBar>
#include <QTabWidget>
#include <QTest>
#include <QTextBrowser>

#include "app/json.h"
#include "extract/task_config.h"
#include "ui/dialogs/advanced_dialog.h"
#include "ui/dialogs/usage_instructions.h"
#include "ui/shell/gui_startup.h"

namespace lumivale {
namespace {

class DialogShots : public ::testing::Test
{
protected:
    void SetUp() override
    {
        folder_ = qEnvironmentVariable("LUMIVALE_SHOT_DIR");
        if (folder_.isEmpty())
            GTEST_SKIP() << "set LUMIVALE_SHOT_DIR to take screenshots";
        ASSERT_TRUE(QDir().mkpath(folder_));
        screen_ = QGuiApplication::primaryScreen()->geometry().size();
        // As the program starts: Fusion and the font for this screen.
        QApplication::setStyle(QStringLiteral("Fusion"));
        QApplication::setFont(
            QFont(font_family(), font_point_size(QGuiApplication::primaryScreen()->availableGeometry().height())));
    }

    void shoot(QWidget* window, const QString& name)
    {
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
        QTest::qWait(300);
        const QString path =
            QStringLiteral("%1/%2-%3x%4.png").arg(folder_, name).arg(screen_.width()).arg(screen_.height());
        EXPECT_TRUE(QGuiApplication::primaryScreen()->grabWindow(0).save(path)) << path.toStdString();
    }

    QString folder_;
    QSize screen_;
};

TEST_F(DialogShots, AdvancedSettings)
{
    AdvancedDialog dialog(DEFAULT_OPTIONS());
    shoot(&dialog, QStringLiteral("advanced-network"));
    dialog.findChild<QTabWidget*>()->setCurrentIndex(1);
    shoot(&dialog, QStringLiteral("advanced-notices"));
}

TEST_F(DialogShots, UsageGuide)
{
    UsageInstructions dialog;
    // The test program's folder has no pictures; show the ones the program ships with.
    for (const char* name : {"dashang.jpg", "haoyou.jpg"}) {
        for (QLabel* label : dialog.findChildren<QLabel*>()) {
            if (label->text() == QStringLiteral("未找到 ") + QLatin1String(name))
                show_guide_image(label, QStringLiteral(LUMIVALE_TEST_DATA "/../../resources/") + QLatin1String(name),
                                 label->height());
        }
    }
    shoot(&dialog, QStringLiteral("guide-top"));
    QScrollBar* bar = dialog.findChild<QTextBrowser*>()->verticalScrollBar();
    bar->setValue(bar->maximum() / 2);
    shoot(&dialog, QStringLiteral("guide-middle"));
    bar->setValue(bar->maximum());
    shoot(&dialog, QStringLiteral("guide-end"));
}

} // namespace
} // namespace lumivale
