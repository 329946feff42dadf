#include <array>

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QHelpEvent>
#include <QHeaderView>
#include <QLabel>
#include <QLayout>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QSpinBox>
#include <QSystemTrayIcon>
#include <QTableWidget>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextEdit>
#include <QToolTip>
#include <QUrl>

#include "app/app_paths.h"
#include "app/inputs.h"
#include "app/json.h"
#include "prompt_recorder.h"
#include "support/qt_print.h"
#include "support/temp_dir.h"
#include "engine/monitor_worker.h"
#include "ui/dialogs/credential_store.h"
#include "ui/dialogs/form_helpers.h"
#include "ui/dialogs/notice_popup.h"
#include "ui/dialogs/notification_center.h"
#include "ui/main/card.h"
#include "ui/main/field_list.h"
#include "ui/main/live_display.h"
#include "ui/main/main_window.h"
#include "ui/main/paths_card.h"
#include "ui/main/run_control.h"
#include "ui/main/style.h"
#include "ui/main/task_files.h"
#include "ui/dialogs/task_model.h"
#include "window_controls.h"
#include "window_support.h"

namespace lumivale {
namespace {

using test::field;
using test::task;
using test::when_modal;

QStringList lines_of(const QTextEdit* view)
{
    QStringList lines;
    for (QTextBlock block = view->document()->begin(); block.isValid(); block = block.next()) {
        if (!block.text().isEmpty() || block.next().isValid())
            lines << block.text();
    }
    return lines;
}

// Records the addresses the window hands to the desktop instead of opening them.
class UrlRecorder final : public QObject
{
    Q_OBJECT

public:
    UrlRecorder()
    {
        for (const char* scheme : {"file", "https", "http"})
            QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), this, "open");
    }
    ~UrlRecorder() override
    {
        for (const char* scheme : {"file", "https", "http"})
            QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
    }
    Q_INVOKABLE void open(const QUrl& url) { urls.append(url); }

    QList<QUrl> urls;
};

// A window whose notices make no sound, only a count.
class Window final
{
public:
    int sounds = 0;
    MainWindow window{WindowServices{nullptr, [this] { ++sounds; }, nullptr}};
    const test::WindowControls w{window};
};

const WindowMetrics& roomy()
{
    static const WindowMetrics metrics = window_metrics(QSize(1920, 1040));
    return metrics;
}

// The paths card alone on a task of its own.
class PathsRoom final
{
public:
    TaskModel task;
    PathsCard card{task, roomy()};
    QLineEdit* source = test::named<QLineEdit>(card, "source");
    QLineEdit* output = test::named<QLineEdit>(card, "output");
    QCheckBox* recursive = test::named<QCheckBox>(card, "recursive");
    QCheckBox* preserve = test::named<QCheckBox>(card, "preserve");
    QMenu* source_menu = test::named<QPushButton>(card, "source_button")->menu();
};

// The field list alone on a task of its own, in a card of its own.
class FieldRoom final
{
public:
    TaskModel task;
    QWidget host;
    FieldList list{task, make_card(&host, QStringLiteral("参数及控制"), QStyle::SP_FileDialogDetailedView, roomy()),
                   roomy(), &host};
    QTableWidget* table = test::named<QTableWidget>(host, "field_table");
    QLabel* count = test::heading_note(host, QStringLiteral("参数及控制"));
    QPushButton* add_button = test::named<QPushButton>(host, "add_button");
    QPushButton* remove_button = test::named<QPushButton>(host, "remove_button");
};

// The run control alone on a task of its own, its log lines shown in a live display and its
// notices counted instead of sounded.
class RunRoom final
{
public:
    RunRoom()
    {
        QObject::connect(&run, &RunControl::log_lines, &display, &LiveDisplay::append_logs);
        run.set_sound_player([this] { ++sounds; });
    }

    TaskModel task;
    std::unique_ptr<CredentialStore> credentials = system_credential_store();
    QWidget window;
    LiveDisplay display{roomy()};
    RunControl run{task, *credentials, nullptr, &window};
    QTextEdit* log = test::named<QTextEdit>(display, "liveLog");
    QPushButton* clear_button = test::named<QPushButton>(display, "clear_button");
    NotificationCenter* notice_center = window.findChild<NotificationCenter*>();
    NoticePopup* notice_popup = window.findChild<NoticePopup*>();
    int sounds = 0;
};

class MainWindowTest : public test::WindowTest
{
};

// ---- metrics and construction ----

