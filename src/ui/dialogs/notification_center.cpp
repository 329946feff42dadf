#include "ui/dialogs/notification_center.h"

#include <QHelpEvent>
#include <QLabel>
#include <QScrollBar>
#include <QTextDocument>
#include <QTextEdit>
#include <QToolTip>
#include <QVBoxLayout>

#include "app/display.h"
#include "notify/event_text.h"
#include "ui/dialogs/form_helpers.h"
#include "ui/dialogs/text_view.h"

namespace lumivale {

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
    view_->viewport()->installEventFilter(this);
    fit_dialog(this, 760, 440);
}

namespace {

// Which page a line is about: a label made from a list file's name says little by itself.
QString target_tip(const Notice& notice)
{
    if (!notice.target || notice.target->isEmpty())
        return QString();
    const QString address = display_locator(*notice.target, 160);
    return notice.name.isEmpty() ? address : notice.name + QLatin1Char('\n') + address;
}

} // namespace

bool NotificationCenter::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == view_->viewport() && event->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(event);
        const QString text = paragraph_tool_tip(view_, help->pos());
        if (!text.isEmpty()) {
            QToolTip::showText(help->globalPos(), text, view_->viewport());
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void NotificationCenter::append_event(const Notice& notice)
{
    append_events({notice});
}

void NotificationCenter::append_events(const std::vector<Notice>& notices)
{
    if (notices.empty())
        return;
    QScrollBar* bar = view_->verticalScrollBar();
    const bool at_end = bar->value() >= bar->maximum();
    std::vector<Paragraph> lines;
    lines.reserve(notices.size());
    for (const Notice& notice : notices)
        lines.push_back({notice_line(notice), QColor(), target_tip(notice)});
    append_paragraphs(view_, lines);
    if (at_end)
        bar->setValue(bar->maximum());
}

} // namespace lumivale
