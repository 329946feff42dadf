#include "targets/http_client.h"

#include <algorithm>
#include <exception>
#include <new>
#include <utility>
#include <vector>

#include "app/clock.h"
#include "targets/curl_library.h"
#include "app/error.h"
#include "app/stop_flag.h"
#include "app/thread_own.h"
#include "extract/task_config.h"
#include "targets/content_decoder.h"
#include "targets/fetch_options.h"
#include "targets/curl_transfer.h"

namespace lumivale {

namespace {

constexpr int MAX_REDIRECTS = 30;

const char* const ACCEPT = "text/html,application/json,text/plain,*/*;q=0.8";
// The codings ContentDecoder undoes.
const char* const ACCEPT_ENCODING = "gzip, deflate, br";

bool is_transient_status(int status)
{
    switch (status) {
    case 408:
    case 425:
    case 429:
    case 500:
    case 502:
    case 503:
    case 504:
        return true;
    default:
        return false;
    }
}

bool followed_redirect(int status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

bool all_digits(const QByteArray& text)
{
    if (text.isEmpty())
        return false;
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A digit string as a number, saturating instead of overflowing.
qint64 digits_value(const QByteArray& text)
{
    qint64 value = 0;
    for (char c : text) {
        value = value * 10 + (c - '0');
        if (value > (qint64(1) << 50))
            return qint64(1) << 50;
    }
    return value;
}

QString text_of(const QByteArray& bytes)
{
    const QString utf8 = QString::fromUtf8(bytes);
    return utf8.contains(QChar::ReplacementCharacter) ? QString::fromLatin1(bytes) : utf8;
}

using Outcome = TransferOutcome;

// Bytes to set aside up front for a body of a given Content-Length: a header can claim anything
// up to the limit, so a claim beyond this grows the buffer as data really arrives.
constexpr qint64 RESERVE_CAP = 1 << 20;

// State of one attempt, shared with libcurl's callbacks.
struct Attempt : TransferWatch
{
    qint64 limit = 0;
    int max_mb = 8;

    // The response being received; reset at every status line (one per redirect).
    int status = 0;
    QString reason;
    QString content_type;
    QByteArray content_encoding;
    qint64 content_length = -1;
    bool has_location = false;
    QByteArray retry_after;

    QByteArray body;
    ContentDecoder decoder;
    const ContentDecoder::Sink keep;

    bool transient_status = false;

    Attempt(const StopFlag& s, const Clock& c, double read_timeout, double total_timeout)
        : TransferWatch(s, c, read_timeout, total_timeout),
          keep([this](const char* data, std::size_t size) { return take(data, size); })
    {
    }

    // Appends decoded bytes; false (the attempt ended) past the size limit.
    bool take(const char* data, std::size_t size)
    {
        if (static_cast<qint64>(body.size()) + static_cast<qint64>(size) > limit) {
            end(Outcome::Fatal, QStringLiteral("解压后的响应超过 %1 MB 限制").arg(max_mb));
            return false;
        }
        body.append(data, static_cast<int>(size));
        return true;
    }

    // Decides at the end of a response's header block; false aborts the transfer.
    bool headers_complete()
    {
        if (status >= 100 && status < 200)
            return true;
        if (followed_redirect(status) && has_location) {
            // The next response starts its own wait for a first byte (after any new connection).
            connected = false;
            return true;
        }
        if (status == 304) {
            end(Outcome::Fatal,
                QStringLiteral("服务器返回 304 且没有正文，请移除 If-None-Match / If-Modified-Since 请求头"));
            return false;
        }
        if (is_transient_status(status)) {
            transient_status = true;
            end(Outcome::Transient, QStringLiteral("HTTP %1 %2").arg(QString::number(status), reason));
            return false;
        }
        if (status < 200 || status > 299) {
            end(Outcome::Fatal, QStringLiteral("HTTP %1 %2").arg(QString::number(status), reason));
            return false;
        }
        if (content_length > limit) {
            end(Outcome::Fatal, QStringLiteral("响应超过 %1 MB 限制").arg(max_mb));
            return false;
        }
        QString failure;
        if (!decoder.start(content_encoding, &failure)) {
            end(Outcome::Transient, failure);
            return false;
        }
        body.clear();
        if (content_length > 0 && !decoder.active())
            body.reserve(static_cast<int>(std::min(content_length, RESERVE_CAP)));
        return true;
    }
};

// Every callback is no-throw: an exception must never unwind through libcurl's C frames. What one
// throws ends the attempt and is raised again after the transfer.

size_t on_header(char* data, size_t size, size_t count, void* user) noexcept
{
    Attempt& attempt = *static_cast<Attempt*>(user);
    const size_t length = size * count;
    try {
        attempt.last_activity = attempt.clock.now();
        attempt.connected = true;
        QByteArray line(data, static_cast<int>(length));
        while (line.endsWith('\n') || line.endsWith('\r'))
            line.chop(1);
        if (line.startsWith("HTTP/")) {
            attempt.status = 0;
            attempt.reason.clear();
            attempt.content_type.clear();
            attempt.content_encoding.clear();
            attempt.content_length = -1;
            attempt.has_location = false;
            attempt.retry_after.clear();
            const int first = line.indexOf(' ');
            if (first > 0) {
                const int second = line.indexOf(' ', first + 1);
                const QByteArray code = line.mid(first + 1, second < 0 ? -1 : second - first - 1);
                attempt.status = all_digits(code) ? code.toInt() : 0;
                if (second > 0)
                    attempt.reason = text_of(line.mid(second + 1).trimmed());
            }
            return length;
        }
        if (line.isEmpty())
            return attempt.headers_complete() ? length : 0;
        const int colon = line.indexOf(':');
        if (colon <= 0)
            return length;
        const QByteArray name = line.left(colon).trimmed().toLower();
        const QByteArray value = line.mid(colon + 1).trimmed();
        if (name == "content-type") {
            attempt.content_type = text_of(value);
        } else if (name == "content-encoding") {
            // Several header lines list their codings in order, as one comma-separated line would.
            if (!attempt.content_encoding.isEmpty())
                attempt.content_encoding += ',';
            attempt.content_encoding += value;
        } else if (name == "content-length") {
            if (all_digits(value))
                attempt.content_length = digits_value(value);
        } else if (name == "location") {
            attempt.has_location = !value.isEmpty();
        } else if (name == "retry-after") {
            attempt.retry_after = value;
        }
        return length;
    } catch (...) {
        attempt.fail(std::current_exception());
        return 0;
    }
}

// The body as it comes off the wire (transfer coding undone, content coding not yet).
size_t on_body(char* data, size_t size, size_t count, void* user) noexcept
{
    Attempt& attempt = *static_cast<Attempt*>(user);
    const size_t length = size * count;
    try {
        const double now = attempt.clock.now();
        attempt.last_activity = now;
        if (attempt.stop.is_set()) {
            attempt.end(Outcome::Cancelled, QString());
            return 0;
        }
        if (now - attempt.start > attempt.total_timeout) {
            attempt.end(Outcome::Transient, QStringLiteral("请求总时长超过限制"));
            return 0;
        }
        if (!attempt.decoder.active())
            return attempt.take(data, length) ? length : 0;
        QString failure;
        if (attempt.decoder.feed(data, length, attempt.keep, &failure))
            return length;
        if (!failure.isEmpty())
            attempt.end(Outcome::Transient, failure);
        return 0;
    } catch (...) {
        attempt.fail(std::current_exception());
        return 0;
    }
}

bool valid_header_name(const QString& name)
{
    if (name.isEmpty())
        return false;
    for (const QChar c : name) {
        const ushort u = c.unicode();
        if (u <= 32 || u >= 127 || u == ':' || u == '(' || u == ')' || u == '<' || u == '>' || u == '@' || u == ',' ||
            u == ';' || u == '\\' || u == '"' || u == '/' || u == '[' || u == ']' || u == '?' || u == '=' || u == '{' ||
            u == '}')
            return false;
    }
    return true;
}

// Default headers, then the `headers` option on top (same name, any letter case: replaced in place).
curl_slist* request_headers(const CurlLibrary& curl, const FetchOptions& options)
{
    // A task file can carry any text here; a line break would add header lines of its own, and a
    // NUL would cut the line short (libcurl takes C strings).
    if (breaks_header_line(options.user_agent))
        throw Error(BAD_USER_AGENT);
    std::vector<std::pair<QString, QString>> headers = {
        {QStringLiteral("User-Agent"), options.user_agent},
        {QStringLiteral("Accept"), QString::fromLatin1(ACCEPT)},
        {QStringLiteral("Cache-Control"), QStringLiteral("no-cache")},
        {QStringLiteral("Pragma"), QStringLiteral("no-cache")},
        {QStringLiteral("Accept-Encoding"), QString::fromLatin1(ACCEPT_ENCODING)},
    };
    for (const auto& extra : options.headers) {
        // A line break would let a header value smuggle further headers or a second request.
        if (!valid_header_name(extra.first) || breaks_header_line(extra.second))
            throw Error(QStringLiteral("请求头“%1”无效：名称或值含有不允许的字符").arg(extra.first));
        auto same = std::find_if(headers.begin(), headers.end(), [&](const auto& header) {
            return header.first.compare(extra.first, Qt::CaseInsensitive) == 0;
        });
        if (same != headers.end())
            same->second = extra.second;
        else
            headers.push_back(extra);
    }
    CurlList list(curl);
    for (const auto& header : headers) {
        // "Name;" is libcurl's way to send a header with an empty value.
        QByteArray line = header.first.toUtf8();
        if (header.second.isEmpty())
            line += ';';
        else
            line += ": " + header.second.toUtf8();
        list.append(line);
    }
    return list.release();
}

// What the ended transfer amounts to: a response, a failure worth retrying, or a thrown stop or
// final failure.
HttpAttempt attempt_result(const CurlLibrary& curl, CURL* easy, Attempt& attempt, CURLcode code)
{
    if (attempt.unexpected)
        std::rethrow_exception(attempt.unexpected);
    HttpAttempt result;
    char* effective = nullptr;
    if (curl.easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective)
        result.final_url = QString::fromUtf8(effective);
    switch (attempt.outcome) {
    case Outcome::Cancelled:
        throw Cancelled();
    case Outcome::Fatal:
        throw Error(attempt.message);
    case Outcome::Transient:
        result.failure = attempt.message;
        if (attempt.transient_status) {
            result.transient_status = true;
            result.retry_after = all_digits(attempt.retry_after) ? digits_value(attempt.retry_after) : 0;
            result.failure += QStringLiteral("（%1）").arg(result.final_url);
        }
        return result;
    case Outcome::Running:
    case Outcome::Unexpected:
        break;
    }
    if (code != CURLE_OK) {
        result.failure = curl_failure(curl, easy, code, MAX_REDIRECTS);
        return result;
    }
    if (attempt.status < 200 || attempt.status > 299) {
        // libcurl finished without a final response we could judge (e.g. no status line).
        result.failure = QStringLiteral("服务器响应格式错误：没有有效的状态行");
        return result;
    }
    // The framing can look complete (a matching Content-Length, or the server closing) while the
    // compressed stream inside stops early: that is a cut body, not a value.
    if (!attempt.decoder.finish(&result.failure))
        return result;
    result.ok = true;
    result.status = attempt.status;
    result.content_type = attempt.content_type;
    result.body = std::move(attempt.body);
    return result;
}

// The handles of one thread (or of a client that found its thread's taken).
HttpClient::Handles& thread_handles();

} // namespace

struct HttpClient::Handles : CurlHandles
{
    bool busy = false;

    // Back to libcurl's defaults with no cookies, keeping the connection and DNS caches.
    void reset() noexcept
    {
        // The cookie file list goes first: libcurl's reset forgets it without freeing it.
        curl.easy_setopt(easy, CURLOPT_COOKIEFILE, static_cast<const char*>(nullptr));
        curl.easy_reset(easy);
        curl.easy_setopt(easy, CURLOPT_COOKIELIST, "ALL");
    }
};

namespace {

HttpClient::Handles& thread_handles()
{
    // Ends with its thread; the library stays loaded for the whole process.
    auto& handles = thread_own<std::unique_ptr<HttpClient::Handles>>();
    if (!handles)
        handles = std::make_unique<HttpClient::Handles>();
    return *handles;
}

} // namespace

HttpClient::HttpClient(const QString& url, const FetchOptions& options, const StopFlag& stop, const Clock& clock)
    : url_(url.toUtf8()), options_(options), stop_(stop), clock_(clock)
{
    Handles& shared = thread_handles();
    if (shared.busy) {
        own_handles_ = std::make_unique<Handles>();
        handles_ = own_handles_.get();
    } else {
        handles_ = &shared;
    }
    header_list_ = request_headers(handles_->curl, options);
    // Nothing of an earlier fetch on this thread (options, headers, cookies) carries over.
    handles_->reset();
    handles_->busy = true;
    try {
        configure(url);
    } catch (...) {
        release();
        throw;
    }
}

void HttpClient::configure(const QString& url)
{
    const CurlLibrary& curl = handles_->curl;
    CURL* easy = handles_->easy;
    const FetchOptions& options = options_;
    curl.easy_setopt(easy, CURLOPT_URL, url_.constData());
    set_request_basics(curl, easy, "http,https", "http,https", MAX_REDIRECTS, std::min(options.timeout, 10),
                       handles_->error);
    curl.easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl.easy_setopt(easy, CURLOPT_HTTPHEADER, header_list_);
    // The bodies are decoded here, where a stream cut short is noticed; the offer is in the list.
    curl.easy_setopt(easy, CURLOPT_HTTP_CONTENT_DECODING, 0L);
    // Cookies live for this fetch only: shared by its attempts and redirects.
    curl.easy_setopt(easy, CURLOPT_COOKIEFILE, "");
    curl.easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    set_proxy(curl, easy, options.proxy, options.use_system_proxy, url);
    curl.easy_setopt(easy, CURLOPT_HEADERFUNCTION, on_header);
    curl.easy_setopt(easy, CURLOPT_WRITEFUNCTION, on_body);
}

HttpClient::~HttpClient()
{
    release();
}

void HttpClient::release() noexcept
{
    // The fetch's cookies and its header list go now, not at the thread's next fetch.
    handles_->reset();
    handles_->busy = false;
    handles_->curl.slist_free_all(header_list_);
    header_list_ = nullptr;
}

HttpAttempt HttpClient::get()
{
    const CurlLibrary& curl = handles_->curl;
    Attempt attempt(stop_, clock_, std::min(options_.timeout, 5), options_.timeout);
    attempt.max_mb = options_.max_mb;
    attempt.limit = options_.max_bytes();
    CURL* easy = handles_->easy;
    curl.easy_setopt(easy, CURLOPT_HEADERDATA, &attempt);
    curl.easy_setopt(easy, CURLOPT_WRITEDATA, &attempt);
    attempt.idle_after_first_byte = true;
    watch_transfer(curl, easy, attempt);
    handles_->error[0] = '\0';

    const CURLcode code = run_transfer(curl, handles_->multi, easy, attempt);
    return attempt_result(curl, easy, attempt, code);
}

} // namespace lumivale
