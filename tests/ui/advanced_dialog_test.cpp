#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTest>

#include "app/json.h"
#include "extract/task_config.h"
#include "support/accessible_control.h"
#include "support/qt_print.h"
#include "support/utf8_list.h"
#include "ui/dialogs/advanced_dialog.h"
#include "ui/prompt_recorder.h"

namespace lumivale {
namespace {

using test::control;

// Matches the whole visible text, so a reworded label fails here by name. ADD_FAILURE is used
// because the fatal ASSERT macros cannot stand in a function that returns a value.
QCheckBox* check(QWidget* dialog, const QString& text)
{
    for (QCheckBox* box : dialog->findChildren<QCheckBox*>())
        if (box->text() == text)
            return box;
    ADD_FAILURE() << "no check box " << text.toStdString();
    return nullptr;
}

// Lists the member names in stored order. The tests compare this list beside the objects
// themselves, so that a key that only changed its place is noticed too.
QStringList keys(const Json& object)
{
    QStringList result;
    for (const Json::Member& member : object.members())
        result << member.first;
    return result;
}

// Every one of the nineteen options away from its default.
Json changed_options()
{
    return Json::object({
        {QStringLiteral("interval"), 300},
        {QStringLiteral("once"), true},
        {QStringLiteral("workers"), 9},
        {QStringLiteral("timeout"), 33},
        {QStringLiteral("retries"), 5},
        {QStringLiteral("max_mb"), 64},
        {QStringLiteral("host_gap"), 7},
        {QStringLiteral("cooldown"), 0},
        {QStringLiteral("failure_threshold"), 100},
        {QStringLiteral("failure_notice"), false},
        {QStringLiteral("notify_initial"), true},
        {QStringLiteral("desktop"), false},
        {QStringLiteral("sound"), false},
        {QStringLiteral("rescan"), false},
        {QStringLiteral("user_agent"), "Probe/2.0 (+https://example.com/bot)"},
        {QStringLiteral("headers"), Json::object({{QStringLiteral("Referer"), "https://example.com/页面"},
                                                  {QStringLiteral("Cookie"), "session=abc"}})},
        {QStringLiteral("encoding"), "gb18030"},
        {QStringLiteral("proxy"), "http://user@proxy.example.com:3128"},
        {QStringLiteral("use_system_proxy"), false},
        {QStringLiteral("merge_window"), 120},
        {QStringLiteral("browser"), "auto"},
        {QStringLiteral("browser_path"), "/opt/chrome/chrome"},
        {QStringLiteral("browser_tabs"), 3},
        {QStringLiteral("browser_wait"), 20},
    });
}

TEST(AdvancedDialog, AcceptChecksRunInOrderWithTheirMessages)
{
    const QString headers_message = QStringLiteral("请求头必须是 JSON 对象，键和值都必须是文字");
    const QString name_message = QStringLiteral("请求头名称不能包含空格或冒号，值不能包含换行");
    const QString proxy_message = QStringLiteral("代理必须以 http:// 或 https:// 开头");
    const QString agent_message = QStringLiteral("浏览器标识不能为空");
    const QString ua = QStringLiteral("Probe/1.0");
    struct Case
    {
        const char* name;
        QString headers;
        QString proxy;
        QString user_agent;
        QString message; // empty: accepted
        Json stored_headers = Json::object();
    };
    const Case cases[] = {
        // Headers.
        {"empty editor", QString(), QString(), ua, QString()},
        {"blank editor", QStringLiteral(" \n\t "), QString(), ua, QString()},
        {"empty object", QStringLiteral("{}"), QString(), ua, QString()},
        {"headers kept in written order", QStringLiteral(" {\"X-B\": \"2\", \"Cookie\": \"会话=1\"}\n"), QString(), ua,
         QString(), Json::object({{QStringLiteral("X-B"), "2"}, {QStringLiteral("Cookie"), "会话=1"}})},
        {"malformed JSON", QStringLiteral("\n\n  {\"Cookie\": }"), QString(), ua,
         QStringLiteral("JSON 格式错误：第 1 行第 12 列，缺少值")},
        {"array", QStringLiteral("[\"Cookie\"]"), QString(), ua, headers_message},
        {"number value", QStringLiteral("{\"X-Count\": 1}"), QString(), ua, headers_message},
        {"null value", QStringLiteral("{\"X-Count\": null}"), QString(), ua, headers_message},
        {"name with a blank", QStringLiteral("{\"X Y\": \"1\"}"), QString(), ua, name_message},
        {"name with an ideographic space", QStringLiteral("{\"X\u3000Y\": \"1\"}"), QString(), ua, name_message},
        {"name with a colon", QStringLiteral("{\"X:Y\": \"1\"}"), QString(), ua, name_message},
        {"empty name", QStringLiteral("{\"\": \"1\"}"), QString(), ua, name_message},
        {"escaped line feed in a value", QStringLiteral("{\"X\": \"a\\nInjected: 1\"}"), QString(), ua, name_message},
        {"escaped carriage return in a value", QStringLiteral("{\"X\": \"a\\rb\"}"), QString(), ua, name_message},
        // Proxy.
        {"proxy in capitals", QString(), QStringLiteral(" HTTPS://proxy.example.com:8080 "), ua, QString()},
        {"plain http proxy", QString(), QStringLiteral("http://127.0.0.1:7890"), ua, QString()},
        {"socks proxy", QString(), QStringLiteral("socks5://127.0.0.1:1080"), ua, proxy_message},
        {"bare address and port", QString(), QStringLiteral("127.0.0.1:7890"), ua, proxy_message},
        {"bare host name and port", QString(), QStringLiteral("localhost:7890"), ua, proxy_message},
        {"no scheme at all", QString(), QStringLiteral("proxy.example.com"), ua, proxy_message},
        // Browser identification.
        {"blank user agent", QString(), QString(), QStringLiteral("   "), agent_message},
        {"user agent with a line break", QString(), QString(), QStringLiteral("Probe/1.0\r\nX-Injected: 1"),
         QStringLiteral("浏览器标识不能包含换行")},
        // Several faults: only the first in order is reported.
        {"headers before proxy and user agent", QStringLiteral("[1]"), QStringLiteral("socks5://h:1"),
         QStringLiteral(" "), headers_message},
        {"proxy before user agent", QString(), QStringLiteral("socks5://h:1"), QStringLiteral(" "), proxy_message},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PromptRecorder prompts;
        const Json given = DEFAULT_OPTIONS();
        AdvancedDialog dialog(given);
        dialog.show();
        control<QPlainTextEdit>(&dialog, QStringLiteral("额外请求头"))->setPlainText(c.headers);
        control<QLineEdit>(&dialog, QStringLiteral("指定代理"))->setText(c.proxy);
        control<QLineEdit>(&dialog, QStringLiteral("浏览器标识"))->setText(c.user_agent);
        dialog.accept();
        if (c.message.isEmpty()) {
            EXPECT_TRUE(prompts.messages.empty());
            EXPECT_EQ(dialog.result(), QDialog::Accepted);
            EXPECT_EQ(dialog.options()[QStringLiteral("headers")], c.stored_headers);
            EXPECT_EQ(keys(dialog.options()[QStringLiteral("headers")]), keys(c.stored_headers));
            EXPECT_EQ(dialog.options()[QStringLiteral("proxy")].as_string(), c.proxy.trimmed());
            EXPECT_EQ(dialog.options()[QStringLiteral("user_agent")].as_string(), ua);
        } else {
            ASSERT_EQ(prompts.messages.size(), 1u);
            EXPECT_EQ(prompts.messages[0].kind, BoxKind::warning);
            EXPECT_EQ(prompts.messages[0].title, QStringLiteral("高级设置"));
            EXPECT_EQ(prompts.messages[0].text, c.message);
            EXPECT_TRUE(dialog.isVisible()) << "the dialog stays open";
            EXPECT_EQ(dialog.options(), given) << "options are untouched";
            EXPECT_EQ(control<QPlainTextEdit>(&dialog, QStringLiteral("额外请求头"))->toPlainText(), c.headers);
            EXPECT_EQ(control<QLineEdit>(&dialog, QStringLiteral("指定代理"))->text(), c.proxy);
        }
    }
}

TEST(AdvancedDialog, RoundTripKeepsEveryKey)
{
    const Json given = changed_options();
    AdvancedDialog dialog(given);

    // Every control shows its option.
    EXPECT_EQ(control<QSpinBox>(&dialog, QStringLiteral("并发数量"))->value(), 9);
    EXPECT_EQ(control<QSpinBox>(&dialog, QStringLiteral("请求超时"))->value(), 33);
    EXPECT_EQ(control<QSpinBox>(&dialog, QStringLiteral("失败重试"))->value(), 5);
    EXPECT_EQ(control<QSpinBox>(&dialog, QStringLiteral("体积上限"))->value(), 64);
    EXPECT_EQ(control<QSpinBox>(&dialog, QStringLiteral("同站间隔"))->value(), 7);
    EXPECT_EQ(control<QComboBox>(&dialog, QStringLiteral("文字编码"))->currentData().toString(),
              QStringLiteral("gb18030"));
    EXPECT_EQ(control<QSpinBox>(&dialog, QStringLiteral("通知冷却"))->value(), 0);
    EXPECT_EQ(control<QSpinBox>(&dialog, QStringLiteral("失败阈值"))->value(), 100);
    EXPECT_FALSE(check(&dialog, QStringLiteral("读取系统代理"))->isChecked());
    EXPECT_FALSE(check(&dialog, QStringLiteral("连续失败及恢复时通知"))->isChecked());
    EXPECT_TRUE(check(&dialog, QStringLiteral("首次取值满足条件也通知"))->isChecked());
    EXPECT_FALSE(check(&dialog, QStringLiteral("每轮重新扫描输入文件"))->isChecked());
    // Pretty-printed by two, non-ASCII text as itself.
    EXPECT_EQ(control<QPlainTextEdit>(&dialog, QStringLiteral("额外请求头"))->toPlainText(),
              QStringLiteral("{\n  \"Referer\": \"https://example.com/页面\",\n  \"Cookie\": \"session=abc\"\n}"));

    dialog.accept();
    ASSERT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(dialog.options(), given);
    EXPECT_EQ(keys(dialog.options()), keys(given)) << "no key moves or goes missing";
    EXPECT_EQ(keys(dialog.options()[QStringLiteral("headers")]),
              QStringList({QStringLiteral("Referer"), QStringLiteral("Cookie")}));
    EXPECT_EQ(validate_config(Json::object({{QStringLiteral("version"), 1},
                                            {QStringLiteral("inputs"), Json::array()},
                                            {QStringLiteral("output"), ""},
                                            {QStringLiteral("options"), dialog.options()},
                                            {QStringLiteral("fields"), Json::array()}}))[QStringLiteral("options")],
              given)
        << "what the dialog hands back passes task validation unchanged";

    // Editing through the controls changes only the edited keys; the four window keys pass through.
    AdvancedDialog again(dialog.options());
    control<QSpinBox>(&again, QStringLiteral("并发数量"))->setValue(2);
    control<QComboBox>(&again, QStringLiteral("文字编码"))->setCurrentIndex(0);
    check(&again, QStringLiteral("每轮重新扫描输入文件"))->setChecked(true);
    control<QPlainTextEdit>(&again, QStringLiteral("额外请求头"))->clear();
    again.accept();
    Json expected = given;
    expected.insert(QStringLiteral("workers"), 2);
    expected.insert(QStringLiteral("encoding"), QStringLiteral("自动"));
    expected.insert(QStringLiteral("rescan"), true);
    expected.insert(QStringLiteral("headers"), Json::object());
    EXPECT_EQ(again.options(), expected);
    for (const char* key : {"interval", "once", "desktop", "sound"})
        EXPECT_EQ(again.options()[QString::fromLatin1(key)], given[QString::fromLatin1(key)]) << key;
}

TEST(AdvancedDialog, DefaultsShowRoundedGapAndFallBackForUnknownValues)
{
    Json given = DEFAULT_OPTIONS();
    given.insert(QStringLiteral("host_gap"), 2.6);
    given.insert(QStringLiteral("encoding"), QStringLiteral("gbk"));
    AdvancedDialog dialog(given);
    // 2.6 is rounded to the nearest second, giving 3; cutting off the fraction would give 2.
    EXPECT_EQ(control<QSpinBox>(&dialog, QStringLiteral("同站间隔"))->value(), 3);
    // No item carries "gbk" as its data, so the box falls back to the automatic entry instead of
    // having no selection.
    EXPECT_EQ(control<QComboBox>(&dialog, QStringLiteral("文字编码"))->currentData().toString(),
              QStringLiteral("自动"));
    EXPECT_TRUE(control<QPlainTextEdit>(&dialog, QStringLiteral("额外请求头"))->toPlainText().isEmpty());
    EXPECT_TRUE(control<QPlainTextEdit>(&dialog, QStringLiteral("额外请求头"))
                    ->placeholderText()
                    .contains(QStringLiteral("\"Referer\"")));
    dialog.accept();
    // The type matters as well as the value: the option came in as the fraction 2.6 and must leave
    // as the integer 3, even though the user touched nothing.
    EXPECT_TRUE(dialog.options()[QStringLiteral("host_gap")].is_integer()) << "saved as whole seconds";
    EXPECT_EQ(dialog.options()[QStringLiteral("host_gap")].as_int64(), 3);
}

TEST(AdvancedDialog, ControlsCarryTheirRangesAndTips)
{
    AdvancedDialog dialog(DEFAULT_OPTIONS());
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("高级设置"));
    auto* tabs = dialog.findChild<QTabWidget*>();
    ASSERT_NE(tabs, nullptr);
    ASSERT_EQ(tabs->count(), 4);
    EXPECT_EQ(tabs->tabText(0), QStringLiteral("网络与读取"));
    EXPECT_EQ(tabs->tabText(1), QStringLiteral("通知与任务"));
    EXPECT_EQ(tabs->tabText(2), QStringLiteral("远程通知"));
    EXPECT_EQ(tabs->tabText(3), QStringLiteral("浏览器加载"));
    auto* save = dialog.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok);
    EXPECT_EQ(save->text(), QStringLiteral("保存设置"));

