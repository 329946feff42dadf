#include "notify/notice_transport.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "app/app_paths.h"
#include "app/error.h"
#include "app/addresses.h"
#include "app/stop_flag.h"
#include "targets/curl_transfer.h"
#include "targets/fetch_options.h"

namespace lumivale {

namespace {

// A robot never needs more; a long chain is a misconfigured address.
constexpr int MAX_REDIRECTS = 5;

struct PostTransfer : TransferWatch
{
    using TransferWatch::TransferWatch;

    // The response being received; reset at every status line (one per redirect).
    int status = 0;
    QString reason;
    QByteArray retry_after;
    QByteArray body;
    bool cut = false;
};

struct MailUpload : TransferWatch
{
    MailUpload(const StopFlag& stop, const Clock& clock, double read, double total, const QByteArray& mail)
        : TransferWatch(stop, clock, read, total), data(mail)
    {
    }
    const QByteArray& data;
    int offset = 0;
    // The server's last refusal ("535 ..."), which libcurl's own message leaves out.
    QByteArray refusal;
};

// Every callback is no-throw: an exception must never unwind through libcurl's C frames.

size_t on_post_header(char* data, size_t size, size_t count, void* user) noexcept
{
    PostTransfer& transfer = *static_cast<PostTransfer*>(user);
    const size_t length = size * count;
    try {
        transfer.connected = true;
        QByteArray line(data, static_cast<int>(length));
        while (line.endsWith('\n') || line.endsWith('\r'))
            line.chop(1);
        if (line.startsWith("HTTP/")) {
            const QList<QByteArray> parts = line.split(' ');
            transfer.status = parts.value(1).toInt();
            transfer.reason = QString::fromUtf8(parts.mid(2).join(' ')).trimmed();
            transfer.retry_after.clear();
            transfer.body.clear();
            return length;
        }
        const int colon = line.indexOf(':');
        if (colon > 0 && line.left(colon).trimmed().toLower() == "retry-after")
            transfer.retry_after = line.mid(colon + 1).trimmed();
        return length;
    } catch (...) {
        transfer.fail(std::current_exception());
        return 0;
    }
}

size_t on_post_body(char* data, size_t size, size_t count, void* user) noexcept
{
    PostTransfer& transfer = *static_cast<PostTransfer*>(user);
    const size_t length = size * count;
    try {
        if (transfer.stop.is_set()) {
            transfer.end(TransferOutcome::Cancelled, QString());
            return 0;
        }
        const int room = ANSWER_LIMIT - transfer.body.size();
        if (static_cast<qint64>(length) > room) {
            // Read up to the limit and no further: the answer is judged on what arrived.
            transfer.body.append(data, room);
            transfer.cut = true;
            transfer.end(TransferOutcome::Fatal, QString());
            return 0;
        }
        transfer.body.append(data, static_cast<int>(length));
        return length;
    } catch (...) {
        transfer.fail(std::current_exception());
        return 0;
    }
}

size_t on_mail_read(char* buffer, size_t size, size_t count, void* user) noexcept
{
    MailUpload& upload = *static_cast<MailUpload*>(user);
    try {
        if (upload.stop.is_set())
            return CURL_READFUNC_ABORT;
        const size_t room = size * count;
        const size_t left = static_cast<size_t>(upload.data.size() - upload.offset);
        const size_t taken = std::min(room, left);
        std::memcpy(buffer, upload.data.constData() + upload.offset, taken);
        upload.offset += static_cast<int>(taken);
        return taken;
    } catch (...) {
        upload.fail(std::current_exception());
        return CURL_READFUNC_ABORT;
    }
}

// Reads what the server says, to keep its last refusal; nothing we send is looked at.
int on_mail_debug(CURL*, curl_infotype type, char* data, size_t size, void* user) noexcept
{
    MailUpload& upload = *static_cast<MailUpload*>(user);
    try {
        if (type != CURLINFO_HEADER_IN)
            return 0;
        for (const QByteArray& line : QByteArray(data, static_cast<int>(size)).split('\n')) {
            const QByteArray reply = line.trimmed();
            if (reply.size() >= 3 && (reply[0] == '4' || reply[0] == '5') && std::isdigit(uchar(reply[1])) &&
                std::isdigit(uchar(reply[2])))
                upload.refusal = reply.left(300);
        }
    } catch (...) {
        upload.fail(std::current_exception());
    }
    return 0;
}

QByteArray user_agent()
{
    return (APP_NAME + QStringLiteral("/1.0")).toUtf8();
}

// The failure of a transfer that ended early; Cancelled and callback failures are thrown.
QString early_end(const TransferWatch& watch)
{
    if (watch.unexpected)
        std::rethrow_exception(watch.unexpected);
    if (watch.outcome == TransferOutcome::Cancelled)
        throw Cancelled();
    return watch.message;
}

} // namespace

bool is_loopback_host(const QString& host)
{
    QString name = host.toLower();
    if (name.startsWith(QLatin1Char('[')) && name.endsWith(QLatin1Char(']')))
        name = name.mid(1, name.size() - 2);
    if (name == QLatin1String("localhost") || name == QLatin1String("::1") || name == QLatin1String("0:0:0:0:0:0:0:1"))
        return true;
    const QStringList octets = name.split(QLatin1Char('.'));
    if (octets.size() != 4)
        return false;
    for (const QString& octet : octets) {
        bool number = false;
        const int value = octet.toInt(&number);
        if (!number || value < 0 || value > 255 || octet.isEmpty() || !octet[0].isDigit())
            return false;
    }
    return octets.first() == QLatin1String("127");
}

PostAnswer http_post(const QString& url, const QByteArray& body, const QByteArray& content_type,
                     const FetchOptions& options, const StopFlag& stop, const Clock& clock)
{
    PostAnswer answer;
    try {
        // The host in IDNA 2003 form, as fetching sends it (libcurl's own conversion differs).
        const QString address = normalize_url(url);
        check_stop(stop);
        CurlHandles handles;
        const CurlLibrary& curl = handles.curl;
        CURL* easy = handles.easy;
        // A redirect may lead to another host but never off this scheme (no https → http).
        const QByteArray scheme = split_url(address).scheme.toLatin1();
        const QByteArray target = address.toUtf8();
        set_request_basics(curl, easy, "http,https", scheme.constData(), MAX_REDIRECTS, std::min(options.timeout, 10),
                           handles.error);
        curl.easy_setopt(easy, CURLOPT_URL, target.constData());
        curl.easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
        curl.easy_setopt(easy, CURLOPT_POST, 1L);
        curl.easy_setopt(easy, CURLOPT_POSTFIELDS, body.constData());
        curl.easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
        // A redirected notice stays a POST: turned into a GET it would look delivered and be lost.
        curl.easy_setopt(easy, CURLOPT_POSTREDIR, static_cast<long>(CURL_REDIR_POST_ALL));
        CurlList headers(curl);
        headers.append("Content-Type: " + content_type);
        headers.append("Accept: application/json, */*;q=0.5");
        headers.append("User-Agent: " + user_agent());
        // The body goes at once, without waiting for a "100 Continue" a robot never sends.
        headers.append("Expect:");
        curl.easy_setopt(easy, CURLOPT_HTTPHEADER, headers.get());
        set_proxy(curl, easy, options.proxy, options.use_system_proxy, address);

        PostTransfer transfer(stop, clock, std::min(options.timeout, 5), options.timeout);
        curl.easy_setopt(easy, CURLOPT_HEADERFUNCTION, on_post_header);
        curl.easy_setopt(easy, CURLOPT_HEADERDATA, &transfer);
        curl.easy_setopt(easy, CURLOPT_WRITEFUNCTION, on_post_body);
        curl.easy_setopt(easy, CURLOPT_WRITEDATA, &transfer);
        watch_transfer(curl, easy, transfer);
        const CURLcode code = run_transfer(curl, handles.multi, easy, transfer);
        if (!transfer.cut && transfer.outcome != TransferOutcome::Running) {
            answer.failure = early_end(transfer);
            return answer;
        }
        if (!transfer.cut && code != CURLE_OK) {
            answer.failure = curl_failure(curl, easy, code, MAX_REDIRECTS);
            return answer;
        }
        if (transfer.status < 100) {
            answer.failure = QStringLiteral("服务器响应格式错误：没有有效的状态行");
            return answer;
        }
        answer.status = transfer.status;
        answer.reason = transfer.reason;
        answer.retry_after = transfer.retry_after;
        answer.body = std::move(transfer.body);
        answer.body_cut = transfer.cut;
    } catch (const Error& failure) {
        answer.failure = failure.message();
    }
    return answer;
}

QString smtp_send(const QString& server, const QString& user, const QString& password, const QString& sender,
                  const QStringList& recipients, const QByteArray& message, const FetchOptions& options,
                  const StopFlag& stop, const Clock& clock)
{
    try {
        check_stop(stop);
        const UrlParts parts = split_url(server);
        const bool implicit_tls = parts.scheme.compare(QLatin1String("smtps"), Qt::CaseInsensitive) == 0;
        const bool loopback = is_loopback_host(split_host_port(parts.authority).host);
        CurlHandles handles;
        const CurlLibrary& curl = handles.curl;
        CURL* easy = handles.easy;
        const QByteArray target = (parts.scheme.toLower() + server.mid(parts.scheme.size())).toUtf8();
        set_request_basics(curl, easy, "smtp,smtps", "smtp,smtps", 0, std::min(options.timeout, 10), handles.error);
        curl.easy_setopt(easy, CURLOPT_URL, target.constData());
        // Mail and its password never cross the network in the clear; only a server on this
        // machine may speak plain SMTP.
        curl.easy_setopt(easy, CURLOPT_USE_SSL,
                         static_cast<long>(implicit_tls || !loopback ? CURLUSESSL_ALL : CURLUSESSL_NONE));
        const QByteArray from = "<" + sender.toUtf8() + ">";
        curl.easy_setopt(easy, CURLOPT_MAIL_FROM, from.constData());
        CurlList rcpt(curl);
        for (const QString& recipient : recipients)
            rcpt.append("<" + recipient.toUtf8() + ">");
        curl.easy_setopt(easy, CURLOPT_MAIL_RCPT, rcpt.get());
        const QByteArray name = user.toUtf8();
        const QByteArray secret = password.toUtf8();
        if (!user.isEmpty()) {
            curl.easy_setopt(easy, CURLOPT_USERNAME, name.constData());
            curl.easy_setopt(easy, CURLOPT_PASSWORD, secret.constData());
        }
        // The web proxy is for pages; libcurl would otherwise take all_proxy from the environment.
        curl.easy_setopt(easy, CURLOPT_PROXY, "");
        // A mail takes several round trips (greeting, TLS, login, envelope, data).
        MailUpload upload(stop, clock, options.timeout, 2.0 * options.timeout, message);
        curl.easy_setopt(easy, CURLOPT_UPLOAD, 1L);
        curl.easy_setopt(easy, CURLOPT_READFUNCTION, on_mail_read);
        curl.easy_setopt(easy, CURLOPT_READDATA, &upload);
        curl.easy_setopt(easy, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(message.size()));
        curl.easy_setopt(easy, CURLOPT_DEBUGFUNCTION, on_mail_debug);
        curl.easy_setopt(easy, CURLOPT_DEBUGDATA, &upload);
        curl.easy_setopt(easy, CURLOPT_VERBOSE, 1L);
        watch_transfer(curl, easy, upload);
        const CURLcode code = run_transfer(curl, handles.multi, easy, upload);
        if (upload.outcome != TransferOutcome::Running)
            return early_end(upload);
        if (code != CURLE_OK) {
            if (stop.is_set())
                throw Cancelled();
            QString failure = curl_failure(curl, easy, code, 0);
            if (!upload.refusal.isEmpty())
                failure += QStringLiteral("（服务器答复：%1）").arg(QString::fromUtf8(upload.refusal));
            return failure;
        }
        return QString();
    } catch (const Error& failure) {
        return failure.message();
    }
}

} // namespace lumivale
