#include <functional>

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>
#include <QTextEdit>

#include "app/inputs.h"
#include "app/json.h"
#include "app/text.h"
#include "extract/task_config.h"
#include "support/error_of.h"
#include "support/http_server.h"
#include "support/qt_print.h"
#include "support/temp_dir.h"
#include "ui/dialogs/field_dialog.h"
#include "ui/prompt_recorder.h"

namespace lumivale {
namespace {

using test::HttpReply;
using test::HttpServer;
using test::TempDir;

const QByteArray SHOP_PAGE = R"(<html><head><title>星河小店</title></head><body>
<div><span id="price">¥99.00</span></div>
<div><span id="stock">有货</span></div>
<p class="note">送货上门</p>
<b id="blank"></b>
</body></html>)";

// Fetch settings that never reach past the loopback server and never retry.
Json test_options()
{
    Json options = DEFAULT_OPTIONS();
    options.insert(QStringLiteral("use_system_proxy"), false);
    options.insert(QStringLiteral("retries"), 0);
    return options;
}

void write_file(const QString& path, const QByteArray& data)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(data);
}

// Runs the event loop until `done` holds; false when it did not within the time-out.
bool wait_for(const std::function<bool()>& done, int timeout_ms = 30000)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeout_ms)
            return false;
        QTest::qWait(5);
    }
    return true;
}

// The dialog's controls, found the way assistive tools find them: by accessible name or caption.
struct Controls
{
    explicit Controls(FieldDialog& dialog) : dialog(dialog) {}

    // The control of type W whose accessible name (or, for buttons and labels, caption) is `key`.
    template <typename W> W* find(const QString& key, QString (W::*property)() const) const
    {
        for (W* widget : dialog.findChildren<W*>()) {
            if ((widget->*property)() == key)
                return widget;
        }
        ADD_FAILURE() << "no control " << key.toStdString();
        return nullptr;
    }
    template <typename W> W* named(const QString& name) const { return find<W>(name, &W::accessibleName); }
    QPushButton* button(const QString& text) const { return find<QPushButton>(text, &QPushButton::text); }
    QCheckBox* check(const QString& text) const { return find<QCheckBox>(text, &QCheckBox::text); }
    QLabel* label(const QString& text) const { return find<QLabel>(text, &QLabel::text); }
    QLineEdit* edit(const QString& name) const { return named<QLineEdit>(name); }
    QComboBox* combo(const QString& name) const { return named<QComboBox>(name); }
    QTableWidget* table() const { return named<QTableWidget>(QStringLiteral("候选字段")); }
    QTabWidget* tabs() const { return dialog.findChild<QTabWidget*>(); }
    QString status() const { return dialog.findChild<QLabel*>(QStringLiteral("hint"))->text(); }
    QLabel* mode_hint() const { return dialog.findChild<QLabel*>(QStringLiteral("muted")); }
    void click(const QString& text) const { QTest::mouseClick(button(text), Qt::LeftButton); }
    bool idle() const
    {
        return wait_for([this] { return !dialog.previewing(); });
    }
    void set_mode(const QString& key) const { select(QStringLiteral("取值方式"), key); }
    void set_condition(const QString& key) const { select(QStringLiteral("通知条件"), key); }
    void select(const QString& name, const QString& key) const
    {
        QComboBox* box = combo(name);
        box->setCurrentIndex(box->findData(key));
    }
    int row_of(const QString& locator) const
    {
        for (int row = 0; row < table()->rowCount(); ++row) {
            if (table()->item(row, 2)->text() == locator)
                return row;
        }
        return -1;
    }
    std::vector<bool> shown_rows() const
    {
        std::vector<bool> shown;
        for (int row = 0; row < table()->rowCount(); ++row)
            shown.push_back(!table()->isRowHidden(row));
        return shown;
    }

    FieldDialog& dialog;
};

// A rule that was saved before, under its own name, disabled.
FieldRule saved_rule()
{
    FieldRule rule;
    rule.name = QStringLiteral("商品价格");
    rule.mode = QStringLiteral("css");
    rule.expression = QStringLiteral("#price");
    rule.attribute = QStringLiteral("content");
    rule.condition = QStringLiteral("le");
    rule.operand = QStringLiteral("99");
    rule.ignore_case = true;
    rule.normalize_space = false;
    rule.enabled = false;
    return rule;
}