    struct Spin
    {
        const char* caption;
        int minimum;
        int maximum;
        const char* suffix;
    };
    const Spin spins[] = {
        {"并发数量", 1, 16, ""},     {"请求超时", 3, 120, " 秒"},  {"失败重试", 0, 5, " 次"},
        {"体积上限", 1, 64, " MB"},  {"同站间隔", 0, 60, " 秒"},   {"通知冷却", 0, 86400, " 秒"},
        {"失败阈值", 1, 100, " 次"}, {"合并间隔", 5, 3600, " 秒"},
    };
    for (const Spin& s : spins) {
        SCOPED_TRACE(s.caption);
        QSpinBox* spin = control<QSpinBox>(&dialog, QString::fromUtf8(s.caption));
        ASSERT_NE(spin, nullptr);
        EXPECT_EQ(spin->minimum(), s.minimum);
        EXPECT_EQ(spin->maximum(), s.maximum);
        EXPECT_EQ(spin->suffix(), QString::fromUtf8(s.suffix));
        EXPECT_EQ(spin->toolTip().count(QLatin1Char('\n')), 2) << "purpose, example and note";
    }
    QStringList encodings;
    QComboBox* combo = control<QComboBox>(&dialog, QStringLiteral("文字编码"));
    for (int i = 0; i < combo->count(); ++i)
        encodings << combo->itemData(i).toString();
    EXPECT_EQ(encodings, test::utf8_list({"自动", "utf-8", "gb18030", "big5", "utf-16", "windows-1252"}));
    EXPECT_EQ(control<QLineEdit>(&dialog, QStringLiteral("指定代理"))->placeholderText(),
              QStringLiteral("留空使用系统设置；例如 http://127.0.0.1:7890"));
    EXPECT_GE(control<QPlainTextEdit>(&dialog, QStringLiteral("额外请求头"))->minimumHeight(), 90);
    // The notices page's explanation (the channel page has hints of its own).
    QLabel* hint = nullptr;
    for (QLabel* label : dialog.findChildren<QLabel*>(QStringLiteral("hint")))
        if (label->text().startsWith(QStringLiteral("每个字段单独设置通知条件。")))
            hint = label;
    ASSERT_NE(hint, nullptr);
    EXPECT_EQ(hint->text().count(QLatin1Char('\n')), 3) << "four lines";
}

