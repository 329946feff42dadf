#include "ui/dialogs/notification_center.h"

#include <optional>

#include <QLabel>
#include <QScrollBar>
#include <QTextDocument>
#include <QTextEdit>
#include <QVBoxLayout>

#include "app/display.h"
#include "engine/event_record.h"
#include "ui/dialogs/form_helpers.h"
#include "ui/dialogs/notice.h"
#include "ui/dialogs/text_view.h"

namespace lumivale {

namespace {

// Missing text stays empty rather than reading as a missing field value.
QString limited(const std::optional<QString>& value, int limit)
{
    return value ? display_value(value, limit) : QString();
}

} // namespace

QString notice_line(const Notice& notice)
{
    const QStringList parts{
        notice.time,
        event_label(notice.kind),
        notice.name,
        notice.field,
        display_value(notice.old_value, 160) + QStringLiteral(" \u2192 ") + display_value(notice.new_value, 160),
        limited(notice.detail, 300),
        limited(notice.target, 240),
    };
    return one_line(parts.join(QStringLiteral(" | ")));
}

NotificationCenter::NotificationCenter(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("通知记录 · 本次运行最近 200 条"));
    auto* layout = new QVBoxLayout(this);
    auto* label = new QLabel(QStringLiteral("记录每次请求提醒的事件；完整历史请使用“变化记录”。"));
    label->setWordWrap(true);
    layout->addWidget(label);
    view_ =
        tip(new QTextEdit, QStringLiteral("查看本次运行最近的提醒详情"), QStringLiteral("查看哪一个字段触发了降价通知"),
            QStringLiteral("桌面通知受系统设置影响，记录不代表已读"));
    view_->setReadOnly(true);
    view_->setAccessibleName(QStringLiteral("通知记录"));
    view_->document()->setMaximumBlockCount(MAX_LINES);
    layout->addWidget(view_, 1);
    fit_dialog(this, 760, 440);
}

void NotificationCenter::append_event(const Notice& notice)
{
    QScrollBar* bar = view_->verticalScrollBar();
    const bool at_end = bar->value() >= bar->maximum();
    append_paragraph(view_, notice_line(notice));
    if (at_end)
        bar->setValue(bar->maximum());
}

} // namespace lumivale