TEST(WindowMetrics, ThreeScreenClasses)
{
    struct Case
    {
        QSize available;
        bool compact, tight;
        int root_margin, root_spacing, card_side, card_top, card_bottom, card_spacing, row, table, log;
        QSize minimum, initial;
    };
    const Case cases[] = {
        {{1920, 1040}, false, false, 16, 14, 12, 12, 10, 9, 32, 104, 100, {840, 540}, {1120, 780}},
        {{1280, 800}, false, false, 16, 14, 12, 12, 10, 9, 32, 104, 100, {840, 540}, {1120, 752}},
        {{1280, 720}, true, false, 10, 10, 12, 8, 10, 6, 28, 72, 55, {840, 540}, {1120, 660}},
        {{1366, 620}, true, false, 10, 10, 12, 8, 10, 6, 28, 72, 55, {840, 540}, {1120, 572}},
        {{1024, 600}, true, true, 7, 7, 10, 6, 6, 4, 24, 54, 35, {840, 440}, {992, 552}},
        {{800, 480}, true, true, 7, 7, 10, 6, 6, 4, 24, 54, 35, {780, 430}, {768, 432}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(QStringLiteral("%1x%2").arg(c.available.width()).arg(c.available.height()).toStdString());
        const WindowMetrics m = window_metrics(c.available);
        EXPECT_EQ(m.compact, c.compact);
        EXPECT_EQ(m.tight, c.tight);
        EXPECT_EQ(m.root_margin, c.root_margin);
        EXPECT_EQ(m.root_spacing, c.root_spacing);
        EXPECT_EQ(m.card_side, c.card_side);
        EXPECT_EQ(m.card_top, c.card_top);
        EXPECT_EQ(m.card_bottom, c.card_bottom);
        EXPECT_EQ(m.card_spacing, c.card_spacing);
        EXPECT_EQ(m.row_height, c.row);
        EXPECT_EQ(m.table_minimum, c.table);
        EXPECT_EQ(m.log_minimum, c.log);
        EXPECT_EQ(m.minimum_size, c.minimum);
        EXPECT_EQ(m.initial_size, c.initial);
    }
}

TEST_F(MainWindowTest, ConstructionFollowsTheScreenAndStartsIdle)
{
    Window t;
    const MainWindow& window = t.window;
    const WindowMetrics m = window_metrics(QGuiApplication::primaryScreen()->availableGeometry().size());
    EXPECT_EQ(window.minimumSize(), m.minimum_size);
    // On screens narrower than 872 px the minimum width passes the initial one and wins.
    EXPECT_EQ(window.size(), m.initial_size.expandedTo(m.minimum_size));
    EXPECT_EQ(window.styleSheet(), app_stylesheet(m.compact, m.tight));
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Lumivale"));

    const QMargins root = window.centralWidget()->layout()->contentsMargins();
    EXPECT_EQ(root, QMargins(m.root_margin, m.root_margin, m.root_margin, m.root_margin));
    EXPECT_EQ(window.centralWidget()->layout()->spacing(), m.root_spacing);
    const QList<QWidget*> cards = window.findChildren<QWidget*>(QStringLiteral("card"));
    ASSERT_EQ(cards.size(), 3);
    QStringList titles;
    for (QWidget* card : cards) {
        EXPECT_EQ(card->layout()->contentsMargins(), QMargins(m.card_side, m.card_top, m.card_side, m.card_bottom));
        EXPECT_EQ(card->layout()->spacing(), m.card_spacing);
        // An effect on the card would draw its shadow again over itself whenever a control repaints.
        EXPECT_EQ(card->graphicsEffect(), nullptr);
        titles << card->findChild<QLabel*>(QStringLiteral("cardTitle"))->text();
    }
    EXPECT_EQ(titles,
              (QStringList{QStringLiteral("路径设置"), QStringLiteral("参数及控制"), QStringLiteral("进度及日志")}));
    // The window paints each card's shadow behind it, evenly along the lower edge.
    const QImage backdrop = window.centralWidget()->grab().toImage();
    const QColor background(QStringLiteral("#f2f5fa"));
    for (QWidget* card : cards) {
        SCOPED_TRACE(card->findChild<QLabel*>(QStringLiteral("cardTitle"))->text().toStdString());
        const int below = card->geometry().bottom() + 3;
        const QColor left = backdrop.pixelColor(card->x() + card->width() / 4, below);
        const QColor right = backdrop.pixelColor(card->x() + card->width() * 3 / 4, below);
        EXPECT_EQ(left, right);
        EXPECT_LT(left.lightness(), background.lightness());
        EXPECT_GT(left.lightness(), background.lightness() - 40) << "a soft shadow, not a line";
    }
    EXPECT_EQ(t.w.field_table->verticalHeader()->defaultSectionSize(), m.row_height);
    EXPECT_EQ(t.w.field_table->minimumHeight(), m.table_minimum);
    EXPECT_EQ(t.w.field_table->maximumHeight(), 240);
    EXPECT_EQ(t.w.log->minimumHeight(), m.log_minimum);

    QStringList menu;
    for (QAction* action : window.menuBar()->actions())
        menu << action->text();
    EXPECT_EQ(menu, (QStringList{QStringLiteral("使用说明"), QStringLiteral("更多工具"), QStringLiteral("BUG反馈")}));
    const QTimer* flush_timer = test::named<QTimer>(window, "flush_timer");
    const QTimer* notice_timer = test::named<QTimer>(window, "notice_timer");
    EXPECT_EQ(flush_timer->interval(), 150);
    EXPECT_EQ(notice_timer->interval(), 2000);
    EXPECT_TRUE(flush_timer->isActive() && notice_timer->isActive());

    EXPECT_EQ(t.w.status->text(), QStringLiteral("就绪"));
    EXPECT_EQ(t.w.statistics->text(), QStringLiteral("尚未开始"));
    EXPECT_EQ(t.w.field_count->text(), QStringLiteral("1/1 个启用"));
    EXPECT_EQ(window.task().fields().size(), 1u);
    EXPECT_EQ(window.task().options(), DEFAULT_OPTIONS());
    EXPECT_EQ(t.w.output->text(), QDir::toNativeSeparators(app_dir() + QStringLiteral("/网页监测结果")));
    EXPECT_EQ(lines_of(t.w.log).size(), 1);
    EXPECT_TRUE(lines_of(t.w.log).first().endsWith(
        QStringLiteral(" [INFO] 准备就绪。填写监测来源和保存目录，添加字段并测试取值后开始。")));
    EXPECT_FALSE(t.w.tray->isVisible()) << "no tray on this platform: notices go to the popup";
    EXPECT_FALSE(t.w.notice_center->isVisible());
    EXPECT_FALSE(t.w.notice_popup->isVisible());
}

TEST_F(MainWindowTest, EveryControlCarriesAThreePartToolTip)
{
    Window t;
    const test::WindowControls& w = t.w;
    const std::vector<std::pair<QWidget*, QString>> controls = {
        {w.source, QStringLiteral("设置监测来源，支持拖入多个文件或目录")},
        {w.source_button, QStringLiteral("选择单个、多文件或文件夹")},
        {w.batch_button, QStringLiteral("每行输入一个网址、文件或文件夹")},
        {w.recursive, QStringLiteral("查找主文件夹下所有层级的受支持文件")},
        {w.output, QStringLiteral("保存变化日志、最新取值和恢复基准")},
        {w.output_button, QStringLiteral("选择保存结果的目录")},
        {w.preserve, QStringLiteral("保存时保留主文件夹内的相对目录")},
        {w.interval, QStringLiteral("一轮完成后等待多久再检查")},
        {w.once, QStringLiteral("本轮完成后自动停止")},
        {w.desktop, QStringLiteral("触发条件时显示系统通知")},
        {w.sound, QStringLiteral("触发通知时播放系统提示音")},
        {w.test_notice_button, QStringLiteral("验证桌面和声音提示是否正常")},
        {w.advanced_button, QStringLiteral("设置并发、重试、代理、通知冷却等")},
        {w.save_button, QStringLiteral("保存来源、字段和参数，供下次直接载入")},
        {w.load_button, QStringLiteral("载入之前保存的完整监测方案")},
        {w.start_button, QStringLiteral("立即开始检查并按间隔继续运行")},
        {w.stop_button, QStringLiteral("取消排队任务并安全保存已取得的记录")},
        {w.progress, QStringLiteral("当前轮已检查目标的百分比")},
        {w.log, QStringLiteral("查看最新处理日志，颜色区分变化和错误")},
        {w.history_button, QStringLiteral("分页查询历史并导出 CSV")},
        {w.notifications_button, QStringLiteral("查看本次运行的提醒详情")},
        {w.open_button, QStringLiteral("在文件管理器打开保存目录")},
        {w.clear_button, QStringLiteral("清空界面中的日志文字")},
        {w.field_table, QStringLiteral("查看全部字段；勾选启用，双击编辑")},
        {w.add_button, QStringLiteral("用网页候选或手动规则添加监测字段")},
        {w.edit_button, QStringLiteral("修改选中字段的取值和通知条件")},
        {w.copy_button, QStringLiteral("复制当前字段后继续调整")},
        {w.remove_button, QStringLiteral("移除选中的监测字段")},
    };
    for (const auto& [control, purpose] : controls) {
        SCOPED_TRACE(purpose.toStdString());
        const QStringList lines = control->toolTip().split(QLatin1Char('\n'));
        ASSERT_EQ(lines.size(), 3);
        EXPECT_EQ(lines[0], purpose);
        EXPECT_TRUE(lines[1].startsWith(QStringLiteral("示例：")));
        EXPECT_TRUE(lines[2].startsWith(QStringLiteral("注意：")));
    }
    EXPECT_EQ(w.history_button->toolTip(),
              QStringLiteral("分页查询历史并导出 CSV\n示例：点击变化记录\n注意：读取当前保存目录的历史数据库"));
    EXPECT_EQ(w.start_button->property("role").toString(), QStringLiteral("primary"));
    EXPECT_EQ(w.stop_button->property("role").toString(), QStringLiteral("danger"));
    EXPECT_EQ(w.add_button->property("role").toString(), QStringLiteral("primary"));
    EXPECT_EQ(w.batch_button->property("role").toString(), QStringLiteral("secondary"));
}

TEST_F(MainWindowTest, MenuActionsOpenTheProjectPages)
{
    UrlRecorder urls;
    Window t;
    const QList<QAction*> actions = t.window.menuBar()->actions();
    actions[1]->trigger();
    actions[2]->trigger();
    EXPECT_EQ(urls.urls, (QList<QUrl>{QUrl(MORE_TOOLS_URL), QUrl(FEEDBACK_URL)}));
}

// Qt 5's menu bar shows no tool tips of its own: pointing at an entry must show the entry's.
TEST_F(MainWindowTest, MenuEntriesShowTheirThreePartToolTips)
{
    Window t;
    t.window.show();
    QMenuBar* bar = t.window.menuBar();
    const QString purposes[] = {QStringLiteral("打开完整教程、操作示例和二维码"),
                                QStringLiteral("在默认浏览器打开更多工具"),
                                QStringLiteral("在默认浏览器打开 BUG 反馈页面")};
    const QList<QAction*> actions = bar->actions();
    ASSERT_EQ(actions.size(), 3);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(actions[i]->text().toStdString());
        const QStringList lines = actions[i]->toolTip().split(QLatin1Char('\n'));
        ASSERT_EQ(lines.size(), 3);
        EXPECT_EQ(lines[0], purposes[i]);
        EXPECT_TRUE(lines[1].startsWith(QStringLiteral("示例：")));
        EXPECT_TRUE(lines[2].startsWith(QStringLiteral("注意：")));

        const QPoint at = bar->actionGeometry(actions[i]).center();
        QHelpEvent hover(QEvent::ToolTip, at, bar->mapToGlobal(at));
        QApplication::sendEvent(bar, &hover);
        EXPECT_TRUE(QToolTip::isVisible());
        EXPECT_EQ(QToolTip::text(), actions[i]->toolTip());
    }
    // Beside the entries there is nothing to explain.
    const QPoint empty(bar->width() - 2, bar->height() / 2);
    ASSERT_EQ(bar->actionAt(empty), nullptr);
    QHelpEvent hover(QEvent::ToolTip, empty, bar->mapToGlobal(empty));
    QApplication::sendEvent(bar, &hover);
    EXPECT_TRUE(QTest::qWaitFor([] { return !QToolTip::isVisible(); }, 5000)) << "the last entry's tip goes away";
    t.window.hide();
}

