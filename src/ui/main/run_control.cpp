#include <utility>

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QSystemTrayIcon>
#include <QTextEdit>

#include "app/app_paths.h"
#include "app/display.h"
#include "app/error.h"
#include "app/log_level.h"
#include "app/text.h"
#include "engine/event_record.h"
#include "engine/monitor_worker.h"
#include "engine/start_checks.h"
#include "extract/task_config.h"
#include "notify/event_text.h"
#include "ui/dialogs/credential_store.h"
#include "ui/dialogs/notice_popup.h"
#include "ui/dialogs/notification_center.h"
#include "ui/dialogs/prompts.h"
#include "ui/dialogs/text_view.h"
#include "ui/main/main_window.h"

namespace lumivale {

namespace {

constexpr int LOGS_PER_TICK = 200;
constexpr int ALERTS_PER_TICK = 100;
constexpr int KEPT_NOTICES = 2;

// The live log's text colour for a line of this level.
QColor level_colour(LogLevel level)
{
    switch (level) {
    case LogLevel::Warning:
        return QColor(QStringLiteral("#ffd27d"));
    case LogLevel::Error:
        return QColor(QStringLiteral("#ff939d"));
    case LogLevel::Change:
        return QColor(QStringLiteral("#7ee5bc"));
    case LogLevel::Info:
        break;
    }
    return QColor(QStringLiteral("#d7e5f8"));
}

// One line of the notice message for a kept alert.
QString notice_summary(const Json& alert)
{
    const QString type = member_text(alert, event_key::TYPE);
    const QString name = member_text(alert, event_key::NAME);
    if (type == event_kind::FAILURE || type == event_kind::RECOVERED)
        return name + QStringLiteral("：") + cut_code_points(member_text(alert, event_key::DETAIL), 100);
    return name + QStringLiteral(" / ") + member_text(alert, event_key::FIELD) + QStringLiteral("：") +
           display_value(event_value(alert, event_key::NEW), 100);
}

} // namespace

QString grouped_number(long long value)
{
    QString digits = QString::number(value < 0 ? -value : value);
    for (int at = digits.size() - 3; at > 0; at -= 3)
        digits.insert(at, QLatin1Char(','));
    return value < 0 ? QLatin1Char('-') + digits : digits;
}

void MainWindow::start_monitor()
{
    // A worker whose end has not been handled yet still counts as running.
    if (closing_ || worker_)
        return;
    Json task;
    try {
        Json document = config();
        // Typed secrets of the channels come from the credential store, for this run only.
        if (channels_.size() > 0)
            document.insert(config_key::CHANNELS, with_stored_secrets(channels_, credentials()));
        task = checked_task(document);
    } catch (const Error& failure) {
        show_message(this, BoxKind::warning, QStringLiteral("开始前检查"), failure.message());
        return;
    }
    save_preferences();

    w_.progress->setValue(0);
    w_.progress->setFormat(QStringLiteral("%p%"));
    w_.status->setText(QStringLiteral("准备中"));
    w_.statistics->setText(QStringLiteral("正在建立任务…"));

    worker_ = new MonitorWorker(task, bus_, this);
    if (worker_clock_)
        worker_->set_clock(*worker_clock_);
    connect(worker_, &MonitorWorker::progress, this, &MainWindow::update_progress);
    connect(worker_, &MonitorWorker::state, this, &MainWindow::show_state);
    connect(worker_, &MonitorWorker::countdown, this, &MainWindow::show_countdown);
    connect(worker_, &QThread::finished, this, &MainWindow::monitor_finished);
    update_controls(true);
    worker_->start();
}

void MainWindow::stop_monitor()
{
    if (!running())
        return;
    worker_->stop();
    w_.stop_button->setEnabled(false);
    w_.status->setText(QStringLiteral("停止中"));
    bus_.put_log(LogLevel::Info, QStringLiteral("已请求停止，正在取消排队请求并保存已有记录。"));
}

void MainWindow::show_countdown(int seconds)
{
    show_state(QStringLiteral("等待 %1s").arg(seconds));
}

void MainWindow::show_state(const QString& text)
{
    // States and countdowns queued before a stop must not cover "停止中"; the end shows the reason.
    if (closing_ || !worker_ || worker_->stop_requested())
        return;
    w_.status->setText(text);
}

void MainWindow::update_progress(int done, int total, int round_no, int changes, int errors)
{
    const int percent = total == 0 ? 0 : int(std::min<long long>(100, (long long)done * 100 / total));
    w_.progress->setValue(percent);
    w_.progress->setFormat(total > 0 ? grouped_number(done) + QStringLiteral(" / ") + grouped_number(total) +
                                           QStringLiteral("   ·   %p%")
                                     : QStringLiteral("扫描来源 · %p%"));
    w_.statistics->setText(QStringLiteral("第 %1 轮   |   变化 %2   |   失败 %3")
                               .arg(QString::number(round_no), grouped_number(changes), grouped_number(errors)));
}

void MainWindow::monitor_finished()
{
    if (worker_) {
        w_.status->setText(worker_->final_reason());
        worker_->deleteLater();
        worker_ = nullptr;
    }
    update_controls(false);
    flush_bus();
    flush_notices();
    if (closing_)
        QTimer::singleShot(0, this, &QWidget::close);
}

void MainWindow::flush_bus()
{
    QScrollBar* bar = w_.log->verticalScrollBar();
    const int position = bar->value();
    const bool at_bottom = position >= bar->maximum() - 4;
    for (int i = 0; i < LOGS_PER_TICK; ++i) {
        const std::optional<LogItem> item = bus_.take_log();
        if (!item)
            break;
        const QString message = one_line(item->message);
        append_paragraph(
            w_.log, item->time + QStringLiteral(" [") + log_level_text(item->level) + QStringLiteral("] ") + message,
            level_colour(item->level));
    }
    // A reader of older lines is not pulled down by new ones.
    bar->setValue(at_bottom ? bar->maximum() : position);

    for (int i = 0; i < ALERTS_PER_TICK; ++i) {
        std::optional<Json> alert = bus_.take_alert();
        if (!alert)
            break;
        notice_center_->append_event(*alert);
        ++pending_count_;
        if (pending_notices_.size() < KEPT_NOTICES)
            pending_notices_.push_back(std::move(*alert));
    }
    pending_count_ += bus_.take_dropped_alerts();
}

void MainWindow::flush_notices()
{
    if (pending_count_ == 0)
        return;
    const int count = std::exchange(pending_count_, 0);
    const std::vector<Json> notices = std::exchange(pending_notices_, {});

    QStringList lines{QStringLiteral("收到 %1 条提醒").arg(count)};
    for (const Json& notice : notices)
        lines.append(notice_summary(notice));
    // A batch of dropped alerts only has no lines of its own.
    if (notices.empty())
        lines.append(QString());
    lines.append(QStringLiteral("详细内容见通知记录 / 变化记录。"));
    const QString message = lines.join(QLatin1Char('\n'));

    if (w_.desktop->isChecked() && !closing_) {
        if (tray_->isVisible() && QSystemTrayIcon::supportsMessages())
            tray_->showMessage(APP_NAME, message, QSystemTrayIcon::Information, 10000);
        else
            notice_popup_->display(message);
        QApplication::alert(this, 5000);
    }
    if (w_.sound->isChecked() && !closing_ && sound_player_)
        sound_player_();
}

void MainWindow::test_notice()
{
    bus_.put_alert(Json::object({{event_key::TIME, now_text()},
                                 {event_key::TYPE, event_kind::CHANGE},
                                 {event_key::NAME, QStringLiteral("通知测试")},
                                 {event_key::FIELD, QStringLiteral("商品价格")},
                                 {event_key::OLD, QStringLiteral("120")},
                                 {event_key::NEW, QStringLiteral("99")},
                                 {event_key::DETAIL, QStringLiteral("这是一条测试提醒，不属于真实监测变化")},
                                 {event_key::TARGET, QStringLiteral("测试通知")}}));
    flush_bus();
    flush_notices();
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    save_preferences();
    if (running()) {
        closing_ = true;
        stop_monitor();
        event->ignore();
        return;
    }
    tray_->hide();
    notice_popup_->hide();
    notice_center_->hide();
    event->accept();
}

} // namespace lumivale
