#include "shots/screenshot_hook.h"

#include <map>
#include <memory>

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QHelpEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QTimer>

#include "app/display.h"
#include "app/json.h"
#include "app/log_level.h"
#include "extract/field_rule.h"
#include "notify/event_record.h"
#include "extract/task_config.h"
#include "notify/event_text.h"
#include "targets/target_record.h"
#include "ui/dialogs/advanced_dialog.h"
#include "ui/dialogs/field_dialog.h"
#include "ui/dialogs/form_helpers.h"
#include "ui/dialogs/history_dialog.h"
#include "ui/dialogs/notification_center.h"
#include "ui/dialogs/overview_dialog.h"
#include "ui/dialogs/overview_model.h"
#include "ui/main/live_display.h"
#include "ui/main/main_window.h"
#include "ui/main/run_control.h"
#include "shots/screenshot_demo.h"
#include "shots/screenshot_site.h"

namespace lumivale {

namespace {

// A step is called with the number of earlier calls; it returns false while what it waits for
// has not happened yet, and is then called again a little later.
using Step = bool (*)(MainWindow& window, int attempt);

constexpr int STEP_GAP_MS = 300;
constexpr int RETRY_MS = 200;
constexpr int MAX_ATTEMPTS = 150;

const char* const DEMO_PAGE = R"(<!DOCTYPE html>
<html lang="zh-CN"><head><meta charset="utf-8"><title>星河 X1 手机 8GB+256GB 曜石黑 - 星河数码旗舰店</title></head>
<body>
<h1 class="product-name">星河 X1 手机 8GB+256GB 曜石黑</h1>
<div class="price-box"><span class="label">到手价</span><span class="price" id="price">¥90.00</span></div>
<p class="stock">库存：有货，预计 24 小时内发货</p>
<div class="notice"><h2>618 限时优惠：下单立减 30 元</h2><p>活动时间：6 月 1 日至 6 月 18 日。</p></div>
<ul class="specs"><li>屏幕：6.7 英寸</li><li>电池：5000 毫安时</li><li>颜色：曜石黑</li></ul>
<span class="sales">月销 2.3万+</span>
</body></html>
)";

Json sample_field(const QString& name, const QString& mode, const QString& expression, const QString& condition,
                  const QString& operand, bool enabled = true)
{
    FieldRule rule;
    rule.name = name;
    rule.mode = mode;
    rule.expression = expression;
    rule.condition = condition;
    rule.operand = operand;
    rule.enabled = enabled;
    return rule.to_record();
}

bool show_sample(MainWindow& window, int)
{
    window.task().apply_config(validate_config(Json::object(
        {{config_key::VERSION, 1},
         {config_key::INPUTS,
          Json::array({QStringLiteral("https://www.example.com/product/1"),
                       QStringLiteral("https://www.example.com/product/2"), QStringLiteral("D:\\网址清单.txt")})},
         {config_key::OUTPUT, QStringLiteral("D:\\监测记录")},
         {config_key::RECURSIVE, true},
         {config_key::FIELDS,
          Json::array({sample_field(demo_price_field(), mode_entry(ExtractionMode::Css).key, QStringLiteral(".price"),
                                    QStringLiteral("le"), QStringLiteral("99")),
                       sample_field(QStringLiteral("库存状态"), mode_entry(ExtractionMode::Keyword).key,
                                    QStringLiteral("库存"), QStringLiteral("contains"), QStringLiteral("有货")),
                       sample_field(QStringLiteral("页面标题"), mode_entry(ExtractionMode::Title).key, QString(),
                                    QStringLiteral("change"), QString()),
                       sample_field(demo_notice_field(), mode_entry(ExtractionMode::Css).key,
                                    QStringLiteral(".notice p"), QStringLiteral("change"), QString(), false)})}})));
    // The picture shows a run under way: its lines and figures go straight into the display.
    LiveDisplay& display = *window.findChild<LiveDisplay*>();
    display.append_log(LogLevel::Info, QStringLiteral("第 1 轮开始：3 个目标"));
    display.append_log(LogLevel::Change, QStringLiteral("商品 1 | 商品价格：120 → 90"));
    display.append_log(LogLevel::Warning, QStringLiteral("商品 2 | 库存状态：未找到关键词“库存”"));
    display.append_log(LogLevel::Error, QStringLiteral("网址清单.txt | 无法读取文件"));
    display.show_progress(1234, 5000, 3, 1500, 2);
    return true;
}

// A folder for the demo files of this process; the script runs the program with a scratch TMPDIR.
const QString& demo_folder()
{
    static QTemporaryDir folder(QDir::temp().filePath(QStringLiteral("lumivale-demo-XXXXXX")));
    static const QString path = folder.path();
    return path;
}

bool show_demo(MainWindow& window, int)
{
    const QString page = QDir(demo_folder()).filePath(QStringLiteral("商品页.html"));
    QFile file(page);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(DEMO_PAGE);
    file.close();
    const QString output = QDir(demo_folder()).filePath(QStringLiteral("监测记录"));
    write_demo_history(output);
    window.task().set_inputs({QDir::toNativeSeparators(page)});
    window.task().set_output_text(QDir::toNativeSeparators(output));
    return true;
}

void click(MainWindow& window, const QString& button);

// Thirty targets checked once; then a run of them starts, recording 8 changes and 4 failures.
bool run_targets(MainWindow& window, int)
{
    window.task().apply_config(write_overview_demo(QDir(demo_folder()).filePath(QStringLiteral("总览演示"))));
    click(window, QStringLiteral("start_button"));
    return true;
}

// The open overview once the run's first round has shown in it: changes recorded, every row read.
bool wait_overview(MainWindow& window, int)
{
    auto* overview = window.findChild<OverviewDialog*>();
    if (!overview || overview->model().rowCount() < 30 || !window.findChild<LiveDisplay*>())
        return false;
    for (int row = 0; row < overview->model().rowCount(); ++row) {
        if (!overview->model().index(row, CHANGED_COLUMN).data().toString().isEmpty())
            return true;
    }
    return false;
}

// Three pages on the hook's own web site, two of them built by their scripts, with the task's
// browser option off: the wizard then offers the browser.
bool show_site(MainWindow& window, int)
{
    const QString site = screenshot_site();
    window.task().apply_config(validate_config(Json::object(
        {{config_key::VERSION, 1},
         {config_key::INPUTS,
          Json::array({QString(site + QStringLiteral("/shop/1")), QString(site + QStringLiteral("/shop/2")),
                       QString(site + QStringLiteral("/notice"))})},
         {config_key::OUTPUT, QDir::toNativeSeparators(QDir(demo_folder()).filePath(QStringLiteral("浏览器记录")))},
         {config_key::OPTIONS, Json::object({{option_key::HOST_GAP, 0}, {option_key::USE_SYSTEM_PROXY, false}})},
         {config_key::FIELDS,
          Json::array({sample_field(demo_price_field(), mode_entry(ExtractionMode::Css).key, QStringLiteral(".price"),
                                    QStringLiteral("le"), QStringLiteral("999")),
                       sample_field(QStringLiteral("页面标题"), mode_entry(ExtractionMode::Title).key, QString(),
                                    QStringLiteral("change"), QString())})}})));
    return true;
}

bool browser_auto(MainWindow& window, int)
{
    Json options = window.task().current_options();
    options.insert(option_key::BROWSER, BROWSER_AUTO);
    options.insert(option_key::ONCE, true);
    window.task().set_options(options);
    window.task().set_once(true);
    return true;
}

// A run of the task to its end: its log shows which checks the browser loaded.
bool run_task(MainWindow& window, int attempt)
{
    auto* start = window.findChild<QPushButton*>(QStringLiteral("start_button"));
    if (!start)
        return true;
    if (attempt == 0) {
        start->click();
        return false;
    }
    return attempt > 5 && start->isEnabled();
}

template <class Dialog> Dialog* top_dialog()
{
    return qobject_cast<Dialog*>(QApplication::activeModalWidget());
}

bool load_sample(MainWindow&, int attempt)
{
    auto* dialog = top_dialog<FieldDialog>();
    if (!dialog)
        return attempt > 0;
    if (attempt == 0)
        dialog->load_source();
    return attempt > 0 && !dialog->previewing();
}

bool pick_price(MainWindow&, int attempt)
{
    auto* dialog = top_dialog<FieldDialog>();
    if (!dialog)
        return attempt > 0;
    if (attempt > 0)
        return !dialog->previewing();
    auto* table = dialog->findChild<QTableWidget*>();
    for (int row = 0; table && row < table->rowCount(); ++row) {
        for (int column = 0; column < table->columnCount(); ++column) {
            const QTableWidgetItem* item = table->item(row, column);
            if (item && item->text() == QStringLiteral("#price")) {
                table->setCurrentCell(row, 0);
                dialog->use_candidate();
                dialog->test_value();
                return false;
            }
        }
    }
    return false;
}

bool load_in_browser(MainWindow&, int attempt)
{
    auto* dialog = top_dialog<FieldDialog>();
    if (!dialog)
        return attempt > 0;
    if (attempt == 0)
        dialog->load_in_browser();
    return attempt > 0 && !dialog->previewing();
}

// A price table as a shop writes it: no tbody, which a browser adds when it shows the page.
const char* const TABLE_PAGE = R"(<!DOCTYPE html>
<html lang="zh-CN"><head><meta charset="utf-8"><title>星河数码 报价表</title></head>
<body><table id="quotes"><tr><th>型号</th><th>到手价</th></tr><tr><td>星河 X1</td><td>¥90.00</td></tr></table></body></html>
)";