// ---- sources ----

TEST_F(MainWindowTest, SourcesAppendWithoutRepeatsAndBrowsingReplaces)
{
    PromptRecorder prompts;
    PathsRoom t;
    t.card.set_sources({QStringLiteral("a")});
    t.card.set_sources({QStringLiteral("b"), QStringLiteral("c")}, true);
    EXPECT_EQ(t.source->text(), QStringLiteral("[\"a\", \"b\", \"c\"]"));
    t.card.set_sources({QStringLiteral("a")});
    t.card.set_sources({QStringLiteral("a")}, true);
    EXPECT_EQ(t.source->text(), QStringLiteral("a"));

    t.source->setText(QStringLiteral("[\"a\", 1]"));
    t.card.set_sources({QStringLiteral("b")}, true);
    EXPECT_EQ(t.source->text(), QStringLiteral("b")) << "a line that cannot be split is given up when appending";

    prompts.answer(QStringLiteral("/data/folder"));
    t.card.browse_folder(false);
    EXPECT_EQ(t.source->text(), QStringLiteral("/data/folder"));
    prompts.answer(QStringLiteral("/x/1.txt\n/x/2.csv"));
    t.card.browse_files(true);
    EXPECT_EQ(split_inputs(t.source->text()),
              (QStringList{QStringLiteral("/data/folder"), QStringLiteral("/x/1.txt"), QStringLiteral("/x/2.csv")}));
    t.card.browse_files(false); // cancelled
    t.card.browse_folder(true); // cancelled
    EXPECT_EQ(split_inputs(t.source->text()).size(), 3);
    ASSERT_EQ(prompts.asked.size(), 4u);
    EXPECT_EQ(prompts.asked[1].caption, QStringLiteral("选择文件（支持多选）"));
    EXPECT_EQ(prompts.asked[1].filter,
              QStringLiteral("支持的文件 (*.txt *.csv *.json *.html *.htm *.url);;所有文件 (*)"));
    EXPECT_EQ(prompts.asked[0].caption, QStringLiteral("选择包含来源文件的文件夹"));

    QStringList entries;
    for (QAction* action : t.source_menu->actions())
        entries << action->text();
    EXPECT_EQ(entries, (QStringList{QStringLiteral("选择文件（可多选）"), QStringLiteral("选择文件夹"),
                                    QStringLiteral("追加文件"), QStringLiteral("追加文件夹")}));
    prompts.answer(QStringLiteral("/y"));
    t.source_menu->actions()[3]->trigger();
    EXPECT_EQ(split_inputs(t.source->text()).last(), QStringLiteral("/y"));
}

TEST_F(MainWindowTest, OutputBrowsingStartsAtTheTypedFolder)
{
    PromptRecorder prompts;
    PathsRoom t;
    t.output->setText(QStringLiteral("  /records  "));
    prompts.answer(QStringLiteral("/chosen"));
    t.card.browse_output();
    EXPECT_EQ(t.output->text(), QStringLiteral("/chosen"));
    t.output->clear();
    t.card.browse_output();
    EXPECT_EQ(t.output->text(), QString()) << "cancelled";
    ASSERT_EQ(prompts.asked.size(), 2u);
    EXPECT_EQ(prompts.asked[0].dir, QStringLiteral("/records"));
    EXPECT_EQ(prompts.asked[1].dir, app_dir());
    EXPECT_EQ(prompts.asked[0].caption, QStringLiteral("选择记录保存目录"));
}

TEST_F(MainWindowTest, BatchDialogListsOneSourcePerLine)
{
    PathsRoom t;
    t.source->setText(QStringLiteral("[\"x\", \"y\", \"z\"]"));
    QString shown;
    when_modal([&](QDialog* dialog) {
        EXPECT_EQ(dialog->windowTitle(), QStringLiteral("批量输入监测来源"));
        auto* editor = dialog->findChild<QPlainTextEdit*>();
        shown = editor->toPlainText();
        editor->setPlainText(QStringLiteral("  \"D:\\a b\"  \n\n x\n\"\"\nx"));
        dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
    });
    t.card.batch_sources();
    EXPECT_EQ(shown, QStringLiteral("x\ny\nz"));
    EXPECT_EQ(t.source->text(), QStringLiteral("[\"D:\\\\a b\", \"x\"]"));

    t.source->setText(QStringLiteral("[1"));
    when_modal([&](QDialog* dialog) {
        auto* editor = dialog->findChild<QPlainTextEdit*>();
        shown = editor->toPlainText();
        editor->setPlainText(QStringLiteral("changed"));
        dialog->reject();
    });
    t.card.batch_sources();
    EXPECT_EQ(shown, QStringLiteral("[1")) << "a text that cannot be split shows as it is";
    EXPECT_EQ(t.source->text(), QStringLiteral("[1")) << "cancelled: nothing changes";
}

// The card writes what is typed, ticked or chosen into its task and shows whatever else changes
// the task, so another room (or a window watching the task) sees one and the same value.
TEST_F(MainWindowTest, PathsCardAloneKeepsItsTaskAndShowsItsChanges)
{
    PathsRoom t;
    std::vector<TaskParts> changes;
    QObject::connect(&t.task, &TaskModel::changed, [&changes](TaskParts parts) { changes.push_back(parts); });
    QTest::keyClicks(t.source, QStringLiteral("a.html"));
    EXPECT_EQ(t.task.sources_text(), QStringLiteral("a.html"));
    EXPECT_EQ(changes.size(), 6u) << "one change per key";
    t.output->setText(QStringLiteral("/out"));
    t.recursive->setChecked(true);
    t.preserve->setChecked(true);
    EXPECT_EQ(t.task.output_folder(), QStringLiteral("/out"));
    EXPECT_TRUE(t.task.recursive() && t.task.preserve());

    t.source->setCursorPosition(2);
    t.task.set_sources_text(t.source->text());
    EXPECT_EQ(t.source->cursorPosition(), 2) << "the task's own text is not written back over the typing";
    t.task.apply_config(task({QStringLiteral("x"), QStringLiteral("y")}, QStringLiteral("/records"), {}));
    EXPECT_EQ(t.source->text(), QStringLiteral("[\"x\", \"y\"]"));
    EXPECT_EQ(t.output->text(), QStringLiteral("/records"));
    EXPECT_FALSE(t.recursive->isChecked() || t.preserve->isChecked());
    EXPECT_FALSE(t.preserve->isEnabled());

    t.task.set_structure(true, false);
    EXPECT_TRUE(t.preserve->isEnabled());
    t.task.set_locked(true);
    for (QWidget* widget : t.card.locked_widgets())
        EXPECT_FALSE(widget->isEnabled());
    t.task.set_locked(false);
    for (QWidget* widget : t.card.locked_widgets())
        EXPECT_TRUE(widget->isEnabled()) << "the structure switch too, with the recursion ticked";
}

// ---- locking ----

TEST_F(MainWindowTest, LockingDisablesTheTaskControlsOnly)
{
    Window t;
    const test::WindowControls& w = t.w;
    const std::vector<QWidget*> expected = {
        w.source,   w.source_button, w.batch_button,    w.recursive,   w.output,        w.output_button,
        w.preserve, w.add_button,    w.edit_button,     w.copy_button, w.remove_button, w.field_table,
        w.interval, w.once,          w.advanced_button, w.save_button, w.load_button};
    EXPECT_EQ(t.window.locked_widgets(), expected);

    t.window.update_controls(true);
    for (QWidget* widget : expected)
        EXPECT_FALSE(widget->isEnabled());
    EXPECT_FALSE(w.start_button->isEnabled());
    EXPECT_EQ(w.start_button->text(), QStringLiteral("处理中"));
    EXPECT_TRUE(w.stop_button->isEnabled());
    for (QWidget* free : std::initializer_list<QWidget*>{w.desktop, w.sound, w.test_notice_button, w.history_button,
                                                         w.notifications_button, w.open_button, w.clear_button})
        EXPECT_TRUE(free->isEnabled());

    w.recursive->setChecked(true);
    t.window.update_controls(false);
    for (QWidget* widget : expected)
        EXPECT_TRUE(widget->isEnabled());
    EXPECT_EQ(w.start_button->text(), QStringLiteral("开始"));
    EXPECT_FALSE(w.stop_button->isEnabled());
}