// On both pages the number boxes fill their column, as the edits and check boxes do.
TEST(AdvancedDialog, SpinBoxesFillTheirColumnOnBothPages)
{
    AdvancedDialog dialog(DEFAULT_OPTIONS());
    // Geometry is only meaningful once the dialog is shown and its layouts have been given a size.
    dialog.show();
    auto* tabs = dialog.findChild<QTabWidget*>();
    struct Case
    {
        int page;
        const char* spin;
        const char* beside; // a control in the same column, or spanning to the same right edge
    };
    const Case cases[] = {
        {0, "并发数量", "失败重试"},
        {1, "通知冷却", "失败阈值"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.spin);
        tabs->setCurrentIndex(k.page);
        QWidget* page = tabs->currentWidget();
        // A page that has just been brought to the front may still wait for its layout pass.
        // Activating the layout does that pass now, without running the event loop, so the
        // rectangles read below are current.
        page->layout()->activate();
        auto* grid = qobject_cast<QGridLayout*>(page->layout());
        ASSERT_NE(grid, nullptr);
        QSpinBox* spin = control<QSpinBox>(&dialog, QString::fromUtf8(k.spin));
        // Row 0, column 1 is the cell of the spin box under test on either page. Its left edge
        // alone would not be enough: a box kept at its preferred size could start there and still
        // end short, so the width is compared as well.
        const QRect cell = grid->cellRect(0, 1);
        EXPECT_EQ(spin->geometry().left(), cell.left());
        EXPECT_EQ(spin->geometry().width(), cell.width());
        EXPECT_EQ(control<QSpinBox>(&dialog, QString::fromUtf8(k.beside))->width(), spin->width());
    }
    // On the second page the column runs to the page's right margin, like the check boxes below.
    EXPECT_EQ(control<QSpinBox>(&dialog, QStringLiteral("通知冷却"))->geometry().right(),
              check(&dialog, QStringLiteral("每轮重新扫描输入文件"))->geometry().right());
}

