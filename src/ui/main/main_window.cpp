#include "ui/main/main_window.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QSpinBox>
#include <QSystemTrayIcon>
#include <QTableWidget>
#include <QTextDocument>
#include <QTextEdit>
#include <QUrl>
#include <QVBoxLayout>

#include "app/app_paths.h"
#include "app/error.h"
#include "app/inputs.h"
#include "app/log_level.h"
#include "app/text.h"
#include "engine/monitor_worker.h"
#include "engine/start_checks.h"
#include "extract/task_config.h"
#include "ui/dialogs/credential_store.h"
#include "ui/dialogs/form_helpers.h"
#include "ui/dialogs/history_dialog.h"
#include "ui/dialogs/notice_popup.h"
#include "ui/dialogs/notification_center.h"
#include "ui/dialogs/prompts.h"
#include "ui/dialogs/usage_instructions.h"
#include "ui/main/card_backdrop.h"
#include "ui/main/notice_sound.h"
#include "ui/main/style.h"

namespace lumivale {

namespace {

const QString SECONDARY = QStringLiteral("secondary");

QLabel* muted_label(const QString& text)
{
    auto* label = new QLabel(text);
    label->setObjectName(QStringLiteral("muted"));
    return label;
}

} // namespace

MainWindow::MainWindow(QWidget* parent)
    : QMainWindow(parent), settings_(ORGANIZATION_NAME, QStringLiteral("Quennic")),
      options_(DEFAULT_OPTIONS()), fields_{FieldRule()}, sound_player_(&play_notice_sound)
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
    build_paths();
    build_parameters();
    build_progress();

    notice_center_ = new NotificationCenter(this);
    notice_popup_ = new NoticePopup(this);
    connect(notice_popup_, &NoticePopup::show_notifications_requested, this, &MainWindow::show_notifications);
    build_tray();

    restore_preferences();
    render_fields();
    update_recursive();
    update_controls(false);

    flush_timer_.setInterval(150);
    connect(&flush_timer_, &QTimer::timeout, this, &MainWindow::flush_bus);
    flush_timer_.start();
    notice_timer_.setInterval(2000);
    connect(&notice_timer_, &QTimer::timeout, this, &MainWindow::flush_notices);
    notice_timer_.start();

    setMinimumSize(metrics_.minimum_size);
    resize(metrics_.initial_size);
    bus_.put_log(LogLevel::Info, QStringLiteral("准备就绪。填写监测来源和保存目录，添加字段并测试取值后开始。"));
}

MainWindow::~MainWindow()
{
    // The worker uses this window's bus, which dies before the window's children.
    if (worker_) {
        worker_->stop();
        worker_->wait();
        delete worker_;
        worker_ = nullptr;
    }
}

MainWindow::Card MainWindow::card(const QString& title, QStyle::StandardPixmap icon)
{
    auto* widget = new QWidget;
    widget->setObjectName(QStringLiteral("card"));
    widget->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // Style sheets draw an object-named plain widget's background only with this attribute.
    widget->setAttribute(Qt::WA_StyledBackground);
    // Its shadow is painted by the window's CardBackdrop behind it.

    auto* layout = new QVBoxLayout(widget);
    layout->setContentsMargins(metrics_.card_side, metrics_.card_top, metrics_.card_side, metrics_.card_bottom);
    layout->setSpacing(metrics_.card_spacing);

    auto* heading = new QHBoxLayout;
    auto* icon_label = new QLabel;
    icon_label->setPixmap(style()->standardIcon(icon).pixmap(20, 20));
    heading->addWidget(icon_label);
    auto* title_label = new QLabel(title);
    title_label->setObjectName(QStringLiteral("cardTitle"));
    QFont title_font = font();
    if (title_font.pointSizeF() > 0)
        title_font.setPointSizeF(title_font.pointSizeF() + 1);
    title_font.setBold(true);
    title_label->setFont(title_font);
    heading->addWidget(title_label);
    heading->addStretch(1);
    layout->addLayout(heading);
    return {widget, layout, heading};
}

void MainWindow::build_menu()
{
    QMenuBar* bar = menuBar();
    QAction* usage = bar->addAction(QStringLiteral("使用说明"));
    usage->setToolTip(QStringLiteral("打开完整教程、操作示例和二维码"));
    connect(usage, &QAction::triggered, this, &MainWindow::show_usage);
    QAction* tools = bar->addAction(QStringLiteral("更多工具"));
    tools->setToolTip(QStringLiteral("在默认浏览器打开更多工具"));
    connect(tools, &QAction::triggered, this, [] { QDesktopServices::openUrl(QUrl(MORE_TOOLS_URL)); });
    QAction* feedback = bar->addAction(QStringLiteral("BUG反馈"));
    feedback->setToolTip(QStringLiteral("在默认浏览器打开 BUG 反馈页面"));
    connect(feedback, &QAction::triggered, this, [] { QDesktopServices::openUrl(QUrl(FEEDBACK_URL)); });
}