TEST_F(MainWindowTest, StructureSwitchNeedsTheRecursionSwitch)
{
    Window t;
    EXPECT_FALSE(t.w.recursive->isChecked());
    EXPECT_FALSE(t.w.preserve->isEnabled());
    t.w.recursive->setChecked(true);
    EXPECT_TRUE(t.w.preserve->isEnabled());
    t.w.preserve->setChecked(true);
    t.w.recursive->setChecked(false);
    EXPECT_FALSE(t.w.preserve->isChecked());
    EXPECT_FALSE(t.w.preserve->isEnabled());
}

// ---- viewers ----

TEST_F(MainWindowTest, ViewersExplainAMissingOutputDirectory)
{
    PromptRecorder prompts;
    UrlRecorder urls;
    test::TempDir temp;
    Window t;
    t.w.output->setText(QStringLiteral("   "));
    t.w.history_button->click();
    t.w.open_button->click();
    t.w.output->setText(temp.file(QStringLiteral("missing")));
    t.w.open_button->click();
    ASSERT_EQ(prompts.messages.size(), 3u);
    EXPECT_EQ(prompts.messages[0].title, QStringLiteral("变化记录"));
    EXPECT_EQ(prompts.messages[0].text, QStringLiteral("请先选择保存目录。"));
    for (int i : {1, 2}) {
        EXPECT_EQ(prompts.messages[size_t(i)].title, QStringLiteral("打开目录"));
        EXPECT_EQ(prompts.messages[size_t(i)].text, QStringLiteral("保存目录尚未创建，开始监测后会自动创建。"));
    }
    EXPECT_TRUE(urls.urls.isEmpty());

    t.w.output->setText(QStringLiteral("\"") + temp.path() + QStringLiteral("/.\""));
    t.w.open_button->click();
    ASSERT_EQ(urls.urls.size(), 1);
    EXPECT_EQ(urls.urls[0], QUrl::fromLocalFile(QFileInfo(temp.path()).canonicalFilePath()));
}

TEST_F(MainWindowTest, NotificationsButtonShowsTheListAndHidesThePopup)
{
    Window t;
    t.w.notice_popup->display(QStringLiteral("x"));
    t.w.notifications_button->click();
    EXPECT_TRUE(t.w.notice_center->isVisible());
    EXPECT_FALSE(t.w.notice_popup->isVisible());
    t.w.notice_center->close();
    EXPECT_FALSE(t.w.notice_center->isVisible());

    t.w.notice_popup->display(QStringLiteral("x"));
    for (QPushButton* button : t.w.notice_popup->findChildren<QPushButton*>()) {
        if (button->text() == QStringLiteral("查看通知"))
            button->click();
    }
    EXPECT_TRUE(t.w.notice_center->isVisible()) << "the popup's button reaches the window";
}

// ---- field list ----

TEST_F(MainWindowTest, TableShowsEveryFieldWithItsLabels)
{
    FieldRoom t;
    t.task.apply_config(task({QStringLiteral("a.html")}, QStringLiteral("out"),
                             {field(QStringLiteral("库存"), QStringLiteral("keyword"), QStringLiteral("库存")),
                              field(QStringLiteral("标题"), QStringLiteral("title"), QString(), QStringLiteral("lt"),
                                    QStringLiteral("99"), false)}));
    QTableWidget* table = t.table;
    ASSERT_EQ(table->rowCount(), 2);
    EXPECT_EQ(table->columnCount(), 5);
    QStringList headers;
    for (int c = 0; c < 5; ++c)
        headers << table->horizontalHeaderItem(c)->text();
    EXPECT_EQ(headers,
              (QStringList{QStringLiteral("启用"), QStringLiteral("字段名称"), QStringLiteral("取值方式与定位"),
                           QStringLiteral("通知条件"), QStringLiteral("比较值")}));
    EXPECT_EQ(table->item(0, 2)->text(), QStringLiteral("关键词所在行 · 库存"));
    EXPECT_EQ(table->item(1, 2)->text(), QStringLiteral("页面标题"));
    EXPECT_EQ(table->item(0, 4)->text(), QStringLiteral("—"));
    EXPECT_EQ(table->item(0, 4)->toolTip(), QStringLiteral("—\n双击编辑这个字段。"));
    EXPECT_EQ(table->item(1, 4)->text(), QStringLiteral("99"));
    EXPECT_EQ(table->item(0, 0)->checkState(), Qt::Checked);
    EXPECT_EQ(table->item(1, 0)->checkState(), Qt::Unchecked);
    EXPECT_EQ(table->item(0, 0)->flags(), Qt::ItemIsUserCheckable | Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    EXPECT_FALSE(table->item(0, 1)->flags().testFlag(Qt::ItemIsEditable));
    EXPECT_EQ(table->currentRow(), 0);
    EXPECT_EQ(t.count->text(), QStringLiteral("1/2 个启用")) << "a refill changes no enabled flag";
    EXPECT_FALSE(t.task.fields()[1].enabled);
    EXPECT_EQ(table->horizontalHeader()->sectionSize(0), 48);
}

// The table selects whole rows: the current cell draws no focus frame of its own, so with or
// without the keyboard focus the current cell looks the same.
TEST_F(MainWindowTest, FieldTableDrawsNoFocusFrameAroundTheCurrentCell)
{
    Window t;
    t.window.task().apply_config(task({QStringLiteral("a.html")}, QStringLiteral("out"),
                                      {field(QStringLiteral("价格")), field(QStringLiteral("库存"))}));
    t.window.show();
    QApplication::setActiveWindow(&t.window);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&t.window));
    QTableWidget* table = t.w.field_table;
    table->setCurrentCell(0, 1);
    const QRect cell = table->visualRect(table->model()->index(0, 1));
    table->setFocus();
    ASSERT_TRUE(table->hasFocus());
    const QImage focused = table->viewport()->grab().toImage().copy(cell);
    t.w.source->setFocus();
    ASSERT_FALSE(table->hasFocus());
    EXPECT_EQ(focused, table->viewport()->grab().toImage().copy(cell));
    t.window.hide();
}

TEST_F(MainWindowTest, TogglingChangesOnlyTheFlagAndTheCount)
{
    Window t;
    t.window.task().apply_config(task({QStringLiteral("a.html")}, QStringLiteral("out"),
                                      {field(QStringLiteral("价格")), field(QStringLiteral("库存"))}));
    EXPECT_EQ(t.w.field_count->text(), QStringLiteral("2/2 个启用"));
    QTableWidgetItem* name_before = t.w.field_table->item(1, 1);
    t.w.field_table->item(1, 0)->setCheckState(Qt::Unchecked);
    EXPECT_EQ(t.w.field_count->text(), QStringLiteral("1/2 个启用"));
    EXPECT_FALSE(t.window.task().fields()[1].enabled);
    EXPECT_TRUE(t.window.task().fields()[0].enabled);
    EXPECT_EQ(t.w.field_table->item(1, 1), name_before) << "the row is not refilled";
    EXPECT_EQ(test::WindowTest::stored_preferences(), QString()) << "nothing is saved";
}

// Whoever watches the window's task (a view of its targets) hears of every edit made in the
// window and reads the task as the controls show it.
TEST_F(MainWindowTest, AWatcherOfTheTaskHearsEveryEditOfTheWindow)
{
    Window t;
    t.window.task().apply_config(task({QStringLiteral("a.html")}, QStringLiteral("/out"),
                                      {field(QStringLiteral("价格")), field(QStringLiteral("库存"))}));
    std::vector<TaskParts> changes;
    QObject::connect(&t.window.task(), &TaskModel::changed, [&changes](TaskParts parts) { changes.push_back(parts); });
    t.w.source->setText(QStringLiteral("[\"a.html\", \"b.html\"]"));
    t.w.output->setText(QStringLiteral("/records"));
    t.w.recursive->setChecked(true);
    t.w.field_table->item(0, 0)->setCheckState(Qt::Unchecked);
    t.w.interval->setValue(90);
    t.w.sound->setChecked(false);
    EXPECT_EQ(changes, (std::vector<TaskParts>{TaskPart::Sources, TaskPart::Output, TaskPart::Structure,
                                               TaskPart::Fields, TaskPart::Options, TaskPart::Options}));
    const TaskModel& seen = t.window.task();
    EXPECT_EQ(seen.inputs(), (QStringList{QStringLiteral("a.html"), QStringLiteral("b.html")}));
    EXPECT_EQ(seen.output_folder(), QStringLiteral("/records"));
    EXPECT_FALSE(seen.fields()[0].enabled);
    EXPECT_TRUE(seen.fields()[1].enabled);
    EXPECT_EQ(seen.current_options()[QStringLiteral("interval")].as_int64(), 90);
    EXPECT_FALSE(seen.sound());
}