TEST(AdvancedDialog, CancelChangesNothing)
{
    const Json given = changed_options();
    AdvancedDialog dialog(given);
    dialog.show();
    // Each of these edits would pass the checks, so only the cancelling can be what keeps them out
    // of the options.
    control<QSpinBox>(&dialog, QStringLiteral("并发数量"))->setValue(1);
    control<QLineEdit>(&dialog, QStringLiteral("浏览器标识"))->setText(QStringLiteral("Other/1.0"));
    control<QPlainTextEdit>(&dialog, QStringLiteral("额外请求头"))->setPlainText(QStringLiteral("{}"));
    check(&dialog, QStringLiteral("首次取值满足条件也通知"))->setChecked(false);
    // Clicking the real button also tests that it is connected to the dialog's rejection.
    QTest::mouseClick(dialog.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Cancel), Qt::LeftButton);
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(dialog.options(), given);
}

TEST(AdvancedDialog, SaveButtonRunsTheChecks)
{
    PromptRecorder prompts;
    AdvancedDialog dialog(DEFAULT_OPTIONS());
    dialog.show();
    control<QLineEdit>(&dialog, QStringLiteral("指定代理"))->setText(QStringLiteral("socks5://127.0.0.1:1080"));
    QPushButton* save = dialog.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok);
    QTest::mouseClick(save, Qt::LeftButton);
    // The first click is stopped by the proxy check, with one warning and the dialog still open.
    ASSERT_EQ(prompts.messages.size(), 1u);
    EXPECT_TRUE(dialog.isVisible());
    control<QLineEdit>(&dialog, QStringLiteral("指定代理"))->clear();
    QTest::mouseClick(save, Qt::LeftButton);
    // The recorder keeps its messages, so a count that is still 1 means the second click raised no
    // warning. The same dialog can be corrected and saved after a refusal.
    EXPECT_EQ(prompts.messages.size(), 1u);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
}

} // namespace
} // namespace lumivale