TEST(FieldDialog, NewFieldOpensOnPageOneWithKeywordDefaults)
{
    FieldDialog dialog(QStringLiteral("https://shop.example.com/1"), test_options(), nullptr);
    dialog.show();
    Controls c(dialog);
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("字段向导 · 识别、预览与通知条件"));
    EXPECT_EQ(c.tabs()->currentIndex(), 0);
    EXPECT_EQ(c.tabs()->tabText(0), QStringLiteral("① 识别网页字段"));
    EXPECT_EQ(c.edit(QStringLiteral("示例来源"))->text(), QStringLiteral("https://shop.example.com/1"));
    EXPECT_EQ(c.edit(QStringLiteral("字段名称"))->text(), QStringLiteral("新字段"));
    EXPECT_EQ(c.combo(QStringLiteral("取值方式"))->currentData().toString(), QStringLiteral("keyword"));
    EXPECT_EQ(c.combo(QStringLiteral("通知条件"))->currentData().toString(), QStringLiteral("change"));
    EXPECT_FALSE(c.edit(QStringLiteral("比较值"))->isEnabled());
    EXPECT_TRUE(c.edit(QStringLiteral("结束文字"))->isHidden());
    EXPECT_TRUE(c.label(QStringLiteral("结束文字"))->isHidden());
    EXPECT_TRUE(c.edit(QStringLiteral("HTML 属性"))->isHidden());
    EXPECT_TRUE(c.label(QStringLiteral("HTML 属性"))->isHidden());
    EXPECT_TRUE(c.mode_hint()->text().startsWith(QStringLiteral("提取正文中包含关键词的整行")));
    EXPECT_EQ(c.status(), QStringLiteral("建议先加载示例，再选择字段；每个字段可设置独立通知条件。"));
    EXPECT_EQ(c.button(QStringLiteral("加载并识别"))->property("role").toString(), QStringLiteral("primary"));
    EXPECT_EQ(c.button(QStringLiteral("保存字段"))->property("role").toString(), QStringLiteral("primary"));

    // The rule saved from the defaults keeps the id given when the dialog opened.
    c.edit(QStringLiteral("定位内容"))->setText(QStringLiteral("库存"));
    const QString first_id = dialog.current_rule().id;
    EXPECT_EQ(first_id.size(), 32);
    dialog.accept();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(dialog.result_rule().id, first_id);
    EXPECT_EQ(dialog.result_rule().name, QStringLiteral("新字段"));
}

TEST(FieldDialog, EditedFieldOpensOnPageTwoAndKeepsItsIdentity)
{
    const FieldRule rule = saved_rule();
    FieldDialog dialog(QString(), test_options(), &rule);
    dialog.show();
    Controls c(dialog);
    EXPECT_EQ(c.tabs()->currentIndex(), 1);
    EXPECT_EQ(c.edit(QStringLiteral("定位内容"))->text(), QStringLiteral("#price"));
    EXPECT_EQ(c.edit(QStringLiteral("HTML 属性"))->text(), QStringLiteral("content"));
    EXPECT_FALSE(c.edit(QStringLiteral("HTML 属性"))->isHidden());
    EXPECT_TRUE(c.edit(QStringLiteral("比较值"))->isEnabled());
    EXPECT_FALSE(c.check(QStringLiteral("忽略多余空白"))->isChecked());
    EXPECT_TRUE(c.check(QStringLiteral("忽略英文大小写"))->isChecked());
    dialog.accept();
    ASSERT_EQ(dialog.result(), QDialog::Accepted);
    const FieldRule& saved = dialog.result_rule();
    EXPECT_EQ(saved.id, rule.id);
    EXPECT_FALSE(saved.enabled);
    EXPECT_EQ(saved.to_record(), rule.to_record()) << "saving unchanged returns the same rule";

    // A field whose name never left the default opens where a new one does.
    FieldRule unnamed = rule;
    unnamed.name = QStringLiteral("新字段");
    FieldDialog again(QString(), test_options(), &unnamed);
    EXPECT_EQ(Controls(again).tabs()->currentIndex(), 0);
}

TEST(FieldDialog, ModeAndConditionDecideWhichInputsShow)
{
    FieldDialog dialog(QString(), test_options(), nullptr);
    dialog.show();
    Controls c(dialog);
    struct Case
    {
        const char* mode;
        bool locator;
        bool end;
        bool attribute;
        QString hint;
    };
    // "between" first, then "css": the end row goes and the attribute row comes.
    const Case cases[] = {
        {"between", true, true, false,
         QStringLiteral("填写开始与结束文字。例如开始“价格：”、结束“元”，提取中间数字。可跨行匹配。")},
        {"css", true, false, true,
         QStringLiteral("例如 #price、.stock、table tr td:nth-child(2)。多项结果按顺序合并。可在第一页直接选字段。")},
        {"title", false, false, false,
         QStringLiteral("监测网页的 title 标题；如果是 JSON 接口，请改用 JSON 字段路径。")},
        {"json", true, false, false,
         QStringLiteral("例如 data.price、items[0].name、items[*].price 或 /data/price。特殊键名可写 $[\"键.名\"]。")},
        {"text", false, false, false,
         QStringLiteral("监测服务器返回的整页正文，忽略脚本和样式；适合公告。时间、广告可能导致频繁变化。")},
        {"regex", true, false, false,
         QStringLiteral("在正文中匹配；有捕获组时取第一个组。例如 价格\\s*[:：]\\s*([\\d.]+)。匹配超时会报错。")},
        {"keyword", true, false, false,
         QStringLiteral("提取正文中包含关键词的整行。例如填“库存”。如文字和值分在两行，改用前后文字或识别字段。")},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.mode);
        c.set_mode(QString::fromLatin1(k.mode));
        EXPECT_EQ(c.edit(QStringLiteral("定位内容"))->isEnabled(), k.locator);
        EXPECT_FALSE(c.edit(QStringLiteral("定位内容"))->isHidden()) << "the locator row always stays";
        for (const QString& row : {QStringLiteral("结束文字"), QStringLiteral("HTML 属性")}) {
            const bool expected = row == QStringLiteral("结束文字") ? k.end : k.attribute;
            EXPECT_EQ(!c.edit(row)->isHidden(), expected) << row.toStdString();
            EXPECT_EQ(c.edit(row)->isEnabled(), expected) << row.toStdString();
            EXPECT_EQ(!c.label(row)->isHidden(), expected) << row.toStdString();
        }
        EXPECT_EQ(c.mode_hint()->text(), k.hint);
    }

    const QStringList needing = {QStringLiteral("ge"),      QStringLiteral("gt"),       QStringLiteral("le"),
                                 QStringLiteral("lt"),      QStringLiteral("delta"),    QStringLiteral("equals"),
                                 QStringLiteral("percent"), QStringLiteral("contains"), QStringLiteral("not_contains")};
    for (const VocabularyEntry& condition : CONDITIONS()) {
        SCOPED_TRACE(condition.key.toStdString());
        c.set_condition(condition.key);
        EXPECT_EQ(c.edit(QStringLiteral("比较值"))->isEnabled(), needing.contains(condition.key));
    }
}