TEST_F(MainWindowTest, CopyAndRemoveKeepNamesUniqueAndSelectionSensible)
{
    FieldRoom t;
    t.task.apply_config(task({QStringLiteral("a.html")}, QStringLiteral("out"),
                             {field(QStringLiteral("价格"), QStringLiteral("css"), QStringLiteral(".p"),
                                    QStringLiteral("le"), QStringLiteral("99"), false)}));
    t.list.copy_field();
    ASSERT_EQ(t.task.fields().size(), 2u);
    const FieldRule& copy = t.task.fields()[1];
    EXPECT_EQ(copy.name, QStringLiteral("价格_2"));
    EXPECT_NE(copy.id, t.task.fields()[0].id);
    EXPECT_EQ(copy.id.size(), 32);
    EXPECT_EQ(copy.signature(), t.task.fields()[0].signature()) << "every other member is kept";
    EXPECT_FALSE(copy.enabled);
    EXPECT_EQ(t.table->currentRow(), 1);
    t.list.copy_field();
    EXPECT_EQ(t.task.fields()[2].name, QStringLiteral("价格_2_2"));

    t.table->setCurrentCell(2, 0);
    t.list.remove_field();
    EXPECT_EQ(t.task.fields().size(), 2u);
    EXPECT_EQ(t.table->currentRow(), 1) << "removing the last row selects the new last row";
    t.table->setCurrentCell(0, 0);
    t.remove_button->click();
    EXPECT_EQ(t.task.fields()[0].name, QStringLiteral("价格_2"));
    EXPECT_EQ(t.table->currentRow(), 0) << "the row that moved up is selected";
    t.list.remove_field();
    EXPECT_TRUE(t.task.fields().empty());
    EXPECT_EQ(t.table->rowCount(), 0);
    EXPECT_EQ(t.count->text(), QStringLiteral("0/0 个启用"));
    t.list.remove_field();
    t.list.copy_field();
    t.list.edit_field();
    EXPECT_TRUE(t.task.fields().empty()) << "no selection: nothing happens";
}

TEST_F(MainWindowTest, TwoHundredFieldsAreTheLimit)
{
    PromptRecorder prompts;
    FieldRoom t;
    std::vector<Json> fields;
    for (int i = 0; i < 200; ++i)
        fields.push_back(field(QStringLiteral("字段 %1").arg(i)));
    t.task.apply_config(task({QStringLiteral("a.html")}, QStringLiteral("out"), fields));
    t.add_button->click();
    ASSERT_EQ(prompts.messages.size(), 1u);
    EXPECT_EQ(prompts.messages[0].kind, BoxKind::information);
    EXPECT_EQ(prompts.messages[0].title, QStringLiteral("字段数量"));
    EXPECT_EQ(prompts.messages[0].text, QStringLiteral("最多支持 200 个字段，请移除不使用的字段后再添加。"));
    t.list.copy_field();
    EXPECT_EQ(t.task.fields().size(), 200u);
    EXPECT_EQ(prompts.messages.size(), 1u) << "copying is refused without a message";
}

TEST_F(MainWindowTest, CancelledFieldEditorChangesNothing)
{
    FieldRoom t;
    t.task.apply_config(task({QStringLiteral("a.html")}, QStringLiteral("out"), {field(QStringLiteral("价格"))}));
    const std::vector<FieldRule> before = t.task.fields();
    for (bool edit : {false, true}) {
        SCOPED_TRACE(edit ? "edit" : "add");
        when_modal([](QDialog* dialog) { dialog->reject(); });
        if (edit)
            t.table->cellDoubleClicked(0, 1);
        else
            t.list.add_field();
        ASSERT_EQ(t.task.fields().size(), 1u);
        EXPECT_EQ(t.task.fields()[0].to_record(), before[0].to_record());
    }
}

// Through the real wizard: the window, not the dialog, resolves a name that clashes.
TEST_F(MainWindowTest, FieldsSavedThroughTheWizardGetUniqueNames)
{
    PromptRecorder prompts;
    FieldRoom t;
    t.task.apply_config(task({QStringLiteral("a.html")}, QStringLiteral("out"),
                             {field(QStringLiteral("价格")), field(QStringLiteral("库存"))}));
    const auto save_as = [&prompts](const QString& name) {
        when_modal([name, &prompts](QDialog* dialog) {
            for (QLineEdit* edit : dialog->findChildren<QLineEdit*>()) {
                if (edit->accessibleName() == QStringLiteral("字段名称"))
                    edit->setText(name);
                if (edit->accessibleName() == QStringLiteral("定位内容") && edit->text().isEmpty())
                    edit->setText(QStringLiteral(".price"));
            }
            dialog->accept();
            if (dialog->isVisible()) {
                ADD_FAILURE() << "the wizard refused to save: "
                              << (prompts.messages.empty() ? std::string()
                                                           : prompts.messages.back().text.toStdString());
                dialog->reject();
            }
        });
    };

    save_as(QStringLiteral("价格"));
    t.list.add_field();
    ASSERT_EQ(t.task.fields().size(), 3u);
    EXPECT_EQ(t.task.fields()[2].name, QStringLiteral("价格_2"));
    EXPECT_EQ(t.table->currentRow(), 2);

    const QString id = t.task.fields()[0].id;
    save_as(QStringLiteral("价格"));
    t.table->cellDoubleClicked(0, 1);
    EXPECT_EQ(t.task.fields()[0].name, QStringLiteral("价格")) << "an edited field does not clash with itself";
    EXPECT_EQ(t.task.fields()[0].id, id);

    save_as(QStringLiteral("价格"));
    t.table->selectRow(1);
    t.table->cellDoubleClicked(1, 1);
    EXPECT_EQ(t.task.fields()[1].name, QStringLiteral("价格_3")) << "库存 renamed onto 价格 and 价格_2";
    for (const auto& shown : prompts.messages)
        ADD_FAILURE() << "unexpected box: " << shown.text.toStdString();
}

// A run locks the task: the list then refuses every edit, whichever way it is asked.
TEST_F(MainWindowTest, FieldListAloneChangesNothingWhileTheTaskIsLocked)
{
    PromptRecorder prompts;
    FieldRoom t;
    t.task.apply_config(task({QStringLiteral("a.html")}, QStringLiteral("out"), {field(QStringLiteral("价格"))}));
    const Json before = t.task.config();
    t.task.set_locked(true);
    for (QWidget* widget : t.list.locked_widgets())
        EXPECT_FALSE(widget->isEnabled());
    t.list.copy_field();
    t.list.remove_field();
    t.list.field_dialog(std::nullopt);
    t.list.field_dialog(0);
    t.table->cellDoubleClicked(0, 1);
    EXPECT_EQ(t.task.config(), before);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr) << "no editor opens";
    EXPECT_TRUE(prompts.messages.empty());
    t.task.set_locked(false);
    for (QWidget* widget : t.list.locked_widgets())
        EXPECT_TRUE(widget->isEnabled());
}

// ---- task files and preferences ----

Json secret_options()
{
    return Json::object(
        {{QStringLiteral("interval"), 90},
         {QStringLiteral("workers"), 7},
         {QStringLiteral("headers"), Json::object({{QStringLiteral("Cookie"), QStringLiteral("sid=1")}})},
         {QStringLiteral("proxy"), QStringLiteral("http://user:pw@proxy.example:8080")}});
}

