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
// one line per event for at most MESSAGE_LINES of them (a failure "time | {name} 监测失败（连续 N
// 次）：{message} | address", a recovery "time | {name} 已恢复 | address", anything else its notice
// line), then "另有 M 条，详见变化记录" for the rest; lines end with "\n"
// between them. With `max_bytes` > 0 only as many whole alert lines as fit are listed and the last
// line counts the others; when not even the first fits, it is cut short with "…".
QString message_text(const std::vector<Json>& events, int max_bytes = 0);

// The text of a test message through the channel called `channel_name`, sent at `time`.
QString test_message_text(const QString& channel_name, const QString& time);

// The text of a remote notice about a run that stopped by itself at `time`: "监测已停止：{reason}",
// then a line with the time that asks the user to start again (it holds "提醒", as the other
// messages do, for a robot that only takes messages with a keyword).
QString stop_message_text(const QString& reason, const QString& time);

// The first line of a text (all of it without a line break).
QString first_line(const QString& text);

} // namespace lumivale
