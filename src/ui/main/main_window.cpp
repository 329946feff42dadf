#include "ui/main/main_window.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QIcon>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QScreen>
#include <QSpinBox>
#include <QSystemTrayIcon>
#include <QUrl>
#include <QVBoxLayout>

#include "app/app_paths.h"
#include "app/log_level.h"
#include "extract/task_config.h"
#include "ui/dialogs/advanced_dialog.h"
#include "ui/dialogs/credential_store.h"
#include "ui/dialogs/form_helpers.h"
#include "ui/dialogs/history_dialog.h"
#include "ui/dialogs/overview_dialog.h"
#include "ui/dialogs/prompts.h"
#include "ui/dialogs/usage_instructions.h"
#include "ui/main/card.h"
#include "ui/main/card_backdrop.h"
#include "ui/main/field_list.h"
#include "ui/main/live_display.h"
#include "ui/main/menu_bar_tips.h"
#include "ui/main/paths_card.h"
#include "ui/main/run_control.h"
#include "ui/main/style.h"
#include "ui/main/task_files.h"

namespace lumivale {

namespace {

const QString SECONDARY = QStringLiteral("secondary");

} // namespace

MainWindow::MainWindow(WindowServices services, QWidget* parent)
    : QMainWindow(parent),
      credentials_(services.credentials ? std::move(services.credentials) : system_credential_store())
{
    setWindowTitle(APP_NAME);
    setWindowIcon(QIcon(resource_path(QStringLiteral("icon.ico"))));

    const QScreen* screen = QGuiApplication::primaryScreen();
    // Without a screen there is nothing to fit; the roomy metrics are the safe guess.
    metrics_ = window_metrics(screen ? screen->availableGeometry().size() : QSize(1920, 1040));
    // Set on the window, the sheet covers every dialog and message box parented to it.
    setStyleSheet(app_stylesheet(metrics_.compact, metrics_.tight));
    qApp->installEventFilter(new PlaceholderTone(this));

    build_menu();
    auto* central = new CardBackdrop;
    root_ = new QVBoxLayout(central);
    root_->setContentsMargins(metrics_.root_margin, metrics_.root_margin, metrics_.root_margin, metrics_.root_margin);
    root_->setSpacing(metrics_.root_spacing);
    setCentralWidget(central);
    paths_ = new PathsCard(task_, metrics_);
    root_->addWidget(paths_, 0);
    build_parameters();
    display_ = new LiveDisplay(metrics_);
    root_->addWidget(display_, 2);
    connect(display_, &LiveDisplay::history_requested, this, &MainWindow::show_history);
    connect(display_, &LiveDisplay::overview_requested, this, &MainWindow::show_overview);
    connect(display_, &LiveDisplay::notifications_requested, this, [this] { run_control_->show_notifications(); });
    connect(display_, &LiveDisplay::open_output_requested, this, &MainWindow::open_output);

    task_files_ = new TaskFiles(task_, this);
    connect(task_files_, &TaskFiles::log_line, display_, &LiveDisplay::append_log);
    build_tray();
    run_control_ = new RunControl(task_, *credentials_, tray_, this);
    if (services.worker_clock)
        run_control_->set_worker_clock(services.worker_clock);
    if (services.sound_player)
        run_control_->set_sound_player(std::move(services.sound_player));
    // The preferences hold the task being started, before the display shows the start.
    connect(run_control_, &RunControl::starting, task_files_, &TaskFiles::save_preferences);
    connect(run_control_, &RunControl::starting, display_, &LiveDisplay::show_starting);
    connect(run_control_, &RunControl::running_changed, this, &MainWindow::update_controls);
    connect(run_control_, &RunControl::stop_requested, stop_button_, [this] { stop_button_->setEnabled(false); });
    connect(run_control_, &RunControl::log_lines, display_, &LiveDisplay::append_logs);
    connect(run_control_, &RunControl::status_changed, display_, &LiveDisplay::show_status);
    connect(run_control_, &RunControl::progress, display_, &LiveDisplay::show_progress);

    task_files_->restore_preferences();
    update_controls(false);

    setMinimumSize(metrics_.minimum_size);
    resize(metrics_.initial_size);
    display_->append_log(LogLevel::Info,
                         QStringLiteral("准备就绪。填写监测来源和保存目录，添加字段并测试取值后开始。"));
}

MainWindow::~MainWindow() = default;

void MainWindow::build_menu()
{
    QMenuBar* bar = menuBar();
    QAction* usage = bar->addAction(QStringLiteral("使用说明"));
    usage->setToolTip(tip_text(QStringLiteral("打开完整教程、操作示例和二维码"),
                               QStringLiteral("第一次使用时先看快速上手"),
                               QStringLiteral("说明窗口可随时关闭，不影响正在运行的监测")));
    connect(usage, &QAction::triggered, this, &MainWindow::show_usage);
    QAction* tools = bar->addAction(QStringLiteral("更多工具"));
    tools->setToolTip(tip_text(QStringLiteral("在默认浏览器打开更多工具"), QStringLiteral("查看同系列的其他小工具"),
                               QStringLiteral("需要联网；不会上传任何监测数据")));
    connect(tools, &QAction::triggered, this, [] { QDesktopServices::openUrl(QUrl(MORE_TOOLS_URL)); });
    QAction* feedback = bar->addAction(QStringLiteral("BUG反馈"));
    feedback->setToolTip(tip_text(QStringLiteral("在默认浏览器打开 BUG 反馈页面"),
                                  QStringLiteral("写明操作步骤并附上异常日志"),
                                  QStringLiteral("需要联网；请勿在反馈中填写密码或 Cookie")));
    connect(feedback, &QAction::triggered, this, [] { QDesktopServices::openUrl(QUrl(FEEDBACK_URL)); });
    show_action_tool_tips(bar);
}

void MainWindow::build_parameters()
{
    const Card parameters =
        make_card(new QWidget, QStringLiteral("参数及控制"), QStyle::SP_FileDialogDetailedView, metrics_);
    field_list_ = new FieldList(task_, parameters, metrics_, this);

    auto* options_row = new QHBoxLayout;
    options_row->setSpacing(10);
    const OptionRange& interval = option_range(option_key::INTERVAL);
    interval_ = make_spin(interval.minimum, interval.maximum, int(DEFAULT_OPTIONS()[option_key::INTERVAL].as_int64()),
                          QStringLiteral(" 秒"), QStringLiteral("一轮完成后等待多久再检查"), QStringLiteral("60 秒"),
                          QStringLiteral("按轮次串行执行，不会让尚未完成的轮次重叠"));
    interval_->setObjectName(QStringLiteral("interval"));
    interval_->setMaximumWidth(130);
    once_ = make_check(QStringLiteral("只运行一轮"), false, QStringLiteral("本轮完成后自动停止"),
                       QStringLiteral("先运行一轮检查配置"), QStringLiteral("首次一般只建立基准，下一次才开始比较"));
    once_->setObjectName(QStringLiteral("once"));
    desktop_ = make_check(QStringLiteral("桌面通知"), true, QStringLiteral("触发条件时显示系统通知"),
                          QStringLiteral("价格降到阈值时弹出提醒"),
                          QStringLiteral("受系统通知设置影响；不支持时使用软件内提示"));
    desktop_->setObjectName(QStringLiteral("desktop"));
    sound_ = make_check(QStringLiteral("声音提示"), true, QStringLiteral("触发通知时播放系统提示音"),
                        QStringLiteral("补货时发出声音"), QStringLiteral("大量通知合并播放；需开启系统音量"));
    sound_->setObjectName(QStringLiteral("sound"));
    QPushButton* test_notice_button = make_button(
        QStringLiteral("测试通知"), [this] { run_control_->test_notice(); },
        QStringLiteral("验证桌面和声音提示是否正常"), SECONDARY, QStringLiteral("勾选声音后点击"),
        QStringLiteral("仅测试当前通知开关，不生成历史变化记录"));
    test_notice_button->setObjectName(QStringLiteral("test_notice_button"));
    options_row->addWidget(caption_for(QStringLiteral("检查间隔"), interval_));
    options_row->addWidget(interval_);
    options_row->addWidget(once_);
    options_row->addStretch(1);
    options_row->addWidget(desktop_);
    options_row->addWidget(sound_);
    options_row->addWidget(test_notice_button);
    parameters.layout->addLayout(options_row);
    connect(interval_, QOverload<int>::of(&QSpinBox::valueChanged), &task_, &TaskModel::set_interval);
    connect(once_, &QCheckBox::toggled, &task_, &TaskModel::set_once);
    connect(desktop_, &QCheckBox::toggled, &task_, &TaskModel::set_desktop);
    connect(sound_, &QCheckBox::toggled, &task_, &TaskModel::set_sound);
    connect(&task_, &TaskModel::changed, this, &MainWindow::show_task);

    auto* task_row = new QHBoxLayout;
    task_row->setSpacing(10);
    advanced_button_ = make_button(
        QStringLiteral("高级设置"), [this] { advanced_settings(); }, QStringLiteral("设置并发、重试、代理、通知冷却等"),
        SECONDARY, QStringLiteral("连续失败 3 次后提醒"), QStringLiteral("运行前修改，停止后可再次调整"));
    save_button_ = make_button(
        QStringLiteral("保存配置"), [this] { task_files_->save_config(); },
        QStringLiteral("保存来源、字段和参数，供下次直接载入"), SECONDARY, QStringLiteral("保存商品价格方案"),
        QStringLiteral("不保存额外请求头和带密码的代理地址"));
    load_button_ = make_button(
        QStringLiteral("载入配置"), [this] { task_files_->load_config(); },
        QStringLiteral("载入之前保存的完整监测方案"), SECONDARY, QStringLiteral("切换到库存监测方案"),
        QStringLiteral("停止当前任务后才能切换"));
    start_button_ = make_button(
        QStringLiteral("开始"), [this] { run_control_->start_monitor(); },
        QStringLiteral("立即开始检查并按间隔继续运行"), QStringLiteral("primary"), QStringLiteral("字段测试成功后开始"),
        QStringLiteral("首次创建基准，默认不发变化通知"));
    start_button_->setMinimumWidth(100);
    stop_button_ = make_button(
        QStringLiteral("停止"), [this] { run_control_->stop_monitor(); },
        QStringLiteral("取消排队任务并安全保存已取得的记录"), QStringLiteral("danger"),
        QStringLiteral("需要修改参数时先停止"), QStringLiteral("正在连接的请求会短暂收尾，不会强制破坏记录"));
    stop_button_->setMinimumWidth(90);
    advanced_button_->setObjectName(QStringLiteral("advanced_button"));
    save_button_->setObjectName(QStringLiteral("save_button"));
    load_button_->setObjectName(QStringLiteral("load_button"));
    start_button_->setObjectName(QStringLiteral("start_button"));
    stop_button_->setObjectName(QStringLiteral("stop_button"));
    task_row->addStretch(1);
    for (QPushButton* button : {advanced_button_, save_button_, load_button_, start_button_, stop_button_})
        task_row->addWidget(button);
    task_row->addStretch(1);
    parameters.layout->addLayout(task_row);

    root_->addWidget(parameters.widget, 2);
}

void MainWindow::build_tray()
{
    tray_ = new QSystemTrayIcon(this);
    tray_->setIcon(windowIcon().isNull() ? style()->standardIcon(QStyle::SP_ComputerIcon) : windowIcon());
    tray_->setToolTip(APP_NAME);
    auto* menu = new QMenu(this);
    connect(menu->addAction(QStringLiteral("显示主窗口")), &QAction::triggered, this, &MainWindow::show_main);
    connect(menu->addAction(QStringLiteral("停止监测")), &QAction::triggered, this,
            [this] { run_control_->stop_monitor(); });
    connect(menu->addAction(QStringLiteral("退出")), &QAction::triggered, this, &QWidget::close);
    tray_->setContextMenu(menu);
    connect(tray_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::DoubleClick)
            show_main();
    });
    connect(tray_, &QSystemTrayIcon::messageClicked, this, [this] { run_control_->show_notifications(); });
    if (QSystemTrayIcon::isSystemTrayAvailable())
        tray_->show();
}