// The widest caption ("HTML 属性") comes and goes with its row; the inputs stay where they are.
TEST(FieldDialog, InputsKeepTheirPlaceWhileRowsComeAndGo)
{
    FieldDialog dialog(QString(), test_options(), nullptr);
    dialog.show();
    Controls c(dialog);
    c.tabs()->setCurrentIndex(1);
    QLineEdit* name = c.edit(QStringLiteral("字段名称"));
    const auto left = [&] {
        name->parentWidget()->layout()->activate();
        return name->geometry().left();
    };
    c.set_mode(QStringLiteral("css"));
    const int with_attribute = left();
    EXPECT_GT(with_attribute, c.label(QStringLiteral("HTML 属性"))->sizeHint().width());
    for (const char* mode : {"keyword", "between", "title", "css"}) {
        SCOPED_TRACE(mode);
        c.set_mode(QString::fromLatin1(mode));
        EXPECT_EQ(left(), with_attribute);
    }
}

TEST(FieldDialog, SavingValidatesInOrderAndKeepsTheDialogOpen)
{
    const QString css_failure = test::error_of([] {
        FieldRule rule;
        rule.mode = QStringLiteral("css");
        rule.expression = QStringLiteral("div[[");
        rule.validate();
    });
    ASSERT_FALSE(css_failure.isEmpty());
    struct Case
    {
        const char* name;
        QString field_name;
        const char* mode;
        QString locator;
        QString end;
        const char* condition;
        QString operand;
        QString expected; // empty: the rule is saved
    };
    const Case cases[] = {
        // Mode-dependent inputs.
        {"between without end",
         QStringLiteral("价格"),
         "between",
         QStringLiteral("价格："),
         QString(),
         "change",
         {},
         QStringLiteral("请填写结束文字")},
        {"between, end of one space",
         QStringLiteral("价格"),
         "between",
         QStringLiteral("价格："),
         QStringLiteral(" "),
         "change",
         {},
         QString()},
        {"title needs no locator", QStringLiteral("标题"), "title", QString(), QString(), "change", {}, QString()},
        {"css selector the engine refuses",
         QStringLiteral("价格"),
         "css",
         QStringLiteral("div[["),
         QString(),
         "change",
         {},
         css_failure},
        // Only the first problem is reported.
        {"gt without operand", QStringLiteral("库存"), "keyword", QStringLiteral("库存"), QString(), "gt",
         QStringLiteral("  "), QStringLiteral("该通知条件需要填写比较值")},
        {"gt without operand or locator", QStringLiteral("库存"), "keyword", QString(), QString(), "gt", QString(),
         QStringLiteral("请填写定位文字或字段路径")},
        {"blank name before everything", QStringLiteral("　 "), "keyword", QString(), QString(), "gt", QString(),
         QStringLiteral("请填写字段名称")},
        {"negative percent", QStringLiteral("涨幅"), "keyword", QStringLiteral("涨幅"), QString(), "percent",
         QStringLiteral("-5"), QStringLiteral("变化量或百分比不能为负数")},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        PromptRecorder prompts;
        FieldDialog dialog(QString(), test_options(), nullptr);
        dialog.show();
        Controls c(dialog);
        c.edit(QStringLiteral("字段名称"))->setText(k.field_name);
        c.set_mode(QString::fromLatin1(k.mode));
        c.edit(QStringLiteral("定位内容"))->setText(k.locator);
        c.edit(QStringLiteral("结束文字"))->setText(k.end);
        c.set_condition(QString::fromLatin1(k.condition));
        c.edit(QStringLiteral("比较值"))->setText(k.operand);
        c.click(QStringLiteral("保存字段"));
        if (k.expected.isEmpty()) {
            EXPECT_TRUE(prompts.messages.empty());
            EXPECT_EQ(dialog.result(), QDialog::Accepted);
            EXPECT_EQ(dialog.result_rule().end, k.end) << "the end text is stored as typed";
            continue;
        }
        ASSERT_EQ(prompts.messages.size(), 1u);
        EXPECT_EQ(prompts.messages[0].kind, BoxKind::warning);
        EXPECT_EQ(prompts.messages[0].title, QStringLiteral("字段设置"));
        EXPECT_EQ(prompts.messages[0].text, k.expected);
        EXPECT_TRUE(dialog.isVisible());
        EXPECT_NE(dialog.result(), QDialog::Accepted);
        EXPECT_EQ(c.edit(QStringLiteral("定位内容"))->text(), k.locator) << "nothing typed is lost";

        // Testing the same rule shows the message alone in the status line and fetches nothing.
        c.edit(QStringLiteral("示例来源"))->setText(QStringLiteral("http://127.0.0.1:1/"));
        c.click(QStringLiteral("测试取值"));
        EXPECT_EQ(c.status(), k.expected);
        EXPECT_FALSE(dialog.previewing());
        EXPECT_EQ(prompts.messages.size(), 1u);
    }
}

