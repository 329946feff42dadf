#include "ui/main/notice_batch.h"

#include <utility>

#include <QStringList>

#include "app/display.h"
#include "app/text.h"
#include "notify/event_record.h"

namespace lumivale {

namespace {

// Room for an address on one line of the popup.
constexpr int ADDRESS_LIMIT = 52;

// One line of the notice message for a kept alert.
QString notice_summary(const Notice& notice)
{
    if (notice.kind == event_kind::FAILURE || notice.kind == event_kind::RECOVERED)
        return notice.name + QStringLiteral("：") + cut_code_points(notice.detail.value_or(QString()), 100);
    const std::optional<QString> entries = added_entries(notice);
    return notice.name + QStringLiteral(" / ") + notice.field + QStringLiteral("：") +
           display_value(entries ? entries : notice.new_value, 100);
}

} // namespace

void NoticeBatch::add(Notice notice)
{
    ++count_;
    if (kept_.size() < KEPT)
        kept_.push_back(std::move(notice));
}

std::optional<NoticeTexts> NoticeBatch::take_message()
{
    if (count_ == 0 && stop_.isEmpty())
        return std::nullopt;
    const int count = std::exchange(count_, 0);
    const std::vector<Notice> kept = std::exchange(kept_, {});
    const QString stop = std::exchange(stop_, QString());
    NoticeTexts texts;
    if (count > 0) {
        texts.message = notice_message(count, kept);
        texts.with_addresses = notice_message(count, kept, true);
    }
    if (!stop.isEmpty()) {
        const QString line = stop_notice_line(stop);
        texts.message = count > 0 ? line + QLatin1Char('\n') + texts.message : line;
        texts.with_addresses = count > 0 ? line + QLatin1Char('\n') + texts.with_addresses : line;
    }
    return texts;
}

QString notice_message(int count, const std::vector<Notice>& kept, bool addresses)
{
    QStringList lines{QStringLiteral("收到 %1 条提醒").arg(count)};
    for (const Notice& notice : kept) {
        lines.append(notice_summary(notice));
        if (addresses && notice.target && !notice.target->isEmpty())
            lines.append(QStringLiteral("\u3000") + display_locator(*notice.target, ADDRESS_LIMIT));
    }
    // A batch of dropped alerts only has no lines of its own.
    if (kept.empty())
        lines.append(QString());
    lines.append(QStringLiteral("详细内容见通知记录 / 变化记录。"));
    return lines.join(QLatin1Char('\n'));
}

QString stop_notice_line(const QString& reason)
{
    return QStringLiteral("监测已停止：") + reason;
}

} // namespace lumivale