std::vector<QWidget*> MainWindow::locked_widgets() const
{
    std::vector<QWidget*> widgets = paths_->locked_widgets();
    for (QWidget* widget : field_list_->locked_widgets())
        widgets.push_back(widget);
    for (QWidget* widget :
         std::initializer_list<QWidget*>{interval_, once_, advanced_button_, save_button_, load_button_})
        widgets.push_back(widget);
    return widgets;
}

void MainWindow::update_controls(bool running)
{
    // The paths card and the field list lock themselves with the task.
    task_.set_locked(running);
    for (QWidget* widget :
         std::initializer_list<QWidget*>{interval_, once_, advanced_button_, save_button_, load_button_})
        widget->setEnabled(!running);
    start_button_->setEnabled(!running);
    start_button_->setText(running ? QStringLiteral("处理中") : QStringLiteral("开始"));
    stop_button_->setEnabled(running);
}

void MainWindow::show_task(TaskParts parts)
{
    if (!parts.testFlag(TaskPart::Options))
        return;
    // Equal values emit nothing, so the controls' own writes end here.
    interval_->setValue(task_.interval());
    once_->setChecked(task_.once());
    desktop_->setChecked(task_.desktop());
    sound_->setChecked(task_.sound());
}

void MainWindow::advanced_settings()
{
    if (task_.locked())
        return;
    AdvancedDialog dialog(task_.current_options(), task_.channels(), credentials_.get(), this);
    if (dialog.exec() == QDialog::Accepted) {
        task_.set_options(dialog.options());
        task_.set_channels(dialog.channels());
    }
}