TEST(FieldDialog, EnterLoadsInTheSourceLineAndSavesInTheInputs)
{
    PromptRecorder prompts;
    FieldDialog dialog(QString(), test_options(), nullptr);
    dialog.show();
    dialog.activateWindow();
    Controls c(dialog);
    QTest::keyClick(c.edit(QStringLiteral("示例来源")), Qt::Key_Return);
    EXPECT_EQ(c.status(), QStringLiteral("请先填写一个示例网址或文件。"));
    QTest::keyClick(c.edit(QStringLiteral("搜索候选")), Qt::Key_Enter);
    EXPECT_TRUE(prompts.messages.empty()) << "neither line saves";
    EXPECT_TRUE(dialog.isVisible());

    c.tabs()->setCurrentIndex(1);
    QTest::keyClick(c.edit(QStringLiteral("字段名称")), Qt::Key_Return);
    ASSERT_EQ(prompts.messages.size(), 1u);
    EXPECT_EQ(prompts.messages[0].text, QStringLiteral("请填写定位文字或字段路径"));
    c.edit(QStringLiteral("定位内容"))->setText(QStringLiteral("库存"));
    QTest::keyClick(c.edit(QStringLiteral("定位内容")), Qt::Key_Return);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
}

TEST(FieldDialog, HiddenInputsStayInTheRule)
{
    FieldDialog dialog(QString(), test_options(), nullptr);
    Controls c(dialog);
    c.set_mode(QStringLiteral("css"));
    c.edit(QStringLiteral("定位内容"))->setText(QStringLiteral("  a.more "));
    c.edit(QStringLiteral("HTML 属性"))->setText(QStringLiteral(" href "));
    c.edit(QStringLiteral("比较值"))->setText(QStringLiteral("5"));
    c.set_mode(QStringLiteral("keyword"));
    const FieldRule rule = dialog.current_rule();
    EXPECT_EQ(rule.expression, QStringLiteral("a.more"));
    EXPECT_EQ(rule.attribute, QStringLiteral("href")) << "switching away from css keeps the attribute";
    EXPECT_EQ(rule.condition, QStringLiteral("change"));
    EXPECT_EQ(rule.operand, QStringLiteral("5")) << "a disabled comparison value is kept";
}

TEST(FieldDialog, UsingACandidateBeforeLoadingChangesNothing)
{
    const FieldRule rule = saved_rule();
    FieldDialog dialog(QString(), test_options(), &rule);
    dialog.show();
    Controls c(dialog);
    c.tabs()->setCurrentIndex(0);
    c.click(QStringLiteral("使用选中字段"));
    EXPECT_EQ(c.status(), QStringLiteral("请先加载网页，并选择一行候选字段。"));
    EXPECT_EQ(c.tabs()->currentIndex(), 0);
    EXPECT_EQ(dialog.current_rule().to_record(), rule.to_record());
    EXPECT_TRUE(c.edit(QStringLiteral("实际取值"))->text().isEmpty());
}

TEST(FieldDialog, LoadedCandidatesAreSearchedAcrossNameAndValue)
{
    TempDir dir;
    write_file(dir.file(QStringLiteral("shop.html")), SHOP_PAGE);
    FieldDialog dialog(dir.file(QStringLiteral("shop.html")), test_options(), nullptr);
    dialog.show();
    Controls c(dialog);
    c.click(QStringLiteral("加载并识别"));
    ASSERT_TRUE(c.idle());
    QTableWidget* table = c.table();
    ASSERT_GT(table->rowCount(), 3);
    EXPECT_EQ(table->item(0, 2)->text(), QStringLiteral("网页标题"));
    EXPECT_EQ(table->item(0, 1)->text(), QStringLiteral("星河小店"));
    EXPECT_EQ(table->item(0, 1)->toolTip(), QStringLiteral("星河小店"));
    const int price = c.row_of(QStringLiteral("#price"));
    const int stock = c.row_of(QStringLiteral("#stock"));
    ASSERT_GE(price, 0);
    ASSERT_GE(stock, 0);
    EXPECT_EQ(table->item(price, 0)->text(), QStringLiteral("price"));

    struct Case
    {
        QString search;
        std::vector<int> rows; // the rows left visible
    };
    const Case cases[] = {
        {QStringLiteral("PRICE"), {price}},
        {QStringLiteral("ice¥9"), {price}}, // only across the end of the name and the start of the value
        {QStringLiteral("#STOCK"), {stock}},
        {QStringLiteral("没有这样的内容"), {}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.search.toStdString());
        c.edit(QStringLiteral("搜索候选"))->setText(k.search);
        std::vector<bool> expected(size_t(table->rowCount()), false);
        for (int row : k.rows)
            expected[size_t(row)] = true;
        EXPECT_EQ(c.shown_rows(), expected);
    }
    c.edit(QStringLiteral("搜索候选"))->clear();
    EXPECT_EQ(c.shown_rows(), std::vector<bool>(size_t(table->rowCount()), true));

    // A row the search hides cannot be used, even when it was selected.
    table->setCurrentCell(stock, 0);
    c.edit(QStringLiteral("搜索候选"))->setText(QStringLiteral("price"));
    c.click(QStringLiteral("使用选中字段"));
    EXPECT_EQ(c.status(), QStringLiteral("请先加载网页，并选择一行候选字段。"));
    c.edit(QStringLiteral("搜索候选"))->clear();

    // A double-click fills name, mode, locator and attribute and leaves the condition alone.
    c.set_condition(QStringLiteral("le"));
    c.edit(QStringLiteral("比较值"))->setText(QStringLiteral("50"));
    c.edit(QStringLiteral("HTML 属性"))->setText(QStringLiteral("content"));
    const QRect cell = table->visualItemRect(table->item(price, 1));
    // A double-click as the platform delivers it: a press and release, then the double-click.
    QTest::mouseClick(table->viewport(), Qt::LeftButton, Qt::NoModifier, cell.center());
    QTest::mouseDClick(table->viewport(), Qt::LeftButton, Qt::NoModifier, cell.center());
    EXPECT_EQ(c.tabs()->currentIndex(), 1);
    EXPECT_EQ(c.status(), QStringLiteral("字段已填入。请设置通知条件，并点击“测试取值”核对结果。"));
    EXPECT_EQ(c.edit(QStringLiteral("实际取值"))->text(), QStringLiteral("¥99.00"));
    const FieldRule rule = dialog.current_rule();
    EXPECT_EQ(rule.name, QStringLiteral("price"));
    EXPECT_EQ(rule.mode, QStringLiteral("css"));
    EXPECT_EQ(rule.expression, QStringLiteral("#price"));
    EXPECT_EQ(rule.attribute, QString());
    EXPECT_EQ(rule.condition, QStringLiteral("le"));
    EXPECT_EQ(rule.operand, QStringLiteral("50"));
}