void MainWindow::build_paths()
{
    const Card paths = card(QStringLiteral("路径设置"), QStyle::SP_DirOpenIcon);
    paths.heading->addWidget(muted_label(QStringLiteral("支持网址、清单、本地网页与拖入")));

    w_.source = tip(new DropLineEdit(false), QStringLiteral("设置监测来源，支持拖入多个文件或目录"),
                    QStringLiteral("https://www.example.com/product/1；D:\\网址清单.txt"),
                    QStringLiteral("支持 TXT、CSV、JSON、HTML、HTM、URL；多路径推荐用批量输入"));
    w_.source->setPlaceholderText(QStringLiteral("输入网址、文件或文件夹；多项可点击“批量输入”"));

    w_.source_button =
        make_button(QStringLiteral("浏览"), {}, QStringLiteral("选择单个、多文件或文件夹"), SECONDARY,
                    QStringLiteral("选择多个 TXT 清单"), QStringLiteral("菜单可追加来源，拖入会替换当前输入"));
    w_.source_menu = new QMenu(this);
    connect(w_.source_menu->addAction(QStringLiteral("选择文件（可多选）")), &QAction::triggered, this,
            [this] { browse_files(false); });
    connect(w_.source_menu->addAction(QStringLiteral("选择文件夹")), &QAction::triggered, this,
            [this] { browse_folder(false); });
    connect(w_.source_menu->addAction(QStringLiteral("追加文件")), &QAction::triggered, this,
            [this] { browse_files(true); });
    connect(w_.source_menu->addAction(QStringLiteral("追加文件夹")), &QAction::triggered, this,
            [this] { browse_folder(true); });
    w_.source_button->setMenu(w_.source_menu);

    w_.batch_button = make_button(
        QStringLiteral("批量输入"), [this] { batch_sources(); }, QStringLiteral("每行输入一个网址、文件或文件夹"),
        SECONDARY, QStringLiteral("粘贴十个商品网址"), QStringLiteral("同一网址自动去重，不会重复监测"));
    w_.recursive = make_check(QStringLiteral("遍历子目录"), false, QStringLiteral("查找主文件夹下所有层级的受支持文件"),
                              QStringLiteral("项目\\商品\\手机.html"),
                              QStringLiteral("不勾选时仅扫描文件夹当前层；明确选择的文件始终处理"));
    connect(w_.recursive, &QCheckBox::toggled, this, [this] { update_recursive(); });

    w_.output =
        tip(new DropLineEdit(true), QStringLiteral("保存变化日志、最新取值和恢复基准"), QStringLiteral("D:\\监测记录"),
            QStringLiteral("使用同一目录可延续历史；允许与输入文件所在目录相同"));
    w_.output->setPlaceholderText(QStringLiteral("选择记录保存目录，也可拖入文件夹"));
    w_.output_button = make_button(
        QStringLiteral("浏览"), [this] { browse_output(); }, QStringLiteral("选择保存结果的目录"), SECONDARY,
        QStringLiteral("选择 D:\\监测记录"), QStringLiteral("运行时该目录会被任务独占，避免多实例互相覆盖"));
    w_.preserve = make_check(QStringLiteral("保持原路径结构"), false, QStringLiteral("保存时保留主文件夹内的相对目录"),
                             QStringLiteral("商品\\手机 的结果仍放在 商品\\手机"),
                             QStringLiteral("必须先勾选遍历子目录；不保留时重名自动加数字"));

    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(8);
    grid->setVerticalSpacing(6);
    grid->addWidget(caption_for(QStringLiteral("监测来源"), w_.source), 0, 0);
    grid->addWidget(w_.source, 0, 1);
    grid->addWidget(w_.source_button, 0, 2);
    grid->addWidget(w_.batch_button, 0, 3);
    grid->addWidget(w_.recursive, 0, 4);
    grid->addWidget(caption_for(QStringLiteral("保存目录"), w_.output), 1, 0);
    grid->addWidget(w_.output, 1, 1, 1, 3);
    auto* output_row = new QHBoxLayout;
    output_row->setSpacing(8);
    output_row->addWidget(w_.output_button);
    output_row->addWidget(w_.preserve);
    grid->addLayout(output_row, 1, 4);
    grid->setColumnStretch(1, 1);
    paths.layout->addLayout(grid);

    root_->addWidget(paths.widget, 0);
    for (QWidget* widget : std::initializer_list<QWidget*>{w_.source, w_.source_button, w_.batch_button, w_.recursive,
                                                           w_.output, w_.output_button, w_.preserve})
        locked_widgets_.push_back(widget);
}

