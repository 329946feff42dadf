#include "ui/dialogs/history_details_dialog.h"

#include <optional>

#include <QBoxLayout>
#include <QLabel>
#include <QResizeEvent>
#include <QSplitter>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextEdit>

#include "app/error.h"
#include "notify/event_record.h"
#include "notify/event_text.h"
#include "ui/dialogs/form_helpers.h"
#include "ui/dialogs/text_diff.h"

namespace lumivale {

namespace {

// Below this width the two values stand one above the other.
constexpr int SIDE_BY_SIDE_WIDTH = 640;

// The indented form cannot write a non-finite number; the one-line form can, so nothing is hidden.
QString payload_text(const Json& payload)
{
    try {
        return json_indented(payload);
    } catch (const Error&) {
        return json_line(payload);
    }
}

QTextCharFormat run_format(bool changed, bool removed)
{
    QTextCharFormat format;
    if (!changed)
        return format;
    // Colour and, for removals, a strike-through: the marks stay apart without colour vision.
    format.setBackground(removed ? QColor(0xfd, 0xdc, 0xdc) : QColor(0xd4, 0xf4, 0xd4));
    format.setForeground(removed ? QColor(0x9b, 0x1c, 0x1c) : QColor(0x14, 0x62, 0x1e));
    format.setFontStrikeOut(removed);
    return format;
}

// One side of the comparison: its caption and a read-only view of the value with its marks.
QWidget* side(QWidget* parent, const QString& caption, const std::optional<QString>& value,
              const std::vector<DiffRun>& runs, bool removed, const QString& object_name)
{
    auto* box = new QWidget(parent);
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* view = new QTextEdit(box);
    view->setObjectName(object_name);
    view->setReadOnly(true);
    view->setAcceptRichText(false);
    view->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    QLabel* label = caption_for(caption, view);
    QTextCursor cursor(view->document());
    if (!value || value->isEmpty()) {
        QTextCharFormat absent;
        absent.setForeground(QColor(0x80, 0x86, 0x8f));
        absent.setFontItalic(true);
        cursor.insertText(value ? QStringLiteral("（空文本）") : QStringLiteral("（字段缺失）"), absent);
    } else {
        for (const DiffRun& run : runs)
            cursor.insertText(run.text, run_format(run.changed, removed));
    }
    view->moveCursor(QTextCursor::Start);
    layout->addWidget(label);
    layout->addWidget(view, 1);
    return box;
}

} // namespace

HistoryDetailsDialog::HistoryDetailsDialog(const Json& payload, QWidget* parent)
    : QDialog(parent), payload_(payload), text_(new QTextEdit)
{
    setWindowTitle(QStringLiteral("事件完整详情"));
    auto* layout = new QVBoxLayout(this);
    text_->setObjectName(QStringLiteral("payload"));
    text_->setReadOnly(true);
    text_->setAcceptRichText(false);
    // Long addresses and values have no spaces to break at.
    text_->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    text_->setPlainText(payload_text(payload_));
    tip(text_, QStringLiteral("查看并复制完整事件内容"), QStringLiteral("选中旧值复制"),
        QStringLiteral("这里显示原始记录，不会修改历史"));
    if (member_text(payload_, event_key::TYPE) == event_kind::CHANGE) {
        auto* split = new QSplitter(Qt::Vertical, this);
        split->setChildrenCollapsible(false);
        split->addWidget(build_comparison());
        split->addWidget(text_);
        split->setStretchFactor(0, 1);
        split->setStretchFactor(1, 1);
        layout->addWidget(split);
    } else {
        text_->setParent(this);
        layout->addWidget(text_);
    }
    fit_dialog(this, 760, 540);
}

HistoryDetailsDialog::~HistoryDetailsDialog() = default;

QWidget* HistoryDetailsDialog::build_comparison()
{
    const std::optional<QString> old_value = event_value(payload_, event_key::OLD);
    const std::optional<QString> new_value = event_value(payload_, event_key::NEW);
    const TextDiff diff = diff_text(old_value.value_or(QString()), new_value.value_or(QString()));

    auto* panel = new QWidget(this);
    auto* layout = new QVBoxLayout(panel);
    layout->setContentsMargins(0, 0, 0, 0);
    QString legend = QStringLiteral("旧值中删去的文字标红并划线，新值中新增的文字标绿。");
    if (diff.level == TextDiff::Level::lines)
        legend += QStringLiteral("值较长，先按行比较，再在改动的行内标出文字。");
    auto* hint = new QLabel(legend, panel);
    hint->setObjectName(QStringLiteral("hint"));
    hint->setWordWrap(true);
    layout->addWidget(hint);

    QWidget* old_side =
        side(panel, QStringLiteral("旧值"), old_value, diff.old_runs, true, QStringLiteral("old_value"));
    QWidget* new_side =
        side(panel, QStringLiteral("新值"), new_value, diff.new_runs, false, QStringLiteral("new_value"));
    tip(old_side->findChild<QTextEdit*>(), QStringLiteral("变化前的值，删去的文字标红并划线"),
        QStringLiteral("价格从 ¥120 变为 ¥90 时标出 12"), QStringLiteral("按字符比较，很长的值先按行比较"));
    tip(new_side->findChild<QTextEdit*>(), QStringLiteral("变化后的值，新增的文字标绿"),
        QStringLiteral("价格从 ¥120 变为 ¥90 时标出 9"), QStringLiteral("按字符比较，很长的值先按行比较"));
    sides_ = new QBoxLayout(QBoxLayout::LeftToRight);
    sides_->addWidget(old_side, 1);
    sides_->addWidget(new_side, 1);
    layout->addLayout(sides_, 1);
    return panel;
}

void HistoryDetailsDialog::resizeEvent(QResizeEvent* event)
{
    QDialog::resizeEvent(event);
    if (sides_)
        sides_->setDirection(event->size().width() < SIDE_BY_SIDE_WIDTH ? QBoxLayout::TopToBottom
                                                                        : QBoxLayout::LeftToRight);
}

} // namespace lumivale