TEST(FieldDialog, TestsReuseTheLoadedPageUntilTheSourceIsEdited)
{
    HttpServer server;
    server.on("/shop", HttpReply::html(SHOP_PAGE));
    const QString url = server.url(QStringLiteral("/shop"));
    FieldDialog dialog(url, test_options(), nullptr);
    dialog.show();
    Controls c(dialog);
    c.click(QStringLiteral("加载并识别"));
    EXPECT_EQ(c.status(), QStringLiteral("正在读取并分析，请稍候…"));
    EXPECT_FALSE(c.button(QStringLiteral("加载并识别"))->isEnabled());
    EXPECT_FALSE(c.button(QStringLiteral("测试取值"))->isEnabled());
    EXPECT_FALSE(c.edit(QStringLiteral("示例来源"))->isEnabled());
    ASSERT_TRUE(c.idle());
    EXPECT_TRUE(c.button(QStringLiteral("加载并识别"))->isEnabled());
    EXPECT_TRUE(c.edit(QStringLiteral("示例来源"))->isEnabled());
    const int rows = c.table()->rowCount();
    EXPECT_EQ(c.status(), QStringLiteral("已识别 %1 个候选；示例：%2。双击一行选择。").arg(rows).arg(url));
    EXPECT_FALSE(c.named<QTextEdit>(QStringLiteral("网页正文"))->toPlainText().isEmpty());

    struct Case
    {
        QString locator;
        QString preview;
        QString status;
    };
    const Case cases[] = {
        {QStringLiteral("#price"), QStringLiteral("¥99.00"),
         QStringLiteral("取值成功，共 6 个字符。首次监测默认只建立基准。")},
        {QStringLiteral("#missing"), QStringLiteral("（字段缺失）"),
         QStringLiteral("未匹配到字段。请检查定位方式或确认网页是否需要 JavaScript。")},
        {QStringLiteral("#blank"), QString(), QStringLiteral("取值成功，共 0 个字符。首次监测默认只建立基准。")},
    };
    c.tabs()->setCurrentIndex(1);
    c.set_mode(QStringLiteral("css"));
    for (const Case& k : cases) {
        SCOPED_TRACE(k.locator.toStdString());
        c.edit(QStringLiteral("定位内容"))->setText(k.locator);
        c.click(QStringLiteral("测试取值"));
        ASSERT_TRUE(c.idle());
        EXPECT_EQ(c.edit(QStringLiteral("实际取值"))->text(), k.preview);
        EXPECT_EQ(c.status(), k.status);
        EXPECT_EQ(c.tabs()->currentIndex(), 1) << "a test stays on its page";
    }
    EXPECT_EQ(c.edit(QStringLiteral("实际取值"))->toolTip(),
              QStringLiteral("当前实际取值：\n示例：确认这里是需要监测的价格或状态\n注意：页面已加载时复用当前示例；需"
                             "要刷新时重新加载"));
    // A rule that fails on this page reports the failure and keeps the page for the next test.
    c.set_mode(QStringLiteral("json"));
    c.edit(QStringLiteral("定位内容"))->setText(QStringLiteral("data.price"));
    c.click(QStringLiteral("测试取值"));
    ASSERT_TRUE(c.idle());
    EXPECT_TRUE(c.status().startsWith(QStringLiteral("预览失败："))) << c.status().toStdString();
    EXPECT_GT(c.status().size(), 5);
    c.set_mode(QStringLiteral("css"));
    EXPECT_EQ(server.count("/shop"), 1) << "every test ran on the loaded page";

    // Typing in the source line, even back to the same text, drops the page: the next test fetches.
    QLineEdit* source = c.edit(QStringLiteral("示例来源"));
    source->setFocus();
    QTest::keyClick(source, Qt::Key_End);
    QTest::keyClicks(source, QStringLiteral("x"));
    QTest::keyClick(source, Qt::Key_Backspace);
    c.edit(QStringLiteral("定位内容"))->setText(QStringLiteral("#price"));
    for (int round = 0; round < 2; ++round) {
        c.click(QStringLiteral("测试取值"));
        ASSERT_TRUE(c.idle());
        EXPECT_EQ(c.edit(QStringLiteral("实际取值"))->text(), QStringLiteral("¥99.00"));
    }
    EXPECT_EQ(server.count("/shop"), 2) << "one fetch after the edit, then the new page is reused";
    EXPECT_EQ(c.table()->rowCount(), rows) << "the earlier load's rows stay";
}

