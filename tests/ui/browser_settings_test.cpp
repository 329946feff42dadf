#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QTabWidget>
#include <QTest>

#include "app/json.h"
#include "extract/task_config.h"
#include "support/accessible_control.h"
#include "support/browser_support.h"
#include "support/http_server.h"
#include "support/qt_print.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "ui/dialogs/advanced_dialog.h"
#include "ui/dialogs/field_dialog.h"
#include "ui/prompt_recorder.h"

namespace lumivale {
namespace {

using test::HttpReply;

Json test_options()
{
    Json options = DEFAULT_OPTIONS();
    options.insert(option_key::USE_SYSTEM_PROXY, false);
    options.insert(option_key::RETRIES, 0);
    return options;
}

QPushButton* button(QWidget& dialog, const QString& text)
{
    for (QPushButton* widget : dialog.findChildren<QPushButton*>()) {
        if (widget->text() == text)
            return widget;
    }
    ADD_FAILURE() << "no button " << text.toStdString();
    return nullptr;
}

TEST(AdvancedDialogBrowser, ShowsAndWritesTheBrowserOptions)
{
    Json options = test_options();
    options.insert(option_key::BROWSER, BROWSER_ALWAYS);
    options.insert(option_key::BROWSER_PATH, QStringLiteral("/opt/edge/msedge"));
    options.insert(option_key::BROWSER_TABS, 2);
    options.insert(option_key::BROWSER_WAIT, 30);
    AdvancedDialog dialog(options);
    QComboBox* mode = test::control<QComboBox>(&dialog, QStringLiteral("浏览器加载"));
    ASSERT_NE(mode, nullptr);
    EXPECT_EQ(mode->currentText(), QStringLiteral("总是"));
    EXPECT_EQ(test::control<QLineEdit>(&dialog, QStringLiteral("浏览器程序"))->text(),
              QStringLiteral("/opt/edge/msedge"));
    QSpinBox* tabs = test::control<QSpinBox>(&dialog, QStringLiteral("同时加载"));
    QSpinBox* wait = test::control<QSpinBox>(&dialog, QStringLiteral("最长等待"));
    EXPECT_EQ(tabs->value(), 2);
    EXPECT_EQ(wait->value(), 30);
    EXPECT_EQ(tabs->maximum(), 8);
    EXPECT_EQ(wait->maximum(), 60);
    QStringList items;
    for (int i = 0; i < mode->count(); ++i)
        items << mode->itemText(i);
    EXPECT_EQ(items, (QStringList{QStringLiteral("不使用"), QStringLiteral("自动"), QStringLiteral("总是")}));
    EXPECT_TRUE(mode->toolTip().contains(QStringLiteral("示例：")) &&
                mode->toolTip().contains(QStringLiteral("注意：")));

    mode->setCurrentIndex(mode->findData(BROWSER_AUTO));
    test::control<QLineEdit>(&dialog, QStringLiteral("浏览器程序"))
        ->setText(QStringLiteral("  \"/usr/bin/chromium\" "));
    tabs->setValue(6);
    dialog.accept();
    ASSERT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(dialog.options()[option_key::BROWSER], Json(BROWSER_AUTO));
    EXPECT_EQ(dialog.options()[option_key::BROWSER_PATH], Json(QStringLiteral("/usr/bin/chromium")));
    EXPECT_EQ(dialog.options()[option_key::BROWSER_TABS], Json(6));
    EXPECT_EQ(dialog.options()[option_key::BROWSER_WAIT], Json(30));
}

TEST(AdvancedDialogBrowser, CheckShowsTheVersionOrWhyNot)
{
    QString why;
    const QString program = test::test_browser(&why);
    if (program.isEmpty())
        GTEST_SKIP() << why.toStdString();
    struct Case
    {
        QString path;
        QString shown;
    } cases[] = {
        {program, QStringLiteral("Chrome/")},
        {QStringLiteral("/no/such/browser"),
         QStringLiteral("浏览器不可用：指定的浏览器程序不存在或无法运行：/no/such/browser")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        AdvancedDialog dialog(test_options());
        test::control<QLineEdit>(&dialog, QStringLiteral("浏览器程序"))->setText(c.path);
        QPushButton* check = button(dialog, QStringLiteral("检测"));
        QTabWidget* pages = dialog.findChild<QTabWidget*>();
        for (int i = 0; i < pages->count(); ++i) {
            if (pages->widget(i)->isAncestorOf(check))
                pages->setCurrentIndex(i);
        }
        dialog.show();
        dialog.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
        check->setFocus();
        QTest::mouseClick(check, Qt::LeftButton);
        QLabel* result = nullptr;
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                for (QLabel* label : dialog.findChildren<QLabel*>()) {
                    if (label->text().contains(c.shown))
                        result = label;
                }
                return result != nullptr && check->isEnabled();
            },
            30000));
        // The button was disabled while it ran: the focus is back on it, not on the next field.
        EXPECT_TRUE(check->hasFocus());
    }
}

