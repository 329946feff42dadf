#include "ui/dialogs/form_helpers.h"

#include <algorithm>

#include <QAbstractItemView>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QGridLayout>
#include <QGuiApplication>
#include <QIcon>
#include <QLabel>
#include <QMimeData>
#include <QPushButton>
#include <QScreen>
#include <QSpinBox>
#include <QStyledItemDelegate>
#include <QTableWidgetItem>
#include <QUrl>

#include "app/app_paths.h"
#include "app/addresses.h"
#include "app/display.h"
#include "app/inputs.h"

namespace lumivale {

namespace {

// The standard item look without the focus state, so no frame marks the current cell.
class NoCellFocusDelegate final : public QStyledItemDelegate
{
public:
    NoCellFocusDelegate(QObject* parent, Qt::TextElideMode elide = Qt::ElideRight)
        : QStyledItemDelegate(parent), elide_(elide)
    {
    }

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override
    {
        QStyledItemDelegate::initStyleOption(option, index);
        option->state &= ~QStyle::State_HasFocus;
        option->textElideMode = elide_;
    }

private:
    Qt::TextElideMode elide_;
};

} // namespace

QString tip_text(const QString& purpose, const QString& example, const QString& note)
{
    QString text = purpose;
    if (!example.isEmpty())
        text += QStringLiteral("\n示例：") + example;
    if (!note.isEmpty())
        text += QStringLiteral("\n注意：") + note;
    return text;
}

QPushButton* make_button(const QString& text, const std::function<void()>& callback, const QString& purpose,
                         const QString& role, const QString& example, const QString& note)
{
    auto* button = new QPushButton(text);
    button->setProperty("role", role);
    button->setCursor(Qt::PointingHandCursor);
    tip(button, purpose, example, note);
    if (callback)
        QObject::connect(button, &QPushButton::clicked, button, [callback] { callback(); });
    return button;
}

QLineEdit* make_edit(const QString& placeholder, const QString& purpose, const QString& example, const QString& note)
{
    auto* edit = new QLineEdit;
    edit->setPlaceholderText(placeholder);
    edit->setClearButtonEnabled(true);
    return tip(edit, purpose, example, note);
}

QSpinBox* make_spin(int minimum, int maximum, int value, const QString& suffix, const QString& purpose,
                    const QString& example, const QString& note)
{
    auto* spin = new QSpinBox;
    spin->setRange(minimum, maximum);
    spin->setValue(value);
    spin->setSuffix(suffix);
    spin->setButtonSymbols(QAbstractSpinBox::UpDownArrows);
    // A typed value out of range becomes the nearest bound when editing ends, not the old value.
    spin->setCorrectionMode(QAbstractSpinBox::CorrectToNearestValue);
    return tip(spin, purpose, example, note);
}

QCheckBox* make_check(const QString& text, bool checked, const QString& purpose, const QString& example,
                      const QString& note)
{
    auto* check = new QCheckBox(text);
    check->setChecked(checked);
    return tip(check, purpose, example, note);
}

QComboBox* make_combo(const ComboItems& items, const QString& purpose, const QString& example, const QString& note)
{
    auto* combo = new QComboBox;
    for (const auto& [label, data] : items)
        combo->addItem(label, data);
    combo->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    combo->setMinimumContentsLength(8);
    return tip(combo, purpose, example, note);
}

void select_data(QComboBox* combo, const QString& data)
{
    const int index = combo->findData(data);
    if (index >= 0)
        combo->setCurrentIndex(index);
}

QDialogButtonBox* dialog_buttons(QDialog* dialog, const QString& accept_text)
{
    auto* box = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    QPushButton* ok = box->button(QDialogButtonBox::Ok);
    ok->setText(accept_text);
    ok->setProperty("role", QStringLiteral("primary"));
    tip(ok, QStringLiteral("保存当前对话框中的设置"), QStringLiteral("检查后点击") + accept_text,
        QStringLiteral("取值失败时请先核对字段规则"));
    QPushButton* cancel = box->button(QDialogButtonBox::Cancel);
    cancel->setText(QStringLiteral("取消"));
    tip(cancel, QStringLiteral("关闭并放弃本次修改"), QStringLiteral("点击取消"),
        QStringLiteral("已开始的预览会先安全停止"));
    // Through the dialog's virtual accept/reject, so overrides that validate or stop work apply.
    QObject::connect(box, &QDialogButtonBox::accepted, dialog, [dialog] { dialog->accept(); });
    QObject::connect(box, &QDialogButtonBox::rejected, dialog, [dialog] { dialog->reject(); });
    return box;
}

QLabel* caption_for(const QString& text, QWidget* control)
{
    auto* label = new QLabel(text);
    label->setBuddy(control);
    control->setAccessibleName(text);
    return label;
}

QTableWidgetItem* text_cell(const QString& text)
{
    const QString line = one_line(text);
    auto* item = new QTableWidgetItem(line);
    item->setToolTip(line);
    return item;
}

void hide_cell_focus(QAbstractItemView* view)
{
    view->setItemDelegate(new NoCellFocusDelegate(view));
}

void elide_in_the_middle(QAbstractItemView* view, int column)
{
    view->setItemDelegateForColumn(column, new NoCellFocusDelegate(view, Qt::ElideMiddle));
}

void keep_column_width(QGridLayout* grid, int column)
{
    int width = 0;
    for (int index = 0; index < grid->count(); ++index) {
        int row = 0, at = 0, rows = 0, columns = 0;
        grid->getItemPosition(index, &row, &at, &rows, &columns);
        QWidget* widget = grid->itemAt(index)->widget();
        // Widgets spanning further columns do not set this one's width.
        if (widget && at == column && columns == 1)
            width = std::max(width, widget->sizeHint().width());
    }
    grid->setColumnMinimumWidth(column, width);
}

QSize fitted_size(const QSize& available, int width, int height)
{
    return {std::min(width, available.width() - 32), std::min(height, available.height() - 48)};
}

void fit_dialog(QDialog* dialog, int width, int height)
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    const QSize available = screen ? screen->availableGeometry().size() : QSize(width + 32, height + 48);
    dialog->resize(fitted_size(available, width, height));
    dialog->setWindowIcon(QIcon(resource_path(QStringLiteral("icon.ico"))));
}