void MainWindow::build_progress()
{
    const Card progress = card(QStringLiteral("进度及日志"), QStyle::SP_FileDialogInfoView);
    w_.statistics = muted_label(QStringLiteral("尚未开始"));
    progress.heading->addWidget(w_.statistics);

    auto* status_row = new QHBoxLayout;
    w_.status = new QLabel(QStringLiteral("就绪"));
    w_.status->setObjectName(QStringLiteral("statusBadge"));
    w_.status->setAlignment(Qt::AlignCenter);
    w_.status->setMinimumWidth(72);
    w_.status->setMaximumWidth(120);
    status_row->addWidget(w_.status, 1);
    w_.progress = tip(new QProgressBar, QStringLiteral("当前轮已检查目标的百分比"), QStringLiteral("50 / 100，50%"),
                      QStringLiteral("失败目标也计入完成；扫描时尚无总数"));
    w_.progress->setRange(0, 100);
    w_.progress->setValue(0);
    w_.progress->setFormat(QStringLiteral("%p%"));
    status_row->addWidget(w_.progress, 9);
    progress.layout->addLayout(status_row);

    w_.log = tip(new QTextEdit, QStringLiteral("查看最新处理日志，颜色区分变化和错误"),
                 QStringLiteral("黄色表示需要检查字段，红色表示失败"),
                 QStringLiteral("界面保留最近 200 条；完整运行记录实时写入保存目录"));
    w_.log->setObjectName(QStringLiteral("liveLog"));
    w_.log->setAccessibleName(QStringLiteral("实时日志"));
    w_.log->setReadOnly(true);
    w_.log->setLineWrapMode(QTextEdit::WidgetWidth);
    w_.log->document()->setMaximumBlockCount(200);
    w_.log->setMinimumHeight(metrics_.log_minimum);
    progress.layout->addWidget(w_.log, 1);

    auto* viewer_row = new QHBoxLayout;
    const auto viewer = [](const QString& caption, const std::function<void()>& action, const QString& purpose,
                           const QString& note) {
        return make_button(caption, action, purpose, SECONDARY, QStringLiteral("点击") + caption, note);
    };
    w_.history_button = viewer(
        QStringLiteral("变化记录"), [this] { show_history(); }, QStringLiteral("分页查询历史并导出 CSV"),
        QStringLiteral("读取当前保存目录的历史数据库"));
    w_.notifications_button = viewer(
        QStringLiteral("通知记录"), [this] { show_notifications(); }, QStringLiteral("查看本次运行的提醒详情"),
        QStringLiteral("最多展示 200 条，完整历史在变化记录中"));
    w_.open_button = viewer(
        QStringLiteral("打开目录"), [this] { open_output(); }, QStringLiteral("在文件管理器打开保存目录"),
        QStringLiteral("尚未创建时会提示先运行任务"));
    w_.clear_button = viewer(
        QStringLiteral("清空显示"), [this] { w_.log->clear(); }, QStringLiteral("清空界面中的日志文字"),
        QStringLiteral("只清显示，不删除任何磁盘记录"));
    for (QPushButton* button : {w_.history_button, w_.notifications_button, w_.open_button, w_.clear_button})
        viewer_row->addWidget(button);
    viewer_row->addStretch(1);
    w_.log_hint = muted_label(QStringLiteral("显示最近 200 条 · 记录实时保存"));
    viewer_row->addWidget(w_.log_hint);
    progress.layout->addLayout(viewer_row);

    root_->addWidget(progress.widget, 2);
}

void MainWindow::build_tray()
{
    tray_ = new QSystemTrayIcon(this);
    tray_->setIcon(windowIcon().isNull() ? style()->standardIcon(QStyle::SP_ComputerIcon) : windowIcon());
    tray_->setToolTip(APP_NAME);
    auto* menu = new QMenu(this);
    connect(menu->addAction(QStringLiteral("显示主窗口")), &QAction::triggered, this, &MainWindow::show_main);
    connect(menu->addAction(QStringLiteral("停止监测")), &QAction::triggered, this, &MainWindow::stop_monitor);
    connect(menu->addAction(QStringLiteral("退出")), &QAction::triggered, this, &QWidget::close);
    tray_->setContextMenu(menu);
    connect(tray_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::DoubleClick)
            show_main();
    });
    connect(tray_, &QSystemTrayIcon::messageClicked, this, &MainWindow::show_notifications);
    if (QSystemTrayIcon::isSystemTrayAvailable())
        tray_->show();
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

