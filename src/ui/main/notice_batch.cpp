#include "ui/main/notice_batch.h"

#include <utility>

#include <QStringList>

#include "app/display.h"
#include "app/text.h"
#include "notify/event_record.h"

namespace lumivale {

namespace {

// One line of the notice message for a kept alert.
QString notice_summary(const Notice& notice)
{
    if (notice.kind == event_kind::FAILURE || notice.kind == event_kind::RECOVERED)
        return notice.name + QStringLiteral("：") + cut_code_points(notice.detail.value_or(QString()), 100);
    return notice.name + QStringLiteral(" / ") + notice.field + QStringLiteral("：") +
           display_value(notice.new_value, 100);
}

} // namespace

void NoticeBatch::add(Notice notice)
{
    ++count_;
    if (kept_.size() < KEPT)
        kept_.push_back(std::move(notice));
}

std::optional<QString> NoticeBatch::take_message()
{
    if (count_ == 0)
        return std::nullopt;
    const int count = std::exchange(count_, 0);
    const std::vector<Notice> kept = std::exchange(kept_, {});
    return notice_message(count, kept);
}

QString notice_message(int count, const std::vector<Notice>& kept)
{
    QStringList lines{QStringLiteral("收到 %1 条提醒").arg(count)};
    for (const Notice& notice : kept)
        lines.append(notice_summary(notice));
    // A batch of dropped alerts only has no lines of its own.
    if (kept.empty())
        lines.append(QString());
    lines.append(QStringLiteral("详细内容见通知记录 / 变化记录。"));
    return lines.join(QLatin1Char('\n'));
}

} // namespace lumivale
