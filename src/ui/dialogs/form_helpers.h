#pragma once

#include <functional>
#include <utility>
#include <vector>

#include <QLineEdit>
#include <QString>

class QAbstractItemView;
class QCheckBox;
class QComboBox;
class QDialog;
class QDialogButtonBox;
class QGridLayout;
class QLabel;
class QPushButton;
class QSpinBox;
class QTableWidgetItem;
class QWidget;

namespace lumivale {

// The program's three-part tool tip: the purpose, then "示例：" and the example, then "注意：" and
// the note, one line each; an empty example or note adds no line. Returns `widget`.
template <typename W> W* tip(W* widget, const QString& purpose, const QString& example = {}, const QString& note = {});
QString tip_text(const QString& purpose, const QString& example = {}, const QString& note = {});

// A push button with a `role` ("primary", "secondary" or "danger") that the style sheet colours,
// the pointing-hand cursor, the tool tip, and `callback` on click (may be empty).
QPushButton* make_button(const QString& text, const std::function<void()>& callback, const QString& purpose,
                         const QString& role = QStringLiteral("secondary"),
                         const QString& example = QStringLiteral("点击即可"),
                         const QString& note = QStringLiteral("运行时部分设置会锁定"));

// A single-line edit with a placeholder and Qt's clear button.
QLineEdit* make_edit(const QString& placeholder, const QString& purpose, const QString& example = {},
                     const QString& note = {});

// An integer spin box: range first, then the value (clamped by Qt), and a suffix such as " 秒". A
// typed value out of range is corrected to the nearest bound when focus leaves or Enter is pressed.
QSpinBox* make_spin(int minimum, int maximum, int value, const QString& suffix, const QString& purpose,
                    const QString& example = {}, const QString& note = {});

QCheckBox* make_check(const QString& text, bool checked, const QString& purpose, const QString& example = {},
                      const QString& note = {});

// (label, data) items; code selects and reads items by their data only.
using ComboItems = std::vector<std::pair<QString, QString>>;
QComboBox* make_combo(const ComboItems& items, const QString& purpose, const QString& example = {},
                      const QString& note = {});

// Makes current the first item whose data is `data`; without such an item nothing changes.
void select_data(QComboBox* combo, const QString& data);

// OK ("primary", caption `accept_text`) and Cancel for `dialog`, wired to the dialog's own accept
// and reject so that overrides see the buttons, Enter and Escape. The caller places the box.
QDialogButtonBox* dialog_buttons(QDialog* dialog, const QString& accept_text = QStringLiteral("确定"));

// The label in front of a control; the control takes the caption as its accessible name, so
// screen readers (and tests) find it by that name.
QLabel* caption_for(const QString& text, QWidget* control);

// A read-only table cell showing one_line of `text`, with the same as its tool tip (cells are cut
// at the column's width).
QTableWidgetItem* text_cell(const QString& text);

// Draws no focus frame around the current cell of `view`, a table that selects whole rows (the
// selection already shows where the user is); keyboard navigation is unchanged. Replaces the view's
// item delegate with a plain one.
void hide_cell_focus(QAbstractItemView* view);
// Cells of `column` (locators: addresses and paths) are cut in the middle at the column's width,
// keeping the end that tells pages apart; no focus frame either.
void elide_in_the_middle(QAbstractItemView* view, int column);

// Keeps `column` of `grid` at least as wide as the widest widget in it, hidden ones included, so
// that showing or hiding a row does not move the inputs beside it. Call again after a font change.
void keep_column_width(QGridLayout* grid, int column);

// Sizes `dialog` to min(width, available width - 32) x min(height, available height - 48) of the
// primary screen and gives it the program icon. The dialog is not moved.
void fit_dialog(QDialog* dialog, int width = 900, int height = 640);
// The size fit_dialog picks for an available area, without a dialog.
QSize fitted_size(const QSize& available, int width, int height);

// A line edit that takes dropped files, folders and addresses. In directory mode it keeps one
// folder (a dropped file yields its folder; addresses are ignored); otherwise a drop replaces the
// text with join_inputs of the dropped items.
class DropLineEdit final : public QLineEdit
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(DropLineEdit)

public:
    explicit DropLineEdit(bool directory = false, QWidget* parent = nullptr);

    bool directory() const { return directory_; }

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    bool directory_;
};

template <typename W> W* tip(W* widget, const QString& purpose, const QString& example, const QString& note)
{
    widget->setToolTip(tip_text(purpose, example, note));
    return widget;
}

} // namespace lumivale