TEST_F(MainWindowTest, SavedTaskFileKeepsNoSecretsAndLoadsBack)
{
    PromptRecorder prompts;
    test::TempDir temp;
    Window t;
    const Json original =
        task({QStringLiteral("https://www.example.com/a"), QStringLiteral("D:\\b.txt")}, QStringLiteral("D:\\out"),
             {field(QStringLiteral("价格"), QStringLiteral("css"), QStringLiteral(".p"), QStringLiteral("le"),
                    QStringLiteral("99")),
              field(QStringLiteral("库存"), QStringLiteral("keyword"), QStringLiteral("库存"), QStringLiteral("change"),
                    QString(), false)},
             secret_options(), true, true);
    t.window.task().apply_config(original);
    EXPECT_EQ(t.w.interval->value(), 90);
    EXPECT_TRUE(t.w.preserve->isChecked() && t.w.preserve->isEnabled());

    prompts.answer(temp.file(QStringLiteral("方案")));
    t.w.save_button->click();
    ASSERT_EQ(prompts.asked.size(), 1u);
    EXPECT_EQ(prompts.asked[0].caption, QStringLiteral("保存监测配置"));
    EXPECT_EQ(prompts.asked[0].dir, app_dir() + QStringLiteral("/监测方案.pq-config.json"));
    EXPECT_EQ(prompts.asked[0].filter, QStringLiteral("监测配置 (*.pq-config.json);;JSON 文件 (*.json)"));
    const QString path = temp.file(QStringLiteral("方案.pq-config.json"));
    const Json saved = read_config_file(path);
    EXPECT_EQ(saved, safe_config(original));
    EXPECT_EQ(saved[QStringLiteral("options")][QStringLiteral("headers")], Json::object());
    EXPECT_EQ(saved[QStringLiteral("options")][QStringLiteral("proxy")].as_string(), QString());
    EXPECT_TRUE(lines_of(t.w.log).last().endsWith(QStringLiteral("[INFO] 配置已保存（额外请求头不保存）：") + path));

    prompts.answer(temp.file(QStringLiteral("upper.JSON")));
    t.w.save_button->click();
    EXPECT_TRUE(QFile::exists(temp.file(QStringLiteral("upper.JSON"))));

    Window other;
    prompts.answer(path);
    other.w.load_button->click();
    EXPECT_EQ(prompts.asked.back().caption, QStringLiteral("载入监测配置"));
    EXPECT_EQ(prompts.asked.back().filter, QStringLiteral("监测配置 (*.pq-config.json *.json)"));
    EXPECT_EQ(prompts.asked.back().dir, temp.path()) << "where the last task file was saved";
    EXPECT_EQ(other.window.task().config(), safe_config(original));
    EXPECT_EQ(other.window.task().fields()[1].id, t.window.task().fields()[1].id)
        << "ids survive, and with them the baselines";
    EXPECT_TRUE(lines_of(other.w.log).last().endsWith(QStringLiteral("[INFO] 已载入配置：") + path));
    EXPECT_TRUE(prompts.messages.empty());
}