// The open field dialog tests a selector copied from a browser's developer tools on that table.
bool test_copied_selector(MainWindow&, int attempt)
{
    auto* dialog = top_dialog<FieldDialog>();
    if (!dialog)
        return attempt > 0;
    if (attempt > 0)
        return !dialog->previewing();
    const QString page = QDir(demo_folder()).filePath(QStringLiteral("报价表.html"));
    QFile file(page);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(TABLE_PAGE);
    file.close();
    for (QLineEdit* edit : dialog->findChildren<QLineEdit*>()) {
        if (edit->accessibleName() == QStringLiteral("示例来源"))
            edit->setText(QDir::toNativeSeparators(page));
        else if (edit->accessibleName() == QStringLiteral("字段名称"))
            edit->setText(QStringLiteral("到手价"));
        else if (edit->accessibleName() == QStringLiteral("定位内容"))
            edit->setText(QStringLiteral("#quotes > tbody > tr:nth-child(2) > td:nth-child(2)"));
    }
    for (QComboBox* box : dialog->findChildren<QComboBox*>()) {
        if (box->accessibleName() == QStringLiteral("取值方式"))
            box->setCurrentIndex(box->findData(mode_entry(ExtractionMode::Css).key));
    }
    if (auto* tabs = dialog->findChild<QTabWidget*>())
        tabs->setCurrentIndex(1);
    dialog->test_value();
    return false;
}