DropLineEdit::DropLineEdit(bool directory, QWidget* parent) : QLineEdit(parent), directory_(directory)
{
    setAcceptDrops(true);
    setClearButtonEnabled(true);
    // A long JSON list of sources must fit.
    setMaxLength(8 * 1024 * 1024);
}

void DropLineEdit::dragEnterEvent(QDragEnterEvent* event)
{
    const QMimeData* data = event->mimeData();
    if (data->hasUrls() || data->hasText())
        event->acceptProposedAction();
    else
        event->ignore();
}

void DropLineEdit::dragMoveEvent(QDragMoveEvent* event)
{
    event->acceptProposedAction();
}

void DropLineEdit::dropEvent(QDropEvent* event)
{
    const QMimeData* data = event->mimeData();
    QStringList values;
    if (data->hasUrls()) {
        const QList<QUrl> urls = data->urls();
        for (const QUrl& url : urls)
            values.append(url.isLocalFile() ? url.toLocalFile() : url.toString());
    } else {
        const QString text = data->text();
        try {
            values = split_inputs(text);
        } catch (const std::exception&) {
            // Any text that is not a sources list is taken as one item.
            values = QStringList{text.trimmed()};
        }
    }

    if (directory_) {
        QStringList folders;
        for (const QString& value : values) {
            if (!is_url(value))
                folders.append(value);
        }
        if (!folders.isEmpty()) {
            const QFileInfo info(folders.first());
            const QString folder = info.isDir() ? info.filePath() : info.absolutePath();
            setText(QDir::toNativeSeparators(folder));
        }
    } else {
        setText(join_inputs(values));
    }
    event->acceptProposedAction();
}

} // namespace lumivale