// Before the first notice a user learns what the condition makes of the value: the number read and
// whether the condition holds now, and that one that holds already notifies only on re-entering.
TEST(FieldDialog, TestTellsTheNumberReadAndWhetherTheConditionHoldsNow)
{
    TempDir dir;
    write_file(dir.file(QStringLiteral("shop.html")),
               "<html><body><span id=\"price\">¥299.50</span><b id=\"stock\">有货</b>"
               "<ul><li>甲公告</li><li>乙公告</li><li>甲公告</li></ul></body></html>");
    FieldDialog dialog(dir.file(QStringLiteral("shop.html")), test_options(), nullptr);
    dialog.show();
    Controls c(dialog);
    c.tabs()->setCurrentIndex(1);
    c.set_mode(QStringLiteral("css"));
    const QString holds = QStringLiteral("条件当前满足：已满足时不会提醒，只有从不满足变为满足时才通知。");
    const QString first = QStringLiteral("首次监测默认只建立基准。");
    struct Case
    {
        const char* locator;
        const char* condition;
        const char* operand;
        QString status;
    };
    const Case cases[] = {
        {"#price", "le", "300", QStringLiteral("取值成功，共 7 个字符。读到数值 299.50，") + holds + first},
        {"#price", "gt", "300", QStringLiteral("取值成功，共 7 个字符。读到数值 299.50，条件当前不满足。") + first},
        // A movement compares with an earlier value: only the number can be told.
        {"#price", "decrease", "", QStringLiteral("取值成功，共 7 个字符。读到数值 299.50。") + first},
        {"#stock", "contains", "有货", QStringLiteral("取值成功，共 2 个字符。") + holds + first},
        {"#stock", "gt", "0",
         QStringLiteral("取值成功，共 2 个字符。通知条件无法计算：数值条件要求字段中恰有一个数字，例如 ¥1,299.00；"
                        "请缩小提取范围。") +
             first},
        {"#stock", "change", "", QStringLiteral("取值成功，共 2 个字符。") + first},
        // New entries: how many different entries there are now, one per line.
        {"ul li", "added", "",
         QStringLiteral("取值成功，共 11 个字符。读到 2 条，之后出现不在其中的新条目才通知。") + first},
        {"ul", "added", "",
         QStringLiteral("取值成功，共 11 个字符。读到 1 条，之后出现不在其中的新条目才通知。") + first},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.condition);
        c.edit(QStringLiteral("定位内容"))->setText(QString::fromUtf8(k.locator));
        c.set_condition(QString::fromUtf8(k.condition));
        c.edit(QStringLiteral("比较值"))->setText(QString::fromUtf8(k.operand));
        c.click(QStringLiteral("测试取值"));
        ASSERT_TRUE(c.idle());
        EXPECT_EQ(c.status(), k.status);
    }
}

// Beside a positional locator the dialog offers a shorter one by id or class names, only when it
// selects exactly the same elements of the sample.
TEST(FieldDialog, OffersAShorterLocatorThatSelectsTheSameElements)
{
    TempDir dir;
    write_file(dir.file(QStringLiteral("list.html")),
               R"(<html><head><title>公告</title></head><body>
<div><div><ul id="news"><li><a class="t">甲公告</a></li><li><a class="t">乙公告</a></li></ul></div></div>
<p><a class="t">页脚</a></p>
<div><div><span class="price now">150</span><span class="price old">199</span></div></div>
</body></html>)");
    FieldDialog dialog(dir.file(QStringLiteral("list.html")), test_options(), nullptr);
    dialog.show();
    Controls c(dialog);
    c.click(QStringLiteral("加载并识别"));
    ASSERT_TRUE(c.idle());
    const int now = c.row_of(QStringLiteral("html > body > div:nth-of-type(2) > div > span:nth-of-type(1)"));
    ASSERT_GE(now, 0);
    c.table()->setCurrentCell(now, 0);
    c.click(QStringLiteral("使用选中字段"));
    EXPECT_EQ(dialog.shorter_locator(), QStringLiteral(".now"));
    EXPECT_TRUE(dialog.shorter_button()->isVisible());
    EXPECT_EQ(dialog.shorter_button()->text(), QStringLiteral("改用 .now"));
    QTest::mouseClick(dialog.shorter_button(), Qt::LeftButton);
    EXPECT_EQ(c.edit(QStringLiteral("定位内容"))->text(), QStringLiteral(".now"));
    EXPECT_FALSE(dialog.shorter_button()->isVisible());
    EXPECT_EQ(c.status(),
              QStringLiteral("已改用更短的定位“.now”，它在示例中选中相同的内容。请点击“测试取值”核对结果。"));

    struct Case
    {
        const char* typed;
        const char* offered; // empty: no offer
    };
    const Case cases[] = {
        // .t alone also takes the footer link; under the list's id it takes just the entries.
        {"html > body > div > div > ul > li > a", "#news .t"},
        {"html > body > p > a", ""},
        {"div >", ""},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.typed);
        QLineEdit* locator = c.edit(QStringLiteral("定位内容"));
        locator->clear();
        QTest::keyClicks(locator, QString::fromUtf8(k.typed));
        EXPECT_EQ(dialog.shorter_locator(), QString::fromUtf8(k.offered));
        EXPECT_EQ(dialog.shorter_button()->isVisible(), *k.offered != 0);
    }
    // Only a CSS locator gets an offer.
    c.edit(QStringLiteral("定位内容"))->setText(QStringLiteral("html > body > div > div > ul > li > a"));
    EXPECT_FALSE(dialog.shorter_locator().isEmpty());
    c.set_mode(QStringLiteral("keyword"));
    EXPECT_TRUE(dialog.shorter_locator().isEmpty());
    EXPECT_FALSE(dialog.shorter_button()->isVisible());
}

