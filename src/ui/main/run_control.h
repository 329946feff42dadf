#pragma once

#include <functional>
#include <vector>

#include <QObject>
#include <QTimer>

#include "engine/ui_bus.h"
#include "ui/main/notice_batch.h"

class QSystemTrayIcon;
class QWidget;

namespace lumivale {

class Clock;
class CredentialStore;
class MonitorWorker;
class NoticePopup;
class NotificationCenter;
class TaskModel;

// Runs the task: starts and stops one MonitorWorker at a time and never waits for it. Owns the
// UiBus the worker reports through, the two timers that drain it (150 ms) and batch its alerts
// (2 s), the batch itself and the notice list and popup. Reports the run as signals (lines for the
// log, the badge's text, the round's figures) and says when a run starts and once its end has been
// handled. The window asks it before closing (hold_close).
class RunControl final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(RunControl)

public:
    // A run takes `task` with the channels' typed secrets from `credentials`; the notice switches
    // are read from `task` at every batch. Balloons go to `tray` while it is visible and the
    // system shows them, else (and without a tray) to the popup. Creates the notice list and popup
    // with `window` as parent and starts both timers. Everything given outlives this object.
    RunControl(const TaskModel& task, CredentialStore& credentials, QSystemTrayIcon* tray, QWidget* window);
    // Stops and waits for a worker still running (the close sequence normally prevents that).
    ~RunControl() override;

    // Checks the task (a failure shows "开始前检查" and changes nothing), announces the start and
    // starts a worker. Refused while a worker exists or a close is pending.
    void start_monitor();
    // Asks a running worker to stop; the worker ends by itself.
    void stop_monitor();
    // Moves up to 200 log lines to the log and up to 100 alerts to the notice list and batch.
    void flush_bus();
    // Turns the batch into at most one desktop notice and one sound, as the switches say.
    void flush_notices();
    // A test alert through the bus, the list and a notice at once; recorded nowhere.
    void test_notice();
    // Hides the popup and shows, raises and activates the notice list.
    void show_notifications();

    // For a close request: true when a run must end first (the stop is then under way and the
    // window is closed again once it has ended); false when the window may close now.
    bool hold_close();
    // Hides the notice list and popup, for a window that closes.
    void hide_notice_windows();

    // What the worker and the window put on for the log and the notices.
    UiBus& bus() { return bus_; }
    const NoticeBatch& batch() const { return batch_; }

    // Time source handed to every worker started here (null: the steady clock). Must outlive the
    // runs.
    void set_worker_clock(const Clock* clock) { worker_clock_ = clock; }
    // What plays the notice sound (by default play_notice_sound).
    void set_sound_player(std::function<void()> player) { sound_player_ = std::move(player); }

signals:
    // The checks passed and the worker is about to be made: the task is the one being started.
    void starting();
    void running_changed(bool running);
    // A running worker has been asked to stop.
    void stop_requested();
    // Lines for the live log, oldest first; every tick of the bus sends its lines, none or more.
    void log_lines(const std::vector<LogItem>& lines);
    // The text for the status badge.
    void status_changed(const QString& text);
    // The figures of the round; a total of 0 while the sources are scanned.
    void progress(int done, int total, int round_no, int changes, int errors);

private:
    bool running() const;
    Json run_config() const;
    void show_state(const QString& text);
    void show_countdown(int seconds);
    void monitor_finished();

    const TaskModel& task_;
    CredentialStore& credentials_;
    QSystemTrayIcon* tray_;
    QWidget* window_;
    UiBus bus_;
    MonitorWorker* worker_ = nullptr;
    bool closing_ = false;
    NoticeBatch batch_;
    NotificationCenter* notice_center_;
    NoticePopup* notice_popup_;
    QTimer* flush_timer_;
    QTimer* notice_timer_;
    const Clock* worker_clock_ = nullptr;
    std::function<void()> sound_player_;
};

} // namespace lumivale