TEST_F(MainWindowTest, FailedLoadOrSaveLeavesTheWindowAsItWas)
{
    PromptRecorder prompts;
    test::TempDir temp;
    Window t;
    t.window.task().apply_config(
        task({QStringLiteral("a.html")}, QStringLiteral("out"), {field(QStringLiteral("价格"))}, secret_options()));
    const Json before = t.window.task().config();
    const Json options_before = t.window.task().options();

    const auto write = [&](const QString& name, const QByteArray& bytes) {
        QFile file(temp.file(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return file.fileName();
    };
    struct Case
    {
        const char* name;
        QString path;
        QString message;
    };
    const Case cases[] = {
        {"too large", write(QStringLiteral("big.json"), QByteArray(8388609, ' ')),
         QStringLiteral("配置文件超过 8 MB，请确认选择了正确文件")},
        {"not valid", write(QStringLiteral("v2.json"), "{\"version\": 2}"),
         QStringLiteral("配置文件格式或版本不受支持")},
        {"not UTF-8", write(QStringLiteral("gbk.json"), "{\"version\": 1, \"output\": \"\xc4\xe3\"}"),
         QStringLiteral("配置文件不是有效的 UTF-8 文字")},
        {"duplicate fields",
         write(QStringLiteral("dup.json"), "{\"version\": 1, \"inputs\": [], \"output\": \"\", \"fields\": "
                                           "[{\"name\": \"a\"}, {\"name\": \"a\"}]}"),
         QStringLiteral("配置中存在重名字段或重复字段标识")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        prompts.messages.clear();
        prompts.answer(c.path);
        t.w.load_button->click();
        ASSERT_EQ(prompts.messages.size(), 1u);
        EXPECT_EQ(prompts.messages[0].kind, BoxKind::warning);
        EXPECT_EQ(prompts.messages[0].title, QStringLiteral("载入配置"));
        EXPECT_EQ(prompts.messages[0].text, c.message);
        EXPECT_EQ(t.window.task().config(), before);
        EXPECT_EQ(t.window.task().options(), options_before) << "headers typed in this session stay";
    }

    prompts.messages.clear();
    prompts.answer(write(QStringLiteral("bad.json"), "{\"version\": 1,"));
    t.w.load_button->click();
    ASSERT_EQ(prompts.messages.size(), 1u);
    EXPECT_TRUE(prompts.messages[0].text.startsWith(QStringLiteral("JSON 格式错误：")))
        << prompts.messages[0].text.toStdString();

    prompts.messages.clear();
    prompts.answer(temp.file(QStringLiteral("big.json/x.json")));
    t.w.save_button->click();
    ASSERT_EQ(prompts.messages.size(), 1u);
    EXPECT_EQ(prompts.messages[0].title, QStringLiteral("保存配置"));
    t.w.source->setText(QStringLiteral("[\"a\", 1]"));
    const size_t asked = prompts.asked.size();
    t.w.save_button->click();
    ASSERT_EQ(prompts.messages.size(), 2u);
    EXPECT_EQ(prompts.messages[1].text, QStringLiteral("输入列表必须是字符串数组"));
    EXPECT_EQ(prompts.asked.size(), asked) << "an invalid task is refused before a file is asked for";
    EXPECT_EQ(t.w.source->text(), QStringLiteral("[\"a\", 1]")) << "what the user typed stays";
}

TEST_F(MainWindowTest, PreferencesCarryTheTaskWithoutSecretsToTheNextStart)
{
    const Json original = task({QStringLiteral("https://www.example.com/a")}, QStringLiteral("/records"),
                               {field(QStringLiteral("价格")), field(QStringLiteral("库存"))}, secret_options(), true);
    {
        Window first;
        first.window.task().apply_config(original);
        first.w.sound->setChecked(false);
        first.window.close();
    }
    const QString stored = stored_preferences();
    EXPECT_FALSE(stored.contains(QStringLiteral("sid=1")));
    EXPECT_FALSE(stored.contains(QStringLiteral("user:pw")));
    EXPECT_FALSE(stored.contains(QLatin1Char('\n'))) << "one line";
    EXPECT_TRUE(stored.contains(QStringLiteral("\"价格\""))) << "non-ASCII written as itself";

    Window second;
    Json expected = safe_config(original);
    expected.find(QStringLiteral("options"))->insert(QStringLiteral("sound"), false);
    EXPECT_EQ(second.window.task().config(), expected);
    EXPECT_FALSE(second.w.sound->isChecked());
    EXPECT_EQ(second.w.field_table->rowCount(), 2);
    EXPECT_EQ(lines_of(second.w.log).size(), 1) << "no warning";
}

TEST_F(MainWindowTest, UnreadablePreferencesLeaveTheDefaultsWithAWarning)
{
    for (const QVariant& value :
         {QVariant(QStringLiteral("{\"version\": 1, \"inputs\": [], \"output\": \"\", "
                                  "\"options\": {\"interval\": 1}}")),
          QVariant(QStringLiteral("{broken")), QVariant(QStringList{QStringLiteral("a"), QStringLiteral("b")})}) {
        SCOPED_TRACE(value.toString().toStdString());
        store_preferences(value);
        Window t;
        const QStringList lines = lines_of(t.w.log);
        ASSERT_EQ(lines.size(), 2);
        EXPECT_TRUE(lines[0].endsWith(QStringLiteral(" [WARNING] 上次设置无法读取，已使用默认配置。")));
        EXPECT_TRUE(lines[1].contains(QStringLiteral("[INFO] 准备就绪")));
        EXPECT_EQ(t.window.task().options(), DEFAULT_OPTIONS());
        EXPECT_EQ(t.window.task().fields().size(), 1u);
        EXPECT_EQ(t.window.task().fields()[0].name, QStringLiteral("页面标题"));
        EXPECT_EQ(t.w.output->text(), QDir::toNativeSeparators(app_dir() + QStringLiteral("/网页监测结果")));
        EXPECT_EQ(t.w.source->text(), QString());
    }
}

TEST_F(MainWindowTest, AdvancedSettingsReplaceTheOptionsOnlyWhenAccepted)
{
    Window t;
    t.w.interval->setValue(90);
    when_modal([](QDialog* dialog) { dialog->reject(); });
    t.w.advanced_button->click();
    EXPECT_EQ(t.window.task().options(), DEFAULT_OPTIONS());

    when_modal([](QDialog* dialog) { dialog->accept(); });
    t.w.advanced_button->click();
    EXPECT_EQ(t.window.task().options()[QStringLiteral("interval")].as_int64(), 90);
    t.w.interval->setValue(120);
    EXPECT_EQ(t.window.task().current_options()[QStringLiteral("interval")].as_int64(), 120) << "the control wins";
}

// The task files alone on a task of their own: what one task keeps in the preferences or a file
// another restores; a locked task takes no file.
TEST_F(MainWindowTest, TaskFilesAloneCarryATaskToAnotherModel)
{
    PromptRecorder prompts;
    test::TempDir temp;
    QWidget window;
    std::vector<std::pair<LogLevel, QString>> lines;
    TaskModel first;
    TaskFiles first_files(first, &window);
    TaskModel second;
    TaskFiles second_files(second, &window);
    for (TaskFiles* files : {&first_files, &second_files})
        QObject::connect(files, &TaskFiles::log_line,
                         [&lines](LogLevel level, const QString& text) { lines.emplace_back(level, text); });

    first.apply_config(
        task({QStringLiteral("a.html")}, QStringLiteral("/out"), {field(QStringLiteral("价格"))}, secret_options()));
    first_files.save_preferences();
    second_files.restore_preferences();
    EXPECT_EQ(second.config(), safe_config(first.config()));
    EXPECT_TRUE(lines.empty());

    const QString path = temp.file(QStringLiteral("方案.pq-config.json"));
    prompts.answer(path);
    first_files.save_config();
    second.set_locked(true);
    second_files.load_config();
    EXPECT_EQ(prompts.asked.size(), 1u) << "a locked task asks for no file";
    second.set_locked(false);
    second.set_fields({});
    prompts.answer(path);
    second_files.load_config();
    EXPECT_EQ(second.fields()[0].id, first.fields()[0].id);
    using Line = std::pair<LogLevel, QString>;
    EXPECT_EQ(lines, (std::vector<Line>{{LogLevel::Info, QStringLiteral("配置已保存（额外请求头不保存）：") + path},
                                        {LogLevel::Info, QStringLiteral("已载入配置：") + path}}));
    EXPECT_TRUE(prompts.messages.empty());
}

// ---- run control ----

TEST_F(MainWindowTest, StartChecksStopAtTheFirstProblem)
{
    PromptRecorder prompts;
    Window t;
    struct Case
    {
        const char* name;
        QString source;
        QString output;
        bool enabled;
        QString message;
    };
    const Case cases[] = {
        {"no sources", QString(), QStringLiteral("/out"), true,
         QStringLiteral("请先输入网址或选择要处理的文件、文件夹")},
        {"no output", QStringLiteral("a.html"), QStringLiteral("  \"\" "), true, QStringLiteral("请选择保存目录")},
        {"no enabled field", QStringLiteral("a.html"), QStringLiteral("/out"), false,
         QStringLiteral("请至少添加并启用一个监测字段")},
        {"address with password", QStringLiteral("https://u:p@www.example.com/"), QStringLiteral("/out"), true,
         QStringLiteral("网址中不能包含账号密码，请在高级设置的请求头中配置")},
        {"sources that cannot be split", QStringLiteral("[\"a\", 1]"), QStringLiteral("/out"), true,
         QStringLiteral("输入列表必须是字符串数组")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        prompts.messages.clear();
        t.w.source->setText(c.source);
        t.w.output->setText(c.output);
        t.w.field_table->item(0, 0)->setCheckState(c.enabled ? Qt::Checked : Qt::Unchecked);
        t.w.start_button->click();
        ASSERT_EQ(prompts.messages.size(), 1u);
        EXPECT_EQ(prompts.messages[0].kind, BoxKind::warning);
        EXPECT_EQ(prompts.messages[0].title, QStringLiteral("开始前检查"));
        EXPECT_EQ(prompts.messages[0].text, c.message);
        EXPECT_EQ(t.window.findChild<MonitorWorker*>(), nullptr);
        EXPECT_EQ(t.w.status->text(), QStringLiteral("就绪"));
        EXPECT_EQ(t.w.source->text(), c.source);
        EXPECT_TRUE(t.w.start_button->isEnabled());
        EXPECT_EQ(stored_preferences(), QString()) << "nothing is saved";
    }
}

TEST_F(MainWindowTest, ProgressAndStatisticsTexts)
{
    LiveDisplay display(roomy());
    const QProgressBar* progress = test::named<QProgressBar>(display, "progress");
    const QLabel* statistics = test::heading_note(display, QStringLiteral("进度及日志"));
    struct Case
    {
        std::array<int, 5> progress;
        QString bar;
        QString statistics;
    };
    const Case cases[] = {
        {{1234, 5000, 3, 1500, 0},
         QStringLiteral("1,234 / 5,000   ·   24%"),
         QStringLiteral("第 3 轮   |   变化 1,500   |   失败 0")},
        {{5000, 5000, 12, 0, 1234567},
         QStringLiteral("5,000 / 5,000   ·   100%"),
         QStringLiteral("第 12 轮   |   变化 0   |   失败 1,234,567")},
        {{0, 0, 1, 0, 0}, QStringLiteral("扫描来源 · 0%"), QStringLiteral("第 1 轮   |   变化 0   |   失败 0")},
        {{7, 3, 1, 0, 0}, QStringLiteral("7 / 3   ·   100%"), QStringLiteral("第 1 轮   |   变化 0   |   失败 0")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bar.toStdString());
        const auto& p = c.progress;
        display.show_progress(p[0], p[1], p[2], p[3], p[4]);
        EXPECT_EQ(progress->text(), c.bar);
        EXPECT_EQ(statistics->text(), c.statistics);
    }
    EXPECT_EQ(grouped_number(999), QStringLiteral("999"));
    EXPECT_EQ(grouped_number(1000), QStringLiteral("1,000"));
    EXPECT_EQ(grouped_number(-1234567), QStringLiteral("-1,234,567"));
}

TEST_F(MainWindowTest, FlushMovesTwoHundredLinesPerTickAsLiteralColouredParagraphs)
{
    RunRoom t;
    t.clear_button->click();
    EXPECT_EQ(lines_of(t.log), QStringList());
    for (int i = 0; i < 250; ++i)
        t.run.bus().put_log(LogLevel::Info, QStringLiteral("行 %1").arg(i));
    t.run.flush_bus();
    QStringList lines = lines_of(t.log);
    ASSERT_EQ(lines.size(), 200);
    EXPECT_TRUE(lines.last().endsWith(QStringLiteral("[INFO] 行 199")));
    t.run.flush_bus();
    lines = lines_of(t.log);
    ASSERT_EQ(lines.size(), 200);
    EXPECT_TRUE(lines.first().endsWith(QStringLiteral("[INFO] 行 50")));
    EXPECT_TRUE(lines.last().endsWith(QStringLiteral("[INFO] 行 249")));

    t.clear_button->click();
    const std::vector<std::pair<LogLevel, QString>> levels = {{LogLevel::Info, QStringLiteral("#d7e5f8")},
                                                              {LogLevel::Warning, QStringLiteral("#ffd27d")},
                                                              {LogLevel::Error, QStringLiteral("#ff939d")},
                                                              {LogLevel::Change, QStringLiteral("#7ee5bc")}};
    for (const auto& [level, colour] : levels)
        t.run.bus().put_log(level, QStringLiteral("<b>a & \"b\"</b>\n第二行"));
    t.run.flush_bus();
    QTextBlock block = t.log->document()->begin();
    for (const auto& [level, colour] : levels) {
        const QString text = log_level_text(level);
        SCOPED_TRACE(text.toStdString());
        ASSERT_TRUE(block.isValid());
        const QRegularExpression time(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d[+-]\\d\\d:\\d\\d "));
        EXPECT_TRUE(time.match(block.text()).hasMatch()) << block.text().toStdString();
        EXPECT_TRUE(block.text().endsWith(QStringLiteral(" [") + text + QStringLiteral("] <b>a & \"b\"</b> ⏎ 第二行")));
        EXPECT_EQ(block.begin().fragment().charFormat().foreground().color(), QColor(colour));
        block = block.next();
    }
    EXPECT_EQ(t.log->document()->maximumBlockCount(), 200) << "clearing keeps the limit";
}

TEST_F(MainWindowTest, NewLinesFollowOnlyAReaderAtTheBottom)
{
    RunRoom t;
    t.display.resize(1120, 300);
    t.display.show();
    for (int i = 0; i < 150; ++i)
        t.run.bus().put_log(LogLevel::Info, QStringLiteral("行 %1").arg(i));
    t.run.flush_bus();
    QScrollBar* bar = t.log->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 40);
    EXPECT_EQ(bar->value(), bar->maximum()) << "a reader at the bottom follows";

    bar->setValue(10);
    t.run.bus().put_log(LogLevel::Info, QStringLiteral("新行"));
    t.run.flush_bus();
    EXPECT_EQ(bar->value(), 10) << "a reader of older lines stays";

    bar->setValue(bar->maximum() - 4);
    t.run.bus().put_log(LogLevel::Info, QStringLiteral("又一行"));
    t.run.flush_bus();
    EXPECT_EQ(bar->value(), bar->maximum()) << "within 4 px of the bottom counts as the bottom";
    t.display.hide();
}

TEST_F(MainWindowTest, NoticeBatchGivesOneMessageAndOneSound)
{
    RunRoom t;
    for (int i = 1; i <= 5; ++i) {
        t.run.bus().put_alert(Json::object({{QStringLiteral("time"), QStringLiteral("t%1").arg(i)},
                                            {QStringLiteral("type"), QStringLiteral("change")},
                                            {QStringLiteral("name"), QStringLiteral("商品 %1").arg(i)},
                                            {QStringLiteral("field"), QStringLiteral("价格")},
                                            {QStringLiteral("new"), QStringLiteral("%1").arg(90 + i)}}));
    }
    t.run.flush_bus();
    EXPECT_EQ(t.run.batch().count(), 5);
    EXPECT_EQ(t.run.batch().kept().size(), 2u);
    EXPECT_EQ(t.notice_center->view()->document()->blockCount(), 5);
    t.run.flush_notices();
    EXPECT_EQ(t.notice_popup->message(),
              QStringLiteral("收到 5 条提醒\n商品 1 / 价格：91\n商品 2 / 价格：92\n详细内容见通知记录 / 变化记录。"));
    EXPECT_TRUE(t.notice_popup->isVisible());
    EXPECT_EQ(t.sounds, 1);
    EXPECT_EQ(t.run.batch().count(), 0);
    t.run.flush_notices();
    EXPECT_EQ(t.sounds, 1) << "an empty batch does nothing";
}

TEST_F(MainWindowTest, NoticeLinesForFailuresMissingValuesAndDroppedAlerts)
{
    RunRoom t;
    t.run.bus().put_alert(Json::object({{QStringLiteral("time"), QStringLiteral("t")},
                                        {QStringLiteral("type"), QStringLiteral("error")},
                                        {QStringLiteral("name"), QStringLiteral("商品")},
                                        {QStringLiteral("detail"), QString(150, QLatin1Char('d'))}}));
    t.run.bus().put_alert(Json::object({{QStringLiteral("time"), QStringLiteral("t")},
                                        {QStringLiteral("type"), QStringLiteral("change")},
                                        {QStringLiteral("field"), QStringLiteral("库存")},
                                        {QStringLiteral("new"), nullptr}}));
    t.run.flush_bus();
    t.run.flush_notices();
    EXPECT_EQ(t.notice_popup->message(),
              QStringLiteral("收到 2 条提醒\n商品：") + QString(100, QLatin1Char('d')) +
                  QStringLiteral("\n / 库存：（字段缺失）\n详细内容见通知记录 / 变化记录。"));

    // A full alert queue refuses three; a consumer empties it, so only the refused ones count.
    for (int i = 0; i < UiBus::ALERT_CAPACITY + 3; ++i)
        t.run.bus().put_alert(Json::object({{QStringLiteral("time"), QStringLiteral("t")}}));
    while (t.run.bus().take_alert()) {
    }
    t.run.flush_bus();
    t.run.flush_notices();
    EXPECT_EQ(t.notice_popup->message(), QStringLiteral("收到 3 条提醒\n\n详细内容见通知记录 / 变化记录。"));
    EXPECT_EQ(t.sounds, 2);
}

TEST_F(MainWindowTest, AHundredAlertsPerTickAndDroppedOnesJoinTheCount)
{
    RunRoom t;
    for (int i = 0; i < UiBus::ALERT_CAPACITY + 7; ++i)
        t.run.bus().put_alert(Json::object(
            {{QStringLiteral("time"), QString::number(i)}, {QStringLiteral("type"), QStringLiteral("change")}}));
    t.run.flush_bus();
    EXPECT_EQ(t.notice_center->view()->document()->blockCount(), 100);
    EXPECT_EQ(t.run.batch().count(), 107);
    for (int i = 0; i < 4; ++i)
        t.run.flush_bus();
    EXPECT_EQ(t.notice_center->view()->document()->blockCount(), 200);
    EXPECT_EQ(t.run.batch().count(), 507);
    t.run.flush_notices();
    EXPECT_TRUE(t.notice_popup->message().startsWith(QStringLiteral("收到 507 条提醒\n")));
}

TEST_F(MainWindowTest, SwitchesDecideWhatANoticeDoes)
{
    struct Case
    {
        bool desktop;
        bool sound;
        bool popup;
        int sounds;
    };
    for (const Case& c : {Case{false, true, false, 1}, Case{true, false, true, 0}, Case{false, false, false, 0}}) {
        SCOPED_TRACE(QStringLiteral("desktop %1 sound %2").arg(c.desktop).arg(c.sound).toStdString());
        Window t;
        t.w.desktop->setChecked(c.desktop);
        t.w.sound->setChecked(c.sound);
        t.w.test_notice_button->click();
        EXPECT_EQ(t.w.notice_popup->isVisible(), c.popup);
        EXPECT_EQ(t.sounds, c.sounds);
        const QString line = t.w.notice_center->view()->toPlainText();
        EXPECT_TRUE(line.contains(QStringLiteral(
            " | 字段变化 | 通知测试 | 商品价格 | 120 → 99 | 这是一条测试提醒，不属于真实监测变化 | 测试通知")));
        if (c.popup) {
            // The popup puts the alert's address (the test notice's stand-in) on a line under it.
            EXPECT_EQ(t.w.notice_popup->message(),
                      QStringLiteral(
                          "收到 1 条提醒\n通知测试 / 商品价格：99\n\u3000测试通知\n详细内容见通知记录 / 变化记录。"));
        }
    }
}

// Needs a display with a system tray (scripts/screenshots.sh starts one with TRAY=1).
TEST_F(MainWindowTest, BatchBecomesATrayBalloonWhenATrayExists)
{
    if (!QSystemTrayIcon::isSystemTrayAvailable())
        GTEST_SKIP() << "no system tray on this display";
    Window t;
    EXPECT_TRUE(t.w.tray->isVisible());
    EXPECT_EQ(t.w.tray->toolTip(), QStringLiteral("Lumivale"));
    t.w.test_notice_button->click();
    EXPECT_FALSE(t.w.notice_popup->isVisible());
    bool balloon = false;
    for (QWidget* widget : QApplication::topLevelWidgets())
        balloon = balloon || (widget->inherits("QBalloonTip") && widget->isVisible());
    EXPECT_EQ(balloon, QSystemTrayIcon::supportsMessages());
    EXPECT_EQ(t.sounds, 1);
}

TEST_F(MainWindowTest, IdleCloseSavesAndHidesTheNoticeWindows)
{
    Window t;
    t.window.show();
    t.w.notifications_button->click();
    t.w.notice_popup->display(QStringLiteral("x"));
    QAction* stop = t.w.tray->contextMenu()->actions()[1];
    ASSERT_EQ(stop->text(), QStringLiteral("停止监测"));
    stop->trigger(); // while idle it does nothing
    EXPECT_EQ(t.w.status->text(), QStringLiteral("就绪"));
    EXPECT_TRUE(t.window.close());
    EXPECT_FALSE(t.window.isVisible());
    EXPECT_FALSE(t.w.notice_center->isVisible());
    EXPECT_FALSE(t.w.notice_popup->isVisible());
    EXPECT_EQ(parse_json(stored_preferences()), safe_config(t.window.task().config()));
}

} // namespace
} // namespace lumivale

#include "main_window_test.moc"
