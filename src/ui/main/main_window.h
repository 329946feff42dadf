#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <QMainWindow>
#include <QSettings>
#include <QStyle>
#include <QStringList>
#include <QTimer>

#include "app/json.h"
#include "engine/ui_bus.h"
#include "extract/field_rule.h"
#include "ui/main/window_metrics.h"

class QCheckBox;
class QHBoxLayout;
class QLabel;
class QMenu;
class QProgressBar;
class QPushButton;
class QSpinBox;
class QSystemTrayIcon;
class QTableWidget;
class QTableWidgetItem;
class QTextEdit;
class QVBoxLayout;

namespace lumivale {

class Clock;
class CredentialStore;
class DropLineEdit;
class MonitorWorker;
class NoticePopup;
class NotificationCenter;

// The program's single main window: the task's sources, output directory, fields and options,
// run control with progress and the live log, and the notices of a run. It owns the running
// monitor but never waits for it; a close during a run stops the run and closes when it ended.
class MainWindow final : public QMainWindow
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(MainWindow)

public:
    // The controls, for the window's own builders and for whoever drives the window.
    struct Widgets
    {
        DropLineEdit* source = nullptr;
        QPushButton* source_button = nullptr;
        QMenu* source_menu = nullptr;
        QPushButton* batch_button = nullptr;
        QCheckBox* recursive = nullptr;
        DropLineEdit* output = nullptr;
        QPushButton* output_button = nullptr;
        QCheckBox* preserve = nullptr;

        QLabel* field_count = nullptr;
        QPushButton* add_button = nullptr;
        QPushButton* edit_button = nullptr;
        QPushButton* copy_button = nullptr;
        QPushButton* remove_button = nullptr;
        QTableWidget* field_table = nullptr;
        QSpinBox* interval = nullptr;
        QCheckBox* once = nullptr;
        QCheckBox* desktop = nullptr;
        QCheckBox* sound = nullptr;
        QPushButton* test_notice_button = nullptr;
        QPushButton* advanced_button = nullptr;
        QPushButton* save_button = nullptr;
        QPushButton* load_button = nullptr;
        QPushButton* start_button = nullptr;
        QPushButton* stop_button = nullptr;

        QLabel* statistics = nullptr;
        QLabel* status = nullptr;
        QProgressBar* progress = nullptr;
        QTextEdit* log = nullptr;
        QLabel* log_hint = nullptr;
        QPushButton* history_button = nullptr;
        QPushButton* notifications_button = nullptr;
        QPushButton* open_button = nullptr;
        QPushButton* clear_button = nullptr;
    };

    // Reads the primary screen's available area once, for the window's metrics, and restores the
    // task of the last start or close from the preferences.
    explicit MainWindow(QWidget* parent = nullptr);
    // Stops and waits for a run that is still active (the close sequence normally prevents that).
    ~MainWindow() override;

    const Widgets& widgets() const { return w_; }
    const WindowMetrics& metrics() const { return metrics_; }
    const std::vector<QWidget*>& locked_widgets() const { return locked_widgets_; }
    const std::vector<FieldRule>& fields() const { return fields_; }
    const Json& options() const { return options_; }
    // The task's remote-notice channels; their typed secrets are in the credential store.
    const Json& channels() const { return channels_; }
    UiBus& bus() { return bus_; }
    MonitorWorker* worker() const { return worker_; }
    bool closing() const { return closing_; }
    int pending_count() const { return pending_count_; }
    const std::vector<Json>& pending_notices() const { return pending_notices_; }
    NotificationCenter* notice_center() const { return notice_center_; }
    NoticePopup* notice_popup() const { return notice_popup_; }
    QSystemTrayIcon* tray() const { return tray_; }
    const QTimer& flush_timer() const { return flush_timer_; }
    const QTimer& notice_timer() const { return notice_timer_; }

    // Time source handed to every worker this window starts (null: the steady clock). Must outlive
    // the runs.
    void set_worker_clock(const Clock* clock) { worker_clock_ = clock; }
    // What plays the notice sound (by default play_notice_sound).
    void set_sound_player(std::function<void()> player) { sound_player_ = std::move(player); }
    // Where the channels' secrets are kept (by default the system's store, opened when needed).
    void set_credential_store(std::unique_ptr<CredentialStore> store);

    // Paths card and viewers.
    void show_usage();
    void show_main();
    void update_recursive();
    // Writes `paths` into the sources line (after its current entries when appending), without
    // repeated entries.
    void set_sources(const QStringList& paths, bool append = false);
    void browse_files(bool append = false);
    void browse_folder(bool append = false);
    void browse_output();
    void batch_sources();
    void update_controls(bool running);
    void show_history();
    void show_notifications();
    void open_output();

    // Field list.
    void render_fields(int select = -1);
    void field_toggled(QTableWidgetItem* item);
    // Runs the field editor on fields()[*index], or on a new field.
    void field_dialog(std::optional<int> index);
    void add_field();
    void edit_field();
    void copy_field();
    void remove_field();

    // Task files and preferences.
    Json current_options() const;
    // The task as the window shows it; throws Error when the sources text cannot be split.
    Json config() const;
    // Puts a validated task into the window; the window is unchanged when it throws.
    void apply_config(const Json& config);
    void advanced_settings();
    void save_config();
    void load_config();
    void save_preferences();
    void restore_preferences();

    // Run control and live display.
    void start_monitor();
    void stop_monitor();
    void update_progress(int done, int total, int round_no, int changes, int errors);
    void monitor_finished();
    void flush_bus();
    void flush_notices();
    void test_notice();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    struct Card
    {
        QWidget* widget;
        QVBoxLayout* layout;
        QHBoxLayout* heading;
    };

    Card card(const QString& title, QStyle::StandardPixmap icon);
    void build_menu();
    void build_paths();
    void build_parameters();
    void build_progress();
    void build_tray();
    void show_countdown(int seconds);
    void show_state(const QString& text);
    void update_field_count();
    bool running() const;
    CredentialStore& credentials();

    QSettings settings_;
    Json options_;
    Json channels_ = Json::array();
    std::unique_ptr<CredentialStore> credentials_;
    std::vector<FieldRule> fields_;
    UiBus bus_;
    MonitorWorker* worker_ = nullptr;
    bool closing_ = false;
    std::vector<Json> pending_notices_;
    int pending_count_ = 0;
    bool table_loading_ = false;
    std::vector<QWidget*> locked_widgets_;
    WindowMetrics metrics_;
    QVBoxLayout* root_ = nullptr;
    NotificationCenter* notice_center_ = nullptr;
    NoticePopup* notice_popup_ = nullptr;
    QSystemTrayIcon* tray_ = nullptr;
    QTimer flush_timer_;
    QTimer notice_timer_;
    Widgets w_;

    const Clock* worker_clock_ = nullptr;
    std::function<void()> sound_player_;
};

// A whole number with a comma between groups of three digits: 1234567 → "1,234,567".
QString grouped_number(long long value);

} // namespace lumivale
