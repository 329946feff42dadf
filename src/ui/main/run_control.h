#pragma once

#include <functional>
#include <vector>

#include <QObject>
#include <QTimer>

#include "engine/ui_bus.h"
#include "ui/main/notice_batch.h"

class QCheckBox;
class QPushButton;
class QSystemTrayIcon;
class QWidget;

namespace lumivale {

class Clock;
class LiveDisplay;
class MonitorWorker;
class NoticePopup;
class NotificationCenter;
class TaskFiles;

// Runs the task: starts and stops one MonitorWorker at a time and never waits for it. Owns the
// UiBus the worker reports through, the two timers that drain it (150 ms) and batch its alerts
// (2 s), the batch itself and the notice list and popup. Writes the run into the live display,
// drives the start and stop buttons, and emits running_changed when a run starts and once its end
// has been handled. The window asks it before closing (hold_close).
class RunControl final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(RunControl)

public:
    // The window's controls this room drives or reads; they outlive it.
    struct Controls
    {
        QPushButton* start;
        QPushButton* stop;
        // The notice switches, read at every batch.
        const QCheckBox* desktop;
        const QCheckBox* sound;
        // Balloons go here while it is visible and the system shows them; else to the popup.
        QSystemTrayIcon* tray;
    };

    // `task` builds and checks the task and saves the preferences at a start. Creates the notice
    // list and popup with `window` as parent and starts both timers.
    RunControl(TaskFiles& task, LiveDisplay& display, const Controls& controls, QWidget* window);
    // Stops and waits for a worker still running (the close sequence normally prevents that).
    ~RunControl() override;

    // Checks the task (a failure shows "开始前检查" and changes nothing), saves the preferences and
    // starts a worker. Refused while a worker exists or a close is pending.
    void start_monitor();
    // Asks a running worker to stop; the worker ends by itself.
    void stop_monitor();
    // Moves up to 200 log lines to the display and up to 100 alerts to the notice list and batch.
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
    // Start and stop buttons of an idle or a running window.
    void show_running(bool running);

    bool running() const;
    MonitorWorker* worker() const { return worker_; }
    bool closing() const { return closing_; }
    UiBus& bus() { return bus_; }
    const NoticeBatch& batch() const { return batch_; }
    NotificationCenter* notice_center() const { return notice_center_; }
    NoticePopup* notice_popup() const { return notice_popup_; }
    const QTimer& flush_timer() const { return flush_timer_; }
    const QTimer& notice_timer() const { return notice_timer_; }

    // Time source handed to every worker started here (null: the steady clock). Must outlive the
    // runs.
    void set_worker_clock(const Clock* clock) { worker_clock_ = clock; }
    // What plays the notice sound (by default play_notice_sound).
    void set_sound_player(std::function<void()> player) { sound_player_ = std::move(player); }

signals:
    void running_changed(bool running);

private:
    void show_state(const QString& text);
    void show_countdown(int seconds);
    void monitor_finished();

    TaskFiles& task_;
    LiveDisplay& display_;
    Controls controls_;
    QWidget* window_;
    UiBus bus_;
    MonitorWorker* worker_ = nullptr;
    bool closing_ = false;
    NoticeBatch batch_;
    NotificationCenter* notice_center_;
    NoticePopup* notice_popup_;
    QTimer flush_timer_;
    QTimer notice_timer_;
    const Clock* worker_clock_ = nullptr;
    std::function<void()> sound_player_;
};

} // namespace lumivale
