#include "notify/message_text.h"

#include <QStringList>

#include "app/display.h"
#include "app/json.h"
#include "app/text.h"
#include "extract/channel_config.h"
#include "notify/event_text.h"

namespace lumivale {

namespace {

int utf8_size(const QString& text)
{
    return text.toUtf8().size();
}

QString heading(int count)
{
    return QStringLiteral("收到 %1 条提醒").arg(count);
}

QString remainder(int count)
{
    return QStringLiteral("另有 %1 条，详见变化记录").arg(count);
}

// The longest start of `line` that, with "…", takes at most `bytes` UTF-8 bytes.
QString cut_to_bytes(const QString& line, int bytes)
{
    const QString mark = QStringLiteral("…");
    int low = 0;
    int high = code_point_length(line);
    while (low < high) {
        const int middle = (low + high + 1) / 2;
        if (utf8_size(cut_code_points(line, middle) + mark) <= bytes)
            low = middle;
        else
            high = middle - 1;
    }
    return cut_code_points(line, low) + mark;
}

// A failure or a recovery as a short sentence between the time and the address; any other alert
// as the notice list shows it.
QString alert_line(const Json& event)
{
    const Notice notice = notice_of(event);
    QString sentence;
    if (notice.kind == event_kind::FAILURE) {
        const std::optional<FailureDetail> failure = failure_parts(notice.detail.value_or(QString()));
        if (failure)
            sentence = QStringLiteral("%1 监测失败（连续 %2 次）：%3")
                           .arg(notice.name, failure->count, display_value(failure->reason, 300));
        else
            sentence =
                notice.name + QStringLiteral(" 监测失败：") + display_value(notice.detail.value_or(QString()), 300);
    } else if (notice.kind == event_kind::RECOVERED) {
        sentence = notice.name + QStringLiteral(" 已恢复");
    } else {
        return notice_line(notice);
    }
    QStringList parts{notice.time, sentence};
    if (notice.target)
        parts << display_locator(*notice.target, 240);
    return one_line(parts.join(QStringLiteral(" | ")));
}

} // namespace

int message_byte_limit(ChannelKind kind)
{
    return channel_entry(kind).byte_limit;
}

QString message_text(const std::vector<Json>& events, int max_bytes)
{
    const int total = int(events.size());
    const QString first = heading(total);
    QStringList lines{first};
    // Bytes so far, counting the line breaks between lines.
    int bytes = utf8_size(first);
    int listed = 0;
    for (const Json& event : events) {
        if (listed == MESSAGE_LINES)
            break;
        const QString line = alert_line(event);
        const int left = total - listed - 1;
        const int closing = left > 0 ? 1 + utf8_size(remainder(left)) : 0;
        const int grown = bytes + 1 + utf8_size(line);
        if (max_bytes > 0 && grown + closing > max_bytes) {
            if (listed == 0) {
                // Nothing fits whole: the first alert is still worth more than a bare count.
                const int room = max_bytes - bytes - 1 - closing;
                if (room > 0) {
                    lines << cut_to_bytes(line, room);
                    ++listed;
                }
            }
            break;
        }
        lines << line;
        bytes = grown;
        ++listed;
    }
    if (listed < total)
        lines << remainder(total - listed);
    return lines.join(QLatin1Char('\n'));
}

QString test_message_text(const QString& channel_name, const QString& time)
{
    return QStringLiteral("测试消息：通知渠道“%1”可以正常送达提醒\n发送时间：%2").arg(channel_name, time);
}

QString stop_message_text(const QString& reason, const QString& time)
{
    return QStringLiteral("监测已停止：%1\n停止提醒 · %2 · 处理后请重新开始监测").arg(reason, time);
}

QString first_line(const QString& text)
{
    const int end = text.indexOf(QLatin1Char('\n'));
    return end < 0 ? text : text.left(end);
}

} // namespace lumivale
