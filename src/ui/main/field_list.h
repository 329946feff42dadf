#pragma once

#include <functional>
#include <optional>
#include <vector>

#include <QObject>
#include <QString>

#include "app/json.h"
#include "extract/field_rule.h"

class QLabel;
class QPushButton;
class QTableWidget;
class QTableWidgetItem;
class QWidget;

namespace lumivale {

struct Card;
struct WindowMetrics;

// The task's field list in the "参数及控制" card: the table of rules (tick to enable, double-click
// to edit), the count of enabled fields and the add, edit, copy and remove buttons. Owns the list:
// at most FIELD_LIMIT rules with unique names and ids. Nothing changes while a run is active
// (set_running); the task files read and replace the list.
class FieldList final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(FieldList)

public:
    // What the field editor opens with: the sources line and the task's options as they are then.
    struct EditorInputs
    {
        std::function<QString()> sources;
        std::function<Json()> options;
    };

    // Puts the count and the four buttons at the right end of `card`'s heading and the table into
    // its body. Starts with one default rule. Dialogs and boxes open over `window`.
    FieldList(const Card& card, const WindowMetrics& metrics, EditorInputs editor, QWidget* window);

    const std::vector<FieldRule>& fields() const { return fields_; }
    // Replaces the list and shows it with the first row selected.
    void set_fields(std::vector<FieldRule> fields);

    // Refills the table and selects row `select` (negative: the first), clamped to the list.
    void render_fields(int select = -1);
    // Runs the field editor on fields()[*index], or on a new field; an accepted rule whose name
    // another field holds is stored under a numbered name.
    void field_dialog(std::optional<int> index);
    void add_field();
    void edit_field();
    void copy_field();
    void remove_field();

    void set_running(bool running);
    // The controls set_running locks: the four buttons, then the table.
    std::vector<QWidget*> locked_widgets() const;

    QTableWidget* table() const { return table_; }
    // "{enabled}/{total} 个启用", a label whose object name the style uses.
    QLabel* count_label() const { return count_; }

private:
    void field_toggled(QTableWidgetItem* item);
    void update_field_count();

    QWidget* window_;
    EditorInputs editor_;
    std::vector<FieldRule> fields_;
    bool table_loading_ = false;
    bool running_ = false;
    QLabel* count_;
    QPushButton* add_button_;
    QPushButton* edit_button_;
    QPushButton* copy_button_;
    QPushButton* remove_button_;
    QTableWidget* table_;
};

} // namespace lumivale
