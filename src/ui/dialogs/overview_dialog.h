#pragma once

#include <functional>
#include <memory>
#include <vector>

#include <QString>
#include <QStringList>
#include <QTimer>

#include "app/json.h"
#include "engine/target_overview.h"
#include "ui/dialogs/worker_dialog.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QTableView;

namespace lumivale {

class OverviewModel;
class OverviewWorker;
class TaskModel;
struct OverviewResult;

// How often the view reads the folder again while a run uses the task.
constexpr int OVERVIEW_REFRESH_MS = 2000;

// "目标总览": every target of the current task with its state, failures, last check and change and
// the current value of each enabled field, over the output directory's state database. Not modal;
// it follows the task model it is bound to: a locked task (a run uses it) refreshes the view at
// most every 2 seconds, a changed task reads again. Every read and export runs on an
// OverviewWorker with a read-only connection of its own; the window's thread never waits for the
// database, and the dialog never closes while a worker runs.
class OverviewDialog final : public WorkerDialog
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(OverviewDialog)

public:
    // `task` must outlive the dialog. The first read starts once the dialog's event loop runs.
    explicit OverviewDialog(const TaskModel& task, QWidget* parent = nullptr);
    ~OverviewDialog() override;

    // Whether a run uses the task (it is locked): the view then refreshes every 2 seconds; the
    // run's end brings one last refresh.
    bool running() const { return running_; }

    // Reads again now, the sources too; while a read runs, once it has ended.
    void refresh();
    // Whether a read or an export runs.
    bool busy() const { return worker_running(); }

    OverviewModel& model() const { return *model_; }
    QTableView* table() const { return table_; }
    const QTimer& refresh_timer() const { return refresh_timer_; }
    // The count line: "共 N 个目标，失败 M 个，未检查 K 个".
    QLabel* count_line() const { return count_; }

    // What double-click and "查看变化记录" open, and how; replaced by tests. By default a modal
    // HistoryDialog over the output directory, showing only that target.
    using HistoryOpener = std::function<void(const QString& output, const OverviewRow& row)>;
    void set_history_opener(HistoryOpener opener) { history_opener_ = std::move(opener); }
    // The context menu of a table row, as it would open there (null when the row shows nothing).
    QMenu* context_menu_for(int row);

signals:
    // A read has been shown.
    void refreshed();

protected:
    bool worker_running() const override { return worker_ != nullptr; }
    void stop_worker() override;

private:
    void set_running(bool running);
    // Starts a read of the task as it stands now; sources are discovered again when asked or
    // when the task's sources changed.
    void start_read(bool rediscover);
    void start_export(const QString& path);
    void start_worker(OverviewWorker* worker);
    void read_done(const OverviewResult& result);
    void read_failed(const QString& message);
    void worker_ended();
    void view_changed();
    void update_counts();
    // Column widths for the window's size and font, once the first read has shown its fields.
    void fit_columns();
    void open_history(int row);
    void export_csv();

    const TaskModel& task_;
    OverviewModel* model_;
    QComboBox* filter_;
    QLineEdit* search_;
    QCheckBox* stale_;
    QPushButton* refresh_button_;
    QPushButton* export_;
    QLabel* count_;
    QTableView* table_;
    QLabel* status_;
    QTimer refresh_timer_;
    QTimer search_timer_;
    // Edits of the task come a keystroke at a time: the view reads once they pause.
    QTimer task_timer_;
    OverviewWorker* worker_ = nullptr;
    bool running_ = false;
    bool columns_fitted_ = false;
    // A refresh or export asked for while a worker ran.
    bool pending_read_ = false;
    bool pending_rediscover_ = false;
    QString pending_export_;
    // The output directory of the last read, and the sources it found for its task.
    QString output_;
    QString sources_key_;
    std::shared_ptr<const std::vector<Json>> sources_;
    QStringList reports_;
    HistoryOpener history_opener_;
};

} // namespace lumivale
