#pragma once

#include <vector>

#include <QMainWindow>

#include "ui/main/window_metrics.h"

class QCheckBox;
class QPushButton;
class QSpinBox;
class QSystemTrayIcon;
class QVBoxLayout;

namespace lumivale {

class FieldList;
class LiveDisplay;
class PathsCard;
class RunControl;
class TaskFiles;

// The program's single main window. It composes its rooms: the paths card, the field list, the live
// display, the task files and the run control; and it holds the menu bar, the tray icon, the
// options row and the task buttons. The metrics follow the primary screen's available area, read
// once. A close during a run stops the run first and closes when it has ended.
class MainWindow final : public QMainWindow
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(MainWindow)

public:
    // Restores the task of the last start or close from the preferences.
    explicit MainWindow(QWidget* parent = nullptr);
    ~MainWindow() override;

    // The rooms, for whoever drives the window (tests, the screenshot tool); they live as long as
    // the window.
    PathsCard& paths() const { return *paths_; }
    FieldList& field_list() const { return *field_list_; }
    LiveDisplay& display() const { return *display_; }
    TaskFiles& task_files() const { return *task_files_; }
    RunControl& run_control() const { return *run_control_; }
    const WindowMetrics& metrics() const { return metrics_; }
    QSystemTrayIcon* tray() const { return tray_; }

    // The task controls that a run locks, in the order of the cards.
    std::vector<QWidget*> locked_widgets() const;
    // Locks the task controls while `running` and sets the start and stop buttons.
    void update_controls(bool running);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void build_menu();
    void build_parameters();
    void build_tray();
    void show_usage();
    void show_main();
    void show_history();
    void open_output();

    WindowMetrics metrics_;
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
};

} // namespace lumivale
