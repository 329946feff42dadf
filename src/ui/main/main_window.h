#pragma once

#include <functional>
#include <memory>
#include <vector>

#include <QMainWindow>
#include <QPointer>

#include "ui/dialogs/credential_store.h"
#include "ui/dialogs/task_model.h"
#include "ui/main/window_metrics.h"

class QCheckBox;
class QPushButton;
class QSpinBox;
class QSystemTrayIcon;
class QVBoxLayout;

namespace lumivale {

class Clock;
class FieldList;
class OverviewDialog;
class LiveDisplay;
class PathsCard;
class RunControl;
class TaskFiles;

// What the window takes from outside; a test replaces them, the program keeps the defaults.
struct WindowServices
{
    // Time for every run's worker; null: the steady clock. Must outlive the window.
    const Clock* worker_clock = nullptr;
    // Plays the notice sound; empty: the system's sound.
    std::function<void()> sound_player;
    // Keeps the secrets of remote-notice channels; null: the system's credential store.
    std::unique_ptr<CredentialStore> credentials;
};

// The program's single main window. Its rooms (the paths card, the field list, the live display,
// the task files and the run control) share one TaskModel and never reach into each other; the
// window builds them, wires their signals and holds the menu bar, the tray icon, the options row
// and the task buttons. The metrics follow the primary screen's available area, read once. A
// close during a run stops the run first and closes when it has ended.
class MainWindow final : public QMainWindow
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(MainWindow)

public:
    // Restores the task of the last start or close from the preferences.
    explicit MainWindow(WindowServices services = {}, QWidget* parent = nullptr);
    ~MainWindow() override;

    // The task the window shows and edits; it lives as long as the window.
    TaskModel& task() { return task_; }
    const TaskModel& task() const { return task_; }

    // The task controls that a run locks, in the order of the cards.
    std::vector<QWidget*> locked_widgets() const;
    // Locks the task and its controls while `running` and sets the start and stop buttons.
    void update_controls(bool running);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void build_menu();
    void build_parameters();
    void build_tray();
    void show_task(TaskParts parts);
    void advanced_settings();
    void show_usage();
    void show_main();
    void show_history();
    // Shows the one overview, made on first use; it stays open beside the window, during runs too.
    void show_overview();
    void open_output();

    WindowMetrics metrics_;
    TaskModel task_;
    std::unique_ptr<CredentialStore> credentials_;
    QVBoxLayout* root_ = nullptr;
    PathsCard* paths_ = nullptr;
    FieldList* field_list_ = nullptr;
    LiveDisplay* display_ = nullptr;
    TaskFiles* task_files_ = nullptr;
    RunControl* run_control_ = nullptr;
    QSystemTrayIcon* tray_ = nullptr;
    QSpinBox* interval_ = nullptr;
    QCheckBox* once_ = nullptr;
    QCheckBox* desktop_ = nullptr;
    QCheckBox* sound_ = nullptr;
    QPushButton* advanced_button_ = nullptr;
    QPushButton* save_button_ = nullptr;
    QPushButton* load_button_ = nullptr;
    QPushButton* start_button_ = nullptr;
    QPushButton* stop_button_ = nullptr;
    QPointer<OverviewDialog> overview_;
};

} // namespace lumivale
