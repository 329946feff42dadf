#pragma once

#include <vector>

#include <QString>

namespace lumivale {

class Json;
enum class ChannelKind;

// The title of every remote notice: a mail's subject starts with it, the webhook carries it.
inline const QString NOTICE_TITLE = QStringLiteral("网页监测提醒");
// Alert lines a message lists at most; the rest are counted in its last line.
constexpr int MESSAGE_LINES = 20;

// The most UTF-8 bytes of text a receiver of `kind` takes in one message (WeCom 2,048; DingTalk
// and Feishu kept to 4,000), or 0 when there is no limit of ours.
int message_byte_limit(ChannelKind kind);

// The text of one message about `events` (stored event payloads, oldest first): "收到 N 条提醒",
// one notice line per event (time | label | name | field | old → new | detail | address) for at
// most MESSAGE_LINES of them, then "另有 M 条，详见变化记录" for the rest; lines end with "\n"
// between them. With `max_bytes` > 0 only as many whole alert lines as fit are listed and the last
// line counts the others; when not even the first fits, it is cut short with "…".
QString message_text(const std::vector<Json>& events, int max_bytes = 0);

// The text of a test message through the channel called `channel_name`, sent at `time`.
QString test_message_text(const QString& channel_name, const QString& time);

// The first line of a text (all of it without a line break).
QString first_line(const QString& text);

} // namespace lumivale