template <int Index> bool show_page(MainWindow&, int)
{
    if (QWidget* dialog = QApplication::activeModalWidget()) {
        if (auto* tabs = dialog->findChild<QTabWidget*>())
            tabs->setCurrentIndex(Index);
    }
    return true;
}

// Alerts as a run raises them: new entries of a tender list, a price on a page that a list named
// only by its line, a page that has gone; the popup and the notice list then show them.
bool show_alerts(MainWindow& window, int)
{
    auto* run = window.findChild<RunControl*>();
    if (!run)
        return true;
    const auto alert = [&](const QString& kind, const QString& name, const QString& address, const QString& field,
                           const std::optional<QString>& old_value, const std::optional<QString>& new_value,
                           const QString& detail) {
        const Json target = Json::object({{target_key::LOCATOR, address}, {target_key::LABEL, name}});
        run->bus().put_alert(
            event_payload(now_text(), kind, target, field, old_value, new_value, detail, true, Json()));
    };
    alert(event_kind::CHANGE, QStringLiteral("招标公告"),
          QStringLiteral("https://ggzy.example.gov.cn/jyxx/zfcg/index.html"), QStringLiteral("公告标题"),
          QStringLiteral("市政道路养护项目\n办公设备采购项目"),
          QStringLiteral("第三人民医院医疗设备采购项目\n城区绿化提升工程监理\n市政道路养护项目"),
          change_detail(QStringLiteral("新增 2 条：第三人民医院医疗设备采购项目；城区绿化提升工程监理")));
    alert(event_kind::CHANGE, QStringLiteral("urls_8"),
          QStringLiteral("https://shop.example.com/category/phones/brand/xinghe/item/100023456789.html?from=list"),
          QStringLiteral("促销价"), QStringLiteral("¥199.00"), QStringLiteral("¥150.00"), CHANGE_DETAIL);
    alert(event_kind::FAILURE, QStringLiteral("127.0.0.1_gone.html"), QStringLiteral("http://127.0.0.1:8080/gone.html"),
          QString(), std::nullopt, std::nullopt, QStringLiteral("连续失败 9 次；HTTP 404 Not Found"));
    run->flush_bus();
    run->flush_notices();
    return true;
}