// A shop page whose price its script puts in after it loaded: a plain load finds an empty shell.
const QByteArray SHELL_PAGE = R"(<html><head><title>星河小店</title></head><body><div id="app"></div>
<script>setTimeout(() => { document.getElementById('app').innerHTML =
  '<span id="price">¥88.00</span>'; }, 100);</script></body></html>)";

TEST(FieldDialogBrowser, ScriptBuiltSampleIsOfferedTheBrowserAndSavingAsksForAuto)
{
    QString why;
    const QString program = test::test_browser(&why);
    if (program.isEmpty())
        GTEST_SKIP() << why.toStdString();
    test::TempDir appdata;
    const test::ScopedEnv local("LOCALAPPDATA", appdata.path().toLocal8Bit());
    test::HttpServer server;
    server.on("/shop", HttpReply::html(SHELL_PAGE));
    PromptRecorder prompts;
    prompts.confirm_answer = true;
    Json options = test_options();
    options.insert(option_key::BROWSER_PATH, program);
    FieldDialog dialog(server.url(QStringLiteral("/shop")), options, nullptr);
    dialog.show();
    QPushButton* offer = button(dialog, QStringLiteral("用浏览器加载"));
    EXPECT_FALSE(offer->isVisible());

    QTest::mouseClick(button(dialog, QStringLiteral("加载并识别")), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !dialog.previewing(); }, 30000));
    const auto status = [&] { return dialog.findChild<QLabel*>(QStringLiteral("hint"))->text(); };
    EXPECT_TRUE(status().endsWith(QStringLiteral("网页内容可能由脚本生成，可点击“用浏览器加载”。")))
        << status().toStdString();
    EXPECT_TRUE(offer->isVisible());

    QTest::mouseClick(offer, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !dialog.previewing(); }, 30000));
    EXPECT_TRUE(status().startsWith(QStringLiteral("已用浏览器加载并识别"))) << status().toStdString();
    EXPECT_FALSE(offer->isVisible());
    QTableWidget* table = test::control<QTableWidget>(&dialog, QStringLiteral("候选字段"));
    int price_row = -1;
    for (int row = 0; row < table->rowCount(); ++row) {
        if (table->item(row, 1)->text() == QStringLiteral("¥88.00"))
            price_row = row;
    }
    ASSERT_GE(price_row, 0);
    table->setCurrentCell(price_row, 0);
    dialog.use_candidate();
    dialog.accept();
    ASSERT_EQ(dialog.result(), QDialog::Accepted);
    ASSERT_EQ(prompts.asked.size(), 1u);
    EXPECT_EQ(prompts.asked[0].what, QStringLiteral("confirm"));
    EXPECT_TRUE(dialog.browser_auto_requested());
    EXPECT_EQ(test::processes_naming(appdata.path()), 0);
}

} // namespace
} // namespace lumivale
