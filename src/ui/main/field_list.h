#pragma once

#include <optional>
#include <vector>

#include <QObject>
#include <QString>

#include "extract/field_rule.h"
#include "ui/dialogs/task_model.h"

class QLabel;
class QPushButton;
class QTableWidget;
class QTableWidgetItem;
class QWidget;

namespace lumivale {

struct Card;
class TaskModel;
struct WindowMetrics;

// The task's field list in the "参数及控制" card: the table of rules (tick to enable, double-click
// to edit), the count of enabled fields and the add, edit, copy and remove buttons. Bound to the
// task's fields: its operations write them (at most FIELD_LIMIT rules, names and ids unique) and
// the table shows every change. Nothing changes while the task is locked.
class FieldList final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(FieldList)

public:
    // Puts the count and the four buttons at the right end of `card`'s heading and the table into
    // its body. The field editor opens with the task's sources and options; dialogs and boxes open
    // over `window`. `task` outlives the list.
    FieldList(TaskModel& task, const Card& card, const WindowMetrics& metrics, QWidget* window);

    // Runs the field editor on the field at *index, or on a new field; an accepted rule whose name
    // another field holds is stored under a numbered name.
    void field_dialog(std::optional<int> index);
    void add_field();
    void edit_field();
    void copy_field();
    void remove_field();

    // The controls a locked task locks: the four buttons, then the table.
    std::vector<QWidget*> locked_widgets() const;

private:
    void show_task(TaskParts parts);
    // Refills the table and selects row `select` (negative: the first), clamped to the list.
    void render_fields(int select = -1);
    // Stores `fields` and selects row `select` of the refilled table.
    void store(std::vector<FieldRule> fields, int select);
    void field_toggled(QTableWidgetItem* item);
    void update_field_count();

    TaskModel& task_;
    QWidget* window_;
    bool table_loading_ = false;
    // Set while a tick is stored: the table already shows it.
    bool toggling_ = false;
    // The row to select at the next refill that the list itself asked for.
    int select_ = -1;
    QLabel* count_;
    QPushButton* add_button_;
    QPushButton* edit_button_;
    QPushButton* copy_button_;
    QPushButton* remove_button_;
    QTableWidget* table_;
};

} // namespace lumivale
