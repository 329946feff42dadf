#pragma once

#include <vector>

#include <QByteArray>
#include <QString>

#include "notify/delivery.h"

namespace lumivale {

class Json;
enum class ChannelKind;
struct Channel;

// What goes out to an HTTP channel: the address (signed where the kind signs it) and the JSON body.
struct RobotRequest
{
    QString url;
    QByteArray body;
};

// The POST of `text` (and, for the generic webhook, the `events` payloads) through an HTTP
// channel at wall-clock time `now_ms` (milliseconds since 1970): a webhook gets the title, text
// and events; DingTalk and WeCom a text message, DingTalk with "&timestamp=&sign=" on the address
// when it has a secret; Feishu a text message with "timestamp" and "sign" in the body when it has
// a secret.
RobotRequest robot_request(const Channel& channel, const QString& text, const std::vector<Json>& events, qint64 now_ms);

// Base64 of HMAC-SHA256 with the secret as key over "{ms}\n{secret}" (DingTalk's signature,
// before it is percent-encoded into the address).
QString dingtalk_signature(const QString& secret, qint64 ms);
// Base64 of HMAC-SHA256 with "{seconds}\n{secret}" as key over nothing (Feishu's signature).
QString feishu_signature(const QString& secret, qint64 seconds);

// Seconds a Retry-After header asks for (a number of seconds or an HTTP date, judged at
// `now_ms`), or -1 when it is missing or unreadable.
double retry_after_seconds(const QByteArray& header, qint64 now_ms);

// The answer of an HTTP channel, judged: a webhook is satisfied by any 2xx; DingTalk and WeCom need
// `errcode` 0 in a 2xx JSON body, Feishu `code` (or `StatusCode`) 0. A 429 or a frequency error
// code asks for a wait (the Retry-After header's, else the receiver's known penalty). `body_cut`
// says the body passed the read limit. Failures carry the receiver's own message.
Delivery judge_answer(ChannelKind kind, int status, const QString& reason, const QByteArray& retry_after,
                      const QByteArray& body, bool body_cut, qint64 now_ms);

} // namespace lumivale