void MainWindow::show_usage()
{
    UsageInstructions guide(this);
    guide.exec();
}

void MainWindow::show_main()
{
    showNormal();
    raise();
    activateWindow();
}

void MainWindow::show_history()
{
    const QString output = task_.output_folder();
    if (output.isEmpty()) {
        show_message(this, BoxKind::information, QStringLiteral("变化记录"), QStringLiteral("请先选择保存目录。"));
        return;
    }
    HistoryDialog history(output, this);
    // The trend chart draws the threshold of the task's rule as it stands now.
    history.set_rules(task_.fields());
    history.exec();
}

void MainWindow::show_overview()
{
    if (!overview_) {
        overview_ = new OverviewDialog(task_, this);
        // Made on demand and gone once closed; a close during a read waits for it.
        connect(overview_, &QDialog::finished, overview_, &QObject::deleteLater);
    }
    overview_->show();
    overview_->raise();
    overview_->activateWindow();
}

void MainWindow::open_output()
{
    const QFileInfo folder(task_.output_folder());
    if (folder.filePath().isEmpty() || !folder.isDir()) {
        show_message(this, BoxKind::information, QStringLiteral("打开目录"),
                     QStringLiteral("保存目录尚未创建，开始监测后会自动创建。"));
        return;
    }
    QDesktopServices::openUrl(QUrl::fromLocalFile(folder.canonicalFilePath()));
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    task_files_->save_preferences();
    if (run_control_->hold_close()) {
        event->ignore();
        return;
    }
    tray_->hide();
    run_control_->hide_notice_windows();
    event->accept();
}

} // namespace lumivale
