#include "notify/robot_request.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QMessageAuthenticationCode>
#include <QUrl>

#include "app/error.h"
#include "app/json.h"
#include "app/text.h"
#include "extract/channel_config.h"
#include "notify/message_text.h"

namespace lumivale {

namespace {

constexpr int EXCERPT = 200;
// Seconds a receiver's rate limit is waited out when it names no time.
constexpr double DEFAULT_PENALTY = 60;

QString hmac_base64(const QByteArray& key, const QByteArray& message)
{
    return QString::fromLatin1(QMessageAuthenticationCode::hash(message, key, QCryptographicHash::Sha256).toBase64());
}

// The start of a body as one line of text, for a message.
QString excerpt(const QByteArray& body)
{
    QString text = QString::fromUtf8(body).simplified();
    if (code_point_length(text) > EXCERPT)
        text = cut_code_points(text, EXCERPT) + QStringLiteral("…");
    return text;
}

std::optional<Json> json_object(const QByteArray& body)
{
    try {
        Json value = parse_json(QString::fromUtf8(body));
        if (value.is_object())
            return value;
    } catch (const Error&) {
    }
    return std::nullopt;
}

// A number member as an integer, when it is one.
std::optional<long long> code_of(const Json& object, const QString& key)
{
    const Json* value = object.find(key);
    if (!value || !value->is_number())
        return std::nullopt;
    return static_cast<long long>(value->as_double());
}

// The receiver's own words about a failure: its message member, else the body's start.
QString receiver_text(const QByteArray& body)
{
    if (const auto object = json_object(body)) {
        for (const QString& key : {QStringLiteral("errmsg"), QStringLiteral("msg"), QStringLiteral("StatusMessage"),
                                   QStringLiteral("message"), QStringLiteral("error")}) {
            const Json& value = (*object)[key];
            if (value.is_string() && !value.as_string().isEmpty())
                return value.as_string();
        }
    }
    return excerpt(body);
}

double penalty_of(const ChannelEntry& entry, long long code)
{
    for (const RateCode& rate : entry.rate_codes) {
        if (rate.code == code)
            return rate.wait;
    }
    return -1;
}

} // namespace

QString dingtalk_signature(const QString& secret, qint64 ms)
{
    const QByteArray key = secret.toUtf8();
    return hmac_base64(key, QByteArray::number(ms) + '\n' + key);
}

QString feishu_signature(const QString& secret, qint64 seconds)
{
    return hmac_base64(QByteArray::number(seconds) + '\n' + secret.toUtf8(), QByteArray());
}

RobotRequest robot_request(const Channel& channel, const QString& text, const std::vector<Json>& events, qint64 now_ms)
{
    RobotRequest request;
    request.url = channel.url;
    const auto text_message = [&text] {
        return Json::object({{QStringLiteral("msgtype"), QStringLiteral("text")},
                             {QStringLiteral("text"), Json::object({{QStringLiteral("content"), text}})}});
    };
    Json body;
    switch (channel.kind) {
    case ChannelKind::Webhook:
        body = Json::object({{QStringLiteral("title"), NOTICE_TITLE},
                             {QStringLiteral("text"), text},
                             {QStringLiteral("events"), Json::array(events)}});
        break;
    case ChannelKind::Feishu:
        body = Json::object();
        if (!channel.secret.isEmpty()) {
            const qint64 seconds = now_ms / 1000;
            body.insert(QStringLiteral("timestamp"), QString::number(seconds));
            body.insert(QStringLiteral("sign"), feishu_signature(channel.secret, seconds));
        }
        body.insert(QStringLiteral("msg_type"), QStringLiteral("text"));
        body.insert(QStringLiteral("content"), Json::object({{QStringLiteral("text"), text}}));
        break;
    case ChannelKind::DingTalk:
        body = text_message();
        if (!channel.secret.isEmpty()) {
            const QByteArray sign = QUrl::toPercentEncoding(dingtalk_signature(channel.secret, now_ms));
            request.url += (request.url.contains(QLatin1Char('?')) ? QStringLiteral("&") : QStringLiteral("?")) +
                           QStringLiteral("timestamp=%1&sign=%2").arg(now_ms).arg(QString::fromLatin1(sign));
        }
        break;
    case ChannelKind::WeCom:
        body = text_message();
        break;
    case ChannelKind::Email:
        // Mail goes out over SMTP; reaching here is a caller's mistake.
        throw Error(QStringLiteral("电子邮件渠道不能以 HTTP 发送"));
    }
    request.body = json_line(body).toUtf8();
    return request;
}

double retry_after_seconds(const QByteArray& header, qint64 now_ms)
{
    const QByteArray value = header.trimmed();
    if (value.isEmpty())
        return -1;
    bool number = false;
    const qint64 seconds = value.toLongLong(&number);
    if (number)
        return seconds < 0 ? -1 : double(seconds);
    const QDateTime when = QDateTime::fromString(QString::fromLatin1(value), Qt::RFC2822Date);
    if (!when.isValid())
        return -1;
    return std::max(0.0, double(when.toMSecsSinceEpoch() - now_ms) / 1000.0);
}

Delivery judge_answer(ChannelKind kind, int status, const QString& reason, const QByteArray& retry_after,
                      const QByteArray& body, bool body_cut, qint64 now_ms)
{
    const ChannelEntry& entry = channel_entry(kind);
    const QString& label = entry.label;
    const bool success_status = status >= 200 && status <= 299;
    if (!success_status) {
        QString message = QStringLiteral("HTTP %1 %2").arg(QString::number(status), reason).trimmed();
        const QString words = receiver_text(body);
        if (!words.isEmpty())
            message += QStringLiteral("：") + words;
        if (status == 429) {
            const double wait = retry_after_seconds(retry_after, now_ms);
            return Delivery::failed(QStringLiteral("接收方要求放慢发送（%1）").arg(message),
                                    wait >= 0 ? wait : DEFAULT_PENALTY);
        }
        return Delivery::failed(message);
    }
    if (entry.code_keys.isEmpty())
        return Delivery::accepted();
    if (body_cut)
        return Delivery::failed(QStringLiteral("%1的回应超过 64 KB，无法确认是否送达").arg(label));
    const std::optional<Json> answer = json_object(body);
    std::optional<long long> code;
    for (const QString& key : entry.code_keys) {
        if (!answer)
            break;
        code = code_of(*answer, key);
        if (code && *code == 0)
            return Delivery::accepted();
        if (code)
            break;
    }
    if (!code)
        return Delivery::failed(QStringLiteral("%1的回应无法识别：%2").arg(label, excerpt(body)));
    const double wait = penalty_of(entry, *code);
    const double asked = retry_after_seconds(retry_after, now_ms);
    return Delivery::failed(QStringLiteral("%1返回错误 %2：%3").arg(label, QString::number(*code), receiver_text(body)),
                            wait >= 0 && asked >= 0 ? asked : wait);
}

} // namespace lumivale
