#include "ui/main/run_control.h"

#include <optional>

#include <QApplication>
#include <QSystemTrayIcon>

#include "app/app_paths.h"
#include "app/display.h"
#include "app/error.h"
#include "app/log_level.h"
#include "notify/event_record.h"
#include "engine/monitor_worker.h"
#include "engine/start_checks.h"
#include "extract/task_config.h"
#include "targets/target_record.h"
#include "ui/dialogs/credential_store.h"
#include "ui/dialogs/notice_popup.h"
#include "ui/dialogs/notification_center.h"
#include "ui/dialogs/prompts.h"
#include "ui/main/notice_sound.h"
#include "ui/dialogs/task_model.h"

namespace lumivale {

namespace {

constexpr int LOGS_PER_TICK = 200;
constexpr int ALERTS_PER_TICK = 100;

} // namespace

RunControl::RunControl(const TaskModel& task, CredentialStore& credentials, QSystemTrayIcon* tray, QWidget* window)
    : QObject(window), task_(task), credentials_(credentials), tray_(tray), window_(window),
      notice_center_(new NotificationCenter(window)), notice_popup_(new NoticePopup(window)),
      flush_timer_(new QTimer(this)), notice_timer_(new QTimer(this)), sound_player_(&play_notice_sound)
{
    connect(notice_popup_, &NoticePopup::show_notifications_requested, this, &RunControl::show_notifications);
    flush_timer_->setObjectName(QStringLiteral("flush_timer"));
    flush_timer_->setInterval(150);
    connect(flush_timer_, &QTimer::timeout, this, &RunControl::flush_bus);
    flush_timer_->start();
    notice_timer_->setObjectName(QStringLiteral("notice_timer"));
    notice_timer_->setInterval(2000);
    connect(notice_timer_, &QTimer::timeout, this, &RunControl::flush_notices);
    notice_timer_->start();
}

RunControl::~RunControl()
{
    // The worker uses this object's bus, which dies before its children.
    if (worker_) {
        worker_->stop();
        worker_->wait();
        delete worker_;
        worker_ = nullptr;
    }
}

bool RunControl::running() const
{
    return worker_ && worker_->isRunning();
}

void RunControl::start_monitor()
{
    // A worker whose end has not been handled yet still counts as running.
    if (closing_ || worker_)
        return;
    Json checked;
    try {
        checked = checked_task(run_config());
    } catch (const Error& failure) {
        show_message(window_, BoxKind::warning, QStringLiteral("开始前检查"), failure.message());
        return;
    }
    emit starting();

    worker_ = new MonitorWorker(checked, bus_, this);
    worker_->set_background(true);
    if (worker_clock_)
        worker_->set_clock(*worker_clock_);
    connect(worker_, &MonitorWorker::progress, this, &RunControl::progress);
    connect(worker_, &MonitorWorker::state, this, &RunControl::show_state);
    connect(worker_, &MonitorWorker::countdown, this, &RunControl::show_countdown);
    connect(worker_, &QThread::finished, this, &RunControl::monitor_finished);
    emit running_changed(true);
    worker_->start();
}

void RunControl::stop_monitor()
{
    if (!running())
        return;
    worker_->stop();
    emit stop_requested();
    emit status_changed(QStringLiteral("停止中"));
    emit log_lines(
        {LogItem{now_text(), LogLevel::Info, QStringLiteral("已请求停止，正在取消排队请求并保存已有记录。")}});
}

Json RunControl::run_config() const
{
    Json document = task_.config();
    // Typed secrets of the channels come from the credential store, for this run only.
    if (task_.channels().size() > 0)
        document.insert(config_key::CHANNELS, with_stored_secrets(task_.channels(), credentials_));
    return document;
}

void RunControl::show_countdown(int seconds)
{
    show_state(QStringLiteral("等待 %1s").arg(seconds));
}

void RunControl::show_state(const QString& text)
{
    // States and countdowns queued before a stop must not cover "停止中"; the end shows the reason.
    if (closing_ || !worker_ || worker_->stop_requested())
        return;
    emit status_changed(text);
}

void RunControl::monitor_finished()
{
    if (worker_) {
        emit status_changed(worker_->final_reason());
        // A user who is away must learn that watching has stopped.
        if (!worker_->stop_notice().isEmpty())
            batch_.add_stop(worker_->stop_notice());
        worker_->deleteLater();
        worker_ = nullptr;
    }
    emit running_changed(false);
    flush_bus();
    flush_notices();
    if (closing_)
        QTimer::singleShot(0, window_, &QWidget::close);
}

void RunControl::flush_bus()
{
    std::vector<LogItem> lines;
    for (int i = 0; i < LOGS_PER_TICK; ++i) {
        std::optional<LogItem> item = bus_.take_log();
        if (!item)
            break;
        lines.push_back(std::move(*item));
    }
    emit log_lines(lines);

    std::vector<Notice> notices;
    for (int i = 0; i < ALERTS_PER_TICK; ++i) {
        const std::optional<Json> alert = bus_.take_alert();
        if (!alert)
            break;
        // Read once: the list's line and the batch's message both come from this notice.
        notices.push_back(notice_of(*alert));
    }
    notice_center_->append_events(notices);
    for (Notice& notice : notices)
        batch_.add(std::move(notice));
    batch_.add_dropped(bus_.take_dropped_alerts());
}

void RunControl::flush_notices()
{
    const std::optional<NoticeTexts> message = batch_.take_message();
    if (!message)
        return;
    if (task_.desktop() && !closing_) {
        if (tray_ && tray_->isVisible() && QSystemTrayIcon::supportsMessages())
            tray_->showMessage(APP_NAME, message->message, QSystemTrayIcon::Information, 10000);
        else
            notice_popup_->display(message->with_addresses);
        QApplication::alert(window_, 5000);
    }
    if (task_.sound() && !closing_ && sound_player_)
        sound_player_();
}

void RunControl::test_notice()
{
    const Json target = Json::object(
        {{target_key::LOCATOR, QStringLiteral("测试通知")}, {target_key::LABEL, QStringLiteral("通知测试")}});
    bus_.put_alert(event_payload(now_text(), event_kind::CHANGE, target, QStringLiteral("商品价格"),
                                 QStringLiteral("120"), QStringLiteral("99"),
                                 QStringLiteral("这是一条测试提醒，不属于真实监测变化"), true, Json()));
    flush_bus();
    flush_notices();
}

void RunControl::show_notifications()
{
    notice_popup_->hide();
    notice_center_->show();
    notice_center_->raise();
    notice_center_->activateWindow();
}

bool RunControl::hold_close()
{
    if (!running())
        return false;
    closing_ = true;
    stop_monitor();
    return true;
}

void RunControl::hide_notice_windows()
{
    notice_popup_->hide();
    notice_center_->hide();
}

} // namespace lumivale