// A selector copied from a browser carries the tbody the browser added to the table: the test
// result says so and offers the selector without it.
TEST(FieldDialog, CopiedTbodySelectorIsExplainedAndFixed)
{
    HttpServer server;
    server.on("/table", HttpReply::html("<table id=prices><tr><td>A1</td><td>199</td></tr></table>"));
    FieldDialog dialog(server.url(QStringLiteral("/table")), test_options(), nullptr);
    dialog.show();
    Controls c(dialog);
    c.tabs()->setCurrentIndex(1);
    c.set_mode(QStringLiteral("css"));
    c.edit(QStringLiteral("定位内容"))->setText(QStringLiteral("#prices > tbody > tr > td:nth-child(2)"));
    QPushButton* offer = c.button(QStringLiteral("改用建议的选择器"));
    EXPECT_FALSE(offer->isVisible());
    c.click(QStringLiteral("测试取值"));
    ASSERT_TRUE(c.idle());
    EXPECT_EQ(c.edit(QStringLiteral("实际取值"))->text(), QStringLiteral("（字段缺失）"));
    EXPECT_EQ(c.status(), QStringLiteral("未匹配到字段。网页源码中没有 tbody（浏览器显示时自动加上），请去掉选择器中的 "
                                         "tbody。可改用：#prices > tr > td:nth-child(2)"));
    ASSERT_TRUE(offer->isVisible());
    c.click(QStringLiteral("改用建议的选择器"));
    EXPECT_EQ(c.edit(QStringLiteral("定位内容"))->text(), QStringLiteral("#prices > tr > td:nth-child(2)"));
    EXPECT_FALSE(offer->isVisible());
    c.click(QStringLiteral("测试取值"));
    ASSERT_TRUE(c.idle());
    EXPECT_EQ(c.edit(QStringLiteral("实际取值"))->text(), QStringLiteral("199"));
    EXPECT_FALSE(offer->isVisible());
}

TEST(FieldDialog, AFolderLoadsTheFirstPageFoundBelowIt)
{
    TempDir dir;
    const QString page = dir.file(QStringLiteral("站点/商品/手机.html"));
    write_file(page, "<html><head><title>手机</title></head><body><p>" + QString(25000, QChar(0x5B57)).toUtf8() +
                         "</p></body></html>");
    FieldDialog dialog(dir.file(QStringLiteral("站点")), test_options(), nullptr);
    dialog.show();
    Controls c(dialog);
    c.click(QStringLiteral("加载并识别"));
    ASSERT_TRUE(c.idle());
    ASSERT_EQ(c.table()->rowCount(), 1) << "the long paragraph is no candidate; the title is";
    EXPECT_EQ(c.table()->item(0, 1)->text(), QStringLiteral("手机"));
    EXPECT_TRUE(c.status().contains(QStringLiteral("手机.html"))) << c.status().toStdString();
    const QString sample = c.named<QTextEdit>(QStringLiteral("网页正文"))->toPlainText();
    EXPECT_EQ(code_point_length(sample), 20000) << "the sample is cut for display";

    // The whole value is tested; the preview line and its tool tip show a cut of it.
    c.set_mode(QStringLiteral("text"));
    c.click(QStringLiteral("测试取值"));
    ASSERT_TRUE(c.idle());
    EXPECT_EQ(c.status(), QStringLiteral("取值成功，共 25003 个字符。首次监测默认只建立基准。"));
    const QString preview = c.edit(QStringLiteral("实际取值"))->text();
    EXPECT_EQ(code_point_length(preview), 501);
    EXPECT_TRUE(preview.startsWith(QStringLiteral("手机 字"))) << "white space folded into one line";
    EXPECT_TRUE(preview.endsWith(QStringLiteral("字…")));
    const QString purpose = c.edit(QStringLiteral("实际取值"))->toolTip().section(QLatin1Char('\n'), 0, 0);
    EXPECT_EQ(code_point_length(purpose), int(QStringLiteral("当前实际取值：").size()) + 2001);
}

