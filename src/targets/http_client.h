#pragma once

#include <memory>

#include <QByteArray>
#include <QString>

namespace lumivale {

class Clock;
class StopFlag;
struct FetchOptions;

// What one attempt brought back: a whole 2xx response (`ok`), or the message of a failure that
// may pass when tried again. A retryable status (408, 425, 429, 5xx gateway family) also sets
// `transient_status` and the seconds its Retry-After header asks for (0 without a usable one).
struct HttpAttempt
{
    bool ok = false;
    QString failure;
    bool transient_status = false;
    qint64 retry_after = 0;
    int status = 0;
    QString content_type;
    QString final_url;
    QByteArray body;
};

// GET requests to one address over one libcurl handle: the attempts and redirects of one fetch
// share its cookies and connections. HTTP/1.1, http and https only, TLS verified, bodies decoded
// (gzip, deflate, br where libcurl has it) and capped at the options' size limit. Used by one thread.
class HttpClient final
{
public:
    // `options`, `stop` and `clock` must outlive the client. Throws Error when libcurl cannot be
    // set up or a header of `options` is invalid.
    HttpClient(const QString& url, const FetchOptions& options, const StopFlag& stop, const Clock& clock);
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    // One GET with redirects, under the connect, read and total time-outs. Throws Cancelled when
    // the stop flag ends it, or Error for a failure that must not be retried (a 304 or other
    // non-retryable status, a body over the limit).
    HttpAttempt get();

private:
    struct Handles;

    QByteArray url_;
    QByteArray proxy_;
    const FetchOptions& options_;
    const StopFlag& stop_;
    const Clock& clock_;
    std::unique_ptr<Handles> handles_;
};

} // namespace lumivale
