#include "notify/channel_sender.h"

#include <cmath>

#include <QDateTime>

#include "app/clock.h"
#include "app/error.h"
#include "app/display.h"
#include "app/json.h"
#include "extract/channel_config.h"
#include "notify/channel_secrets.h"
#include "notify/mail_message.h"
#include "notify/message_text.h"
#include "notify/notice_transport.h"
#include "notify/robot_request.h"

namespace lumivale {

namespace {

qint64 wall_ms(const Clock& clock)
{
    return std::llround(clock.wall() * 1000);
}

Delivery send_mail(const Channel& channel, const QString& text, const FetchOptions& options, const StopFlag& stop,
                   const Clock& clock)
{
    const QString sender = channel.sender();
    const QString subject = NOTICE_TITLE + QStringLiteral("：") + first_line(text);
    const QByteArray mail = mail_message(sender, channel.to, subject, text,
                                         QDateTime::fromMSecsSinceEpoch(wall_ms(clock)), new_message_id(sender));
    const QString failure =
        smtp_send(channel.url, channel.user, channel.password, sender, channel.to, mail, options, stop, clock);
    return failure.isEmpty() ? Delivery::accepted() : Delivery::failed(failure);
}

Delivery send_post(const Channel& channel, const QString& text, const std::vector<Json>& events,
                   const FetchOptions& options, const StopFlag& stop, const Clock& clock)
{
    const RobotRequest request = robot_request(channel, text, events, wall_ms(clock));
    const PostAnswer answer =
        http_post(request.url, request.body, "application/json; charset=utf-8", options, stop, clock);
    if (!answer.failure.isEmpty())
        return Delivery::failed(answer.failure);
    return judge_answer(channel.kind, answer.status, answer.reason, answer.retry_after, answer.body, answer.body_cut,
                        wall_ms(clock));
}

Delivery send_text(const Channel& channel, const QString& text, const std::vector<Json>& events,
                   const FetchOptions& options, const StopFlag& stop, const Clock& clock)
{
    Delivery result;
    try {
        result = channel.is_email() ? send_mail(channel, text, options, stop, clock)
                                    : send_post(channel, text, events, options, stop, clock);
    } catch (const Cancelled&) {
        throw;
    } catch (...) {
        result = Delivery::failed(current_failure_message());
    }
    result.error = redact_secrets(result.error, channel);
    return result;
}

} // namespace

Delivery deliver(const Channel& channel, const std::vector<Json>& events, const FetchOptions& options,
                 const StopFlag& stop, const Clock& clock)
{
    const QString text = message_text(events, message_byte_limit(channel.kind));
    return send_text(channel, text, events, options, stop, clock);
}

Delivery deliver_text(const Channel& channel, const QString& text, const FetchOptions& options, const StopFlag& stop,
                      const Clock& clock)
{
    return send_text(channel, text, {}, options, stop, clock);
}

Delivery deliver_test(const Channel& channel, const FetchOptions& options, const StopFlag& stop, const Clock& clock)
{
    return send_text(channel, test_message_text(channel.name, now_text()), {}, options, stop, clock);
}

} // namespace lumivale