TEST(FieldDialog, AFailingSourceEndsInTheStatusLineAndKeepsEverything)
{
    HttpServer server;
    server.on("/gone", HttpReply::status_only(404, "Not Found"));
    TempDir dir;
    write_file(dir.file(QStringLiteral("shop.html")), SHOP_PAGE);
    write_file(dir.file(QStringLiteral("空清单.txt")), "# nothing yet\n");
    const QString bad_list = QStringLiteral("[\"a\", 1]");
    const QString list_failure = test::error_of([&] { split_inputs(bad_list); });

    PromptRecorder prompts;
    FieldDialog dialog(dir.file(QStringLiteral("shop.html")), test_options(), nullptr);
    dialog.show();
    Controls c(dialog);
    c.click(QStringLiteral("加载并识别"));
    ASSERT_TRUE(c.idle());
    const int rows = c.table()->rowCount();
    const QString sample = c.named<QTextEdit>(QStringLiteral("网页正文"))->toPlainText();
    c.edit(QStringLiteral("字段名称"))->setText(QStringLiteral("我的价格"));
    c.edit(QStringLiteral("定位内容"))->setText(QStringLiteral("价格"));

    struct Case
    {
        const char* name;
        QString source;
        QString expected; // the status line, or its start when `prefix`
        bool prefix;
    };
    const Case cases[] = {
        {"empty source", QStringLiteral("  "), QStringLiteral("请先填写一个示例网址或文件。"), false},
        {"address discovery refuses", QStringLiteral("http://"), QStringLiteral("预览失败：网址无效：http://；"), true},
        {"not found", server.url(QStringLiteral("/gone")), QStringLiteral("预览失败：HTTP 404 Not Found"), false},
        {"closed port", QStringLiteral("http://127.0.0.1:1/"), QStringLiteral("预览失败：请求失败，已尝试 1 次："),
         true},
        {"missing path", dir.file(QStringLiteral("没有.html")),
         QStringLiteral("预览失败：路径不存在：") + QDir::toNativeSeparators(dir.file(QStringLiteral("没有.html"))),
         false},
        {"list without targets", dir.file(QStringLiteral("空清单.txt")),
         QStringLiteral("预览失败：请先输入一个网址或有效文件"), false},
        {"sources text that cannot be split", bad_list, QStringLiteral("预览失败：") + list_failure, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        c.edit(QStringLiteral("示例来源"))->setText(k.source);
        for (const char* button : {"加载并识别", "测试取值"}) {
            SCOPED_TRACE(button);
            c.click(QString::fromUtf8(button));
            ASSERT_TRUE(c.idle());
            if (k.prefix)
                EXPECT_TRUE(c.status().startsWith(k.expected)) << c.status().toStdString();
            else
                EXPECT_EQ(c.status(), k.expected);
            EXPECT_TRUE(c.button(QStringLiteral("加载并识别"))->isEnabled());
            EXPECT_TRUE(c.edit(QStringLiteral("示例来源"))->isEnabled());
            EXPECT_EQ(c.edit(QStringLiteral("示例来源"))->text(), k.source);
            EXPECT_EQ(c.table()->rowCount(), rows);
            EXPECT_EQ(c.named<QTextEdit>(QStringLiteral("网页正文"))->toPlainText(), sample);
            EXPECT_EQ(c.edit(QStringLiteral("字段名称"))->text(), QStringLiteral("我的价格"));
        }
    }
    EXPECT_TRUE(prompts.messages.empty()) << "preview failures never open a box";
    EXPECT_TRUE(dialog.isVisible());
}

TEST(FieldDialog, CancelDuringASlowLoadWaitsForTheWorkerThenClosesUnsaved)
{
    HttpServer server;
    HttpReply slow = HttpReply::html(SHOP_PAGE);
    slow.delay = 120;
    server.on("/slow", slow);
    Json options = test_options();
    options.insert(QStringLiteral("timeout"), 120);

    PromptRecorder prompts;
    FieldDialog dialog(server.url(QStringLiteral("/slow")), options, nullptr);
    dialog.show();
    Controls c(dialog);
    c.edit(QStringLiteral("定位内容"))->setText(QStringLiteral("库存"));
    c.click(QStringLiteral("加载并识别"));
    ASSERT_TRUE(wait_for([&] { return server.count("/slow") == 1; }));

    c.click(QStringLiteral("取消"));
    EXPECT_EQ(c.status(), QStringLiteral("正在停止预览，请稍候…"));
    EXPECT_TRUE(dialog.isVisible()) << "the dialog waits for its worker";
    c.click(QStringLiteral("保存字段"));
    EXPECT_EQ(c.status(), QStringLiteral("请等待当前预览完成，或点击取消停止预览。"));
    EXPECT_FALSE(dialog.close()) << "closing the window is deferred too";
    EXPECT_TRUE(dialog.isVisible());

    ASSERT_TRUE(wait_for([&] { return !dialog.isVisible(); }));
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    EXPECT_FALSE(dialog.previewing());
    EXPECT_EQ(c.status(), QStringLiteral("正在停止预览，请稍候…")) << "a stop reports no failure";
    EXPECT_TRUE(prompts.messages.empty());
}

} // namespace
} // namespace lumivale
