#pragma once

#include <memory>

#include <QByteArray>
#include <QString>

struct curl_slist;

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

// GET requests to one address for one fetch: HTTP/1.1, http and https only, TLS verified, bodies
// decoded (gzip, deflate, br; a stream cut short fails) and capped at the options' size limit.
// The attempts and redirects of the fetch share its cookies. Each thread keeps one libcurl handle
// with its connection cache for all its fetches, so connections to a host are reused from one
// fetch to the next, while options, headers and cookies are reset for every fetch. Used by one
// thread; libcurl is loaded on the first client of the process.
class HttpClient final
{
public:
    // `options`, `stop` and `clock` must outlive the client. Throws Error when libcurl cannot be
    // loaded or set up or a header of `options` is invalid.
    HttpClient(const QString& url, const FetchOptions& options, const StopFlag& stop, const Clock& clock);
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    // One GET with redirects, under the connect, read and total time-outs. Throws Cancelled when
    // the stop flag ends it, Error for a failure that must not be retried (a 304 or other
    // non-retryable status, a body over the limit), or what a callback failed with (bad_alloc).
    HttpAttempt get();

    struct Handles;

private:
    void configure(const QString& url);
    void release() noexcept;

    QByteArray url_;
    const FetchOptions& options_;
    const StopFlag& stop_;
    const Clock& clock_;
    Handles* handles_ = nullptr;
    // Only when this thread's handles are taken by another client that is still alive.
    std::unique_ptr<Handles> own_handles_;
    curl_slist* header_list_ = nullptr;
};

} // namespace lumivale
