#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace lumivale {

class Clock;
class StopFlag;
struct FetchOptions;

// The most of a receiver's answer that is read.
constexpr int ANSWER_LIMIT = 64 * 1024;

// What an HTTP receiver answered, or why no answer came (`failure` not empty).
struct PostAnswer
{
    QString failure;
    int status = 0;
    QString reason;
    QByteArray retry_after;
    QByteArray body;
    bool body_cut = false; // the body passed ANSWER_LIMIT and was not read further
};

// One POST of `body` to `url` (http or https, HTTP/1.1, TLS verified) under the task's network
// settings: its proxy choice and its time-out. Redirects are followed only within the address's
// own scheme. Throws Cancelled when `stop` ends it; every other failure comes back in `failure`.
PostAnswer http_post(const QString& url, const QByteArray& body, const QByteArray& content_type,
                     const FetchOptions& options, const StopFlag& stop, const Clock& clock);

// One mail through the SMTP server at `server` (smtps:// with TLS from the start; smtp:// with
// STARTTLS required unless the host is a loopback address), logging in with `user` and `password`
// when a user is given. `message` is the whole mail. Returns the failure, empty when the server
// accepted the mail; throws Cancelled when `stop` ends it. Mail goes out directly, never through
// the task's web proxy.
QString smtp_send(const QString& server, const QString& user, const QString& password, const QString& sender,
                  const QStringList& recipients, const QByteArray& message, const FetchOptions& options,
                  const StopFlag& stop, const Clock& clock);

// True for "localhost" and the loopback addresses (127.0.0.0/8, ::1).
bool is_loopback_host(const QString& host);

} // namespace lumivale