bool MainWindow::running() const
{
    return worker_ && worker_->isRunning();
}

void MainWindow::update_recursive()
{
    if (!w_.recursive->isChecked())
        w_.preserve->setChecked(false);
    w_.preserve->setEnabled(w_.recursive->isChecked() && !running());
}

void MainWindow::set_sources(const QStringList& paths, bool append)
{
    QStringList items;
    if (append) {
        try {
            items = split_inputs(w_.source->text());
        } catch (const Error&) {
            // A line that cannot be read as a list gives way to the new entries.
        }
    }
    items += paths;
    items.removeDuplicates();
    w_.source->setText(join_inputs(items));
}

void MainWindow::browse_files(bool append)
{
    const QStringList files =
        ask_open_files(this, QStringLiteral("选择文件（支持多选）"), QString(),
                       QStringLiteral("支持的文件 (*.txt *.csv *.json *.html *.htm *.url);;所有文件 (*)"));
    if (!files.isEmpty())
        set_sources(files, append);
}

void MainWindow::browse_folder(bool append)
{
    const QString folder = ask_directory(this, QStringLiteral("选择包含来源文件的文件夹"), QString());
    if (!folder.isEmpty())
        set_sources({folder}, append);
}

void MainWindow::browse_output()
{
    const QString current = trim_space(w_.output->text());
    const QString folder =
        ask_directory(this, QStringLiteral("选择记录保存目录"), current.isEmpty() ? app_dir() : current);
    if (!folder.isEmpty())
        w_.output->setText(folder);
}

void MainWindow::batch_sources()
{
    QDialog dialog(this);
    dialog.setWindowTitle(QStringLiteral("批量输入监测来源"));
    auto* layout = new QVBoxLayout(&dialog);
    auto* label = new QLabel(QStringLiteral("每行一个网址、文件或文件夹。支持混合输入，带空格的路径不需要引号。"));
    label->setWordWrap(true);
    layout->addWidget(label);
    auto* editor =
        tip(new QPlainTextEdit, QStringLiteral("逐行填写所有监测来源"), QStringLiteral("一行网址，一行文件夹"),
            QStringLiteral("网址内的分号不需要转义；每行只填一个来源"));
    editor->setPlaceholderText(QStringLiteral("https://www.example.com/product/1\nhttps://www.example.com/product/2\n"
                                              "D:\\网址清单.txt\nD:\\本地网页"));
    editor->setAccessibleName(QStringLiteral("批量输入监测来源"));
    layout->addWidget(editor, 1);
    layout->addWidget(dialog_buttons(&dialog, QStringLiteral("使用这些来源")));
    fit_dialog(&dialog, 720, 420);

    try {
        editor->setPlainText(split_inputs(w_.source->text()).join(QLatin1Char('\n')));
    } catch (const Error&) {
        editor->setPlainText(w_.source->text());
    }
    if (dialog.exec() != QDialog::Accepted)
        return;
    QStringList sources;
    const QStringList lines = editor->toPlainText().split(QLatin1Char('\n'));
    for (const QString& line : lines) {
        // A line of nothing but quotes names no source either.
        const QString source = unquoted_path(line);
        if (!source.isEmpty())
            sources.append(source);
    }
    set_sources(sources, false);
}

void MainWindow::update_controls(bool running)
{
    for (QWidget* widget : locked_widgets_)
        widget->setEnabled(!running);
    w_.start_button->setEnabled(!running);
    w_.start_button->setText(running ? QStringLiteral("处理中") : QStringLiteral("开始"));
    w_.stop_button->setEnabled(running);
    if (!running)
        update_recursive();
}

void MainWindow::show_history()
{
    if (is_blank(w_.output->text())) {
        show_message(this, BoxKind::information, QStringLiteral("变化记录"), QStringLiteral("请先选择保存目录。"));
        return;
    }
    HistoryDialog history(expanded_output(w_.output->text()), this);
    // The trend chart draws the threshold of the task's rule as it stands now.
    history.set_rules(fields_);
    history.exec();
}

void MainWindow::show_notifications()
{
    notice_popup_->hide();
    notice_center_->show();
    notice_center_->raise();
    notice_center_->activateWindow();
}

void MainWindow::open_output()
{
    const QFileInfo folder(is_blank(w_.output->text()) ? QString() : expanded_output(w_.output->text()));
    if (folder.filePath().isEmpty() || !folder.isDir()) {
        show_message(this, BoxKind::information, QStringLiteral("打开目录"),
                     QStringLiteral("保存目录尚未创建，开始监测后会自动创建。"));
        return;
    }
    QDesktopServices::openUrl(QUrl::fromLocalFile(folder.canonicalFilePath()));
}

} // namespace lumivale
