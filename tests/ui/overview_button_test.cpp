#include <gtest/gtest.h>

#include <QTest>

#include "support/qt_print.h"
#include "ui/dialogs/overview_dialog.h"
#include "ui/dialogs/task_model.h"
#include "ui/main/main_window.h"
#include "ui/window_controls.h"
#include "ui/window_support.h"

namespace lumivale {
namespace {

class OverviewButton : public test::WindowTest
{
protected:
    MainWindow window{WindowServices{nullptr, [] {}, nullptr}};
    QPushButton* button = test::named<QPushButton>(window, "overview_button");
};

TEST_F(OverviewButton, StandsBetweenTheHistoryAndTheNoticesWithAThreePartTip)
{
    ASSERT_TRUE(button);
    EXPECT_EQ(button->text(), QStringLiteral("目标总览"));
    EXPECT_EQ(button->toolTip(), QStringLiteral("查看每个目标的状态和各字段的当前值\n示例：点击目标总览\n"
                                                "注意：运行中也可打开，每 2 秒自动刷新"));
    // The viewers' buttons in the order the card made them, which is the order of their row.
    QStringList order;
    for (QPushButton* viewer : button->parentWidget()->findChildren<QPushButton*>()) {
        if (viewer->objectName().endsWith(QLatin1String("_button")) && viewer->parentWidget() == button->parentWidget())
            order << viewer->objectName();
    }
    const int at = order.indexOf(QStringLiteral("overview_button"));
    ASSERT_GT(at, 0);
    EXPECT_EQ(order[at - 1], QStringLiteral("history_button"));
    EXPECT_EQ(order.value(at + 1), QStringLiteral("notifications_button"));
}

TEST_F(OverviewButton, OpensOneOverviewThatFollowsTheRunsOfTheWindowsTask)
{
    window.show();
    button->click();
    auto dialogs = window.findChildren<OverviewDialog*>();
    ASSERT_EQ(dialogs.size(), 1);
    OverviewDialog* overview = dialogs.first();
    EXPECT_TRUE(overview->isVisible());
    EXPECT_FALSE(overview->isModal());
    button->click();
    EXPECT_EQ(window.findChildren<OverviewDialog*>().size(), 1);

    // A run locks the window's task; the overview then refreshes every 2 seconds.
    window.update_controls(true);
    EXPECT_TRUE(overview->running());
    EXPECT_TRUE(overview->refresh_timer().isActive());
    window.update_controls(false);
    EXPECT_FALSE(overview->running());

    // Closed, it is gone; the next click makes a new one.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !overview->busy(); }, 10000));
    overview->close();
    EXPECT_TRUE(QTest::qWaitFor([&] { return window.findChildren<OverviewDialog*>().isEmpty(); }, 5000));
    button->click();
    EXPECT_EQ(window.findChildren<OverviewDialog*>().size(), 1);
}

} // namespace
} // namespace lumivale