// The tool tip of the notice list's line about urls_8, as a hover shows it.
bool show_line_tip(MainWindow& window, int)
{
    auto* center = window.findChild<NotificationCenter*>();
    if (!center || !center->isVisible())
        return false;
    QTextEdit* view = center->view();
    const QTextBlock line = view->document()->find(QStringLiteral("urls_8")).block();
    if (!line.isValid())
        return true;
    const QPoint at = view->cursorRect(QTextCursor(line)).center() + QPoint(40, 0);
    QHelpEvent help(QEvent::ToolTip, at, view->viewport()->mapToGlobal(at));
    QApplication::sendEvent(view->viewport(), &help);
    return true;
}

// Picks `condition` (its key) in the field dialog's "通知条件" and types `operand` as its "比较值".
void set_condition(QWidget* dialog, const QString& condition, const QString& operand)
{
    for (QComboBox* box : dialog->findChildren<QComboBox*>()) {
        if (box->accessibleName() == QStringLiteral("通知条件"))
            box->setCurrentIndex(box->findData(condition));
    }
    for (QLineEdit* edit : dialog->findChildren<QLineEdit*>()) {
        if (edit->accessibleName() == QStringLiteral("比较值"))
            edit->setText(operand);
    }
}

// The open field dialog takes the stock line (a positional locator) with the condition
// "包含文字 有货" and tests it: the status tells whether the condition holds now, and a shorter
// locator is offered beside the positional one.
bool pick_stock(MainWindow&, int attempt)
{
    auto* dialog = top_dialog<FieldDialog>();
    if (!dialog)
        return attempt > 0;
    if (attempt > 0)
        return !dialog->previewing();
    auto* table = dialog->findChild<QTableWidget*>();
    for (int row = 0; table && row < table->rowCount(); ++row) {
        const QTableWidgetItem* item = table->item(row, 2);
        if (item && item->text() == QStringLiteral("html > body > p")) {
            table->setCurrentCell(row, 0);
            dialog->use_candidate();
            set_condition(dialog, QStringLiteral("contains"), QStringLiteral("有货"));
            dialog->test_value();
            return false;
        }
    }
    return false;
}

// The open field dialog's rule gets the condition "数值小于等于 99" and is tested again: the status
// tells the number read and that the condition holds now.
bool test_threshold(MainWindow&, int attempt)
{
    auto* dialog = top_dialog<FieldDialog>();
    if (!dialog)
        return attempt > 0;
    if (attempt > 0)
        return !dialog->previewing();
    set_condition(dialog, QStringLiteral("le"), QStringLiteral("99"));
    dialog->test_value();
    return false;
}

