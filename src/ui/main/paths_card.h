#pragma once

#include <vector>

#include <QString>
#include <QStringList>
#include <QWidget>

#include "ui/dialogs/task_model.h"

class QCheckBox;
class QPushButton;

namespace lumivale {

class DropLineEdit;
class TaskModel;
struct WindowMetrics;

// The "路径设置" card: the sources line with its browse menu and batch dialog, the switches for
// sub-folders and for keeping their structure, and the output directory. Bound to the task: what
// the controls change goes into it, and the controls show every change of its sources, output and
// structure; they are locked while the task is. Dialogs and boxes open over the card's window.
class PathsCard final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(PathsCard)

public:
    // `task` outlives the card.
    PathsCard(TaskModel& task, const WindowMetrics& metrics, QWidget* parent = nullptr);

    // Writes `paths` into the sources line (after its current entries when appending), without
    // repeated entries; a current line that cannot be split gives way to the new entries.
    void set_sources(const QStringList& paths, bool append = false);
    void browse_files(bool append = false);
    void browse_folder(bool append = false);
    void browse_output();
    void batch_sources();

    // The controls a locked task locks, in the card's order.
    const std::vector<QWidget*>& locked_widgets() const { return locked_widgets_; }

private:
    void show_task(TaskParts parts);
    // Shows the task's switches; "保持原路径结构" is usable only with "遍历子目录" and an
    // unlocked task.
    void update_recursive();
    void show_locked(bool locked);

    TaskModel& task_;
    DropLineEdit* source_;
    QPushButton* source_button_;
    QPushButton* batch_button_;
    QCheckBox* recursive_;
    DropLineEdit* output_;
    QPushButton* output_button_;
    QCheckBox* preserve_;
    std::vector<QWidget*> locked_widgets_;
    // Set while the controls are being filled from the task, whose own writes need no answer.
    bool showing_ = false;
};

} // namespace lumivale