// Remote-notice channels of every kind; the robot's address leads nowhere, so a test send shows a
// failure with its reason.
bool show_channels(MainWindow& window, int)
{
    Json config = window.task().config();
    config.insert(config_key::CHANNELS, parse_json(QStringLiteral(R"([
        {"kind": "dingtalk", "name": "运营群", "url": "http://127.0.0.1:9/robot/send?access_token=demo", "secret": ""},
        {"kind": "email", "name": "值班邮箱", "url": "smtps://smtp.qq.com:465", "user": "12345@qq.com",
         "password": "${SMTP_PASSWORD}", "from": "", "to": ["duty@example.com", "boss@example.com"]},
        {"kind": "wecom", "name": "采购群", "enabled": false, "url": "${WECOM_WEBHOOK}"},
        {"kind": "webhook", "name": "自建接口", "url": "https://hooks.example.com/price?token=${HOOK_TOKEN}"}])")));
    window.task().apply_config(validate_config(config));
    return true;
}

// The advanced settings' channel table, its first row selected; null before the dialog is open.
QTableWidget* channel_table(AdvancedDialog*& dialog)
{
    dialog = top_dialog<AdvancedDialog>();
    auto* table = dialog ? dialog->findChild<QTableWidget*>() : nullptr;
    if (table && table->rowCount() > 0)
        table->selectRow(0);
    return table;
}

bool edit_channel(MainWindow&, int)
{
    AdvancedDialog* dialog = nullptr;
    if (!channel_table(dialog))
        return false;
    // Opens modally: the next step runs inside the editor's event loop.
    QTimer::singleShot(0, dialog, [dialog] { dialog->edit_channel(); });
    return true;
}

bool test_channel(MainWindow&, int attempt)
{
    AdvancedDialog* dialog = nullptr;
    if (!channel_table(dialog))
        return false;
    if (attempt == 0) {
        dialog->test_channel();
        return false;
    }
    for (QLabel* label : dialog->findChildren<QLabel*>()) {
        if (label->isVisible() && label->text().startsWith(QStringLiteral("测试发送")))
            return true;
    }
    return false;
}

// The open history's table once it shows rows; null before.
QTableWidget* history_rows()
{
    auto* dialog = top_dialog<HistoryDialog>();
    auto* table = dialog ? dialog->findChild<QTableWidget*>() : nullptr;
    return table && table->rowCount() > 0 ? table : nullptr;
}

// The first row whose field column reads `field` (the newest, as the history lists newest first).
int row_of_field(QTableWidget* table, const QString& field)
{
    for (int row = 0; row < table->rowCount(); ++row) {
        for (int column = 0; column < table->columnCount(); ++column) {
            const QTableWidgetItem* item = table->item(row, column);
            if (item && item->text() == field)
                return row;
        }
    }
    return 0;
}

bool wait_rows(MainWindow&, int)
{
    return history_rows() != nullptr;
}

bool open_details(MainWindow&, int)
{
    QTableWidget* table = history_rows();
    if (!table)
        return false;
    const int row = row_of_field(table, demo_notice_field());
    table->selectRow(row);
    // Opens modally: the next step runs inside the details dialog's event loop.
    QTimer::singleShot(0, table, [table, row] { emit table->cellDoubleClicked(row, 0); });
    return true;
}

bool open_trend(MainWindow&, int)
{
    QTableWidget* table = history_rows();
    if (!table)
        return false;
    table->selectRow(row_of_field(table, demo_price_field()));
    for (QPushButton* button : top_dialog<HistoryDialog>()->findChildren<QPushButton*>()) {
        if (button->text() == QStringLiteral("趋势图") && button->isEnabled()) {
            QTimer::singleShot(0, button, &QPushButton::click);
            return true;
        }
    }
    return false;
}

// Steps that open a modal dialog run last in their turn: the next step is already waiting.
bool open_later(MainWindow& window, void (*open)(MainWindow& window))
{
    QTimer::singleShot(0, &window, [&window, open] { open(window); });
    return true;
}

// What a user clicks: a button of the window by its object name, or a menu bar entry by its text.
void click(MainWindow& window, const QString& button)
{
    if (auto* found = window.findChild<QPushButton*>(button))
        found->click();
}

void trigger_menu(MainWindow& window, const QString& text)
{
    for (QAction* action : window.menuBar()->actions()) {
        if (action->text() == text)
            action->trigger();
    }
}

const std::map<QString, Step>& steps()
{
    static const std::map<QString, Step> table{
        {QStringLiteral("sample"), &show_sample},
        {QStringLiteral("demo"), &show_demo},
        {QStringLiteral("notice"),
         [](MainWindow& w, int) {
             click(w, QStringLiteral("test_notice_button"));
             return true;
         }},
        {QStringLiteral("notifications"),
         [](MainWindow& w, int) {
             click(w, QStringLiteral("notifications_button"));
             return true;
         }},
        {QStringLiteral("source_menu"),
         [](MainWindow& w, int) {
             if (auto* button = w.findChild<QPushButton*>(QStringLiteral("source_button")))
                 QTimer::singleShot(0, button, &QPushButton::showMenu);
             return true;
         }},
        {QStringLiteral("batch"),
         [](MainWindow& w, int) {
             return open_later(w, [](MainWindow& window) { click(window, QStringLiteral("batch_button")); });
         }},
        {QStringLiteral("usage"),
         [](MainWindow& w, int) {
             return open_later(w, [](MainWindow& window) { trigger_menu(window, QStringLiteral("使用说明")); });
         }},
        {QStringLiteral("advanced"),
         [](MainWindow& w, int) {
             return open_later(w, [](MainWindow& window) { click(window, QStringLiteral("advanced_button")); });
         }},
        {QStringLiteral("field"),
         [](MainWindow& w, int) {
             return open_later(w, [](MainWindow& window) { click(window, QStringLiteral("add_button")); });
         }},
        {QStringLiteral("edit"),
         [](MainWindow& w, int) {
             // The first field is the current row of a task just applied.
             return open_later(w, [](MainWindow& window) { click(window, QStringLiteral("edit_button")); });
         }},
        {QStringLiteral("history"),
         [](MainWindow& w, int) {
             return open_later(w, [](MainWindow& window) { click(window, QStringLiteral("history_button")); });
         }},
        {QStringLiteral("load"), &load_sample},
        {QStringLiteral("pick"), &pick_price},
        {QStringLiteral("stock"), &pick_stock},
        {QStringLiteral("threshold"), &test_threshold},
        {QStringLiteral("alerts"), &show_alerts},
        {QStringLiteral("line_tip"), &show_line_tip},
        {QStringLiteral("tbody"), &test_copied_selector},
        {QStringLiteral("page2"), &show_page<1>},
        {QStringLiteral("page3"), &show_page<2>},
        {QStringLiteral("page4"), &show_page<3>},
        {QStringLiteral("site"), &show_site},
        {QStringLiteral("browse"), &load_in_browser},
        {QStringLiteral("auto"), &browser_auto},
        {QStringLiteral("run"), &run_task},
        {QStringLiteral("channels"), &show_channels},
        {QStringLiteral("channel"), &edit_channel},
        {QStringLiteral("test"), &test_channel},
        {QStringLiteral("rows"), &wait_rows},
        {QStringLiteral("targets"), &run_targets},
        {QStringLiteral("overview"),
         [](MainWindow& w, int) {
             click(w, QStringLiteral("overview_button"));
             return true;
         }},
        {QStringLiteral("overview_rows"), &wait_overview},
        {QStringLiteral("details"), &open_details},
        {QStringLiteral("trend"), &open_trend},
    };
    return table;
}

struct Plan
{
    std::vector<Step> steps;
    // Created once every step is done; empty for none.
    QString ready_file;
};

// Runs the steps in order from `index`; a step that is not done yet is tried again.
void run_steps(MainWindow& window, std::shared_ptr<const Plan> plan, size_t index, int attempt)
{
    if (index >= plan->steps.size()) {
        if (!plan->ready_file.isEmpty()) {
            QFile ready(plan->ready_file);
            ready.open(QIODevice::WriteOnly);
        }
        return;
    }
    const bool done = plan->steps[index](window, attempt) || attempt + 1 >= MAX_ATTEMPTS;
    const size_t next = done ? index + 1 : index;
    // Queued before a modal step's dialog opens, so it runs inside that dialog's event loop.
    QTimer::singleShot(done ? STEP_GAP_MS : RETRY_MS, &window, [&window, plan, next, attempt = done ? 0 : attempt + 1] {
        run_steps(window, plan, next, attempt);
    });
}

} // namespace

QStringList screenshot_steps()
{
    QStringList names;
    for (const auto& entry : steps())
        names.append(entry.first);
    return names;
}

void open_for_screenshot(MainWindow& window)
{
    auto plan = std::make_shared<Plan>();
    plan->ready_file = qEnvironmentVariable("LUMIVALE_SCREENSHOT_READY");
    const QStringList names =
        qEnvironmentVariable("LUMIVALE_SCREENSHOT_OPEN").split(QLatin1Char(','), Qt::SkipEmptyParts);
    for (const QString& name : names) {
        const auto step = steps().find(name.trimmed());
        if (step != steps().end())
            plan->steps.push_back(step->second);
    }
    if (plan->steps.empty() && plan->ready_file.isEmpty())
        return;
    QTimer::singleShot(STEP_GAP_MS, &window, [&window, plan] { run_steps(window, plan, 0, 0); });
}

} // namespace lumivale
