#include "targets/http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

#include "app/clock.h"
#include "app/error.h"
#include "app/stop_flag.h"
#include "extract/task_config.h"
#include "targets/fetch_options.h"
#include "targets/system_proxy.h"

namespace lumivale {

namespace {

constexpr int MAX_REDIRECTS = 30;
constexpr long POLL_MS = 50;

const char* const ACCEPT = "text/html,application/json,text/plain,*/*;q=0.8";

void global_init()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_ALL); });
}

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

enum class Outcome { Running, Cancelled, Fatal, Transient };

// State of one attempt, shared with libcurl's callbacks.
struct Attempt
{
    const StopFlag& stop;
    const Clock& clock;
    double start = 0;
    double read_timeout = 5;
    double total_timeout = 15;
    qint64 limit = 0;
    int max_mb = 8;

    // The response being received; reset at every status line (one per redirect).
    int status = 0;
    QString reason;
    QString content_type;
    qint64 content_length = -1;
    bool has_location = false;
    QByteArray retry_after;

    bool connected = false;
    double last_activity = 0;
    curl_off_t received = 0;
    QByteArray body;

    Outcome outcome = Outcome::Running;
    QString message;
    bool transient_status = false;

    Attempt(const StopFlag& s, const Clock& c) : stop(s), clock(c) {}

    void end(Outcome kind, QString why)
    {
        if (outcome == Outcome::Running) {
            outcome = kind;
            message = std::move(why);
        }
    }

    // Decides at the end of a response's header block; false aborts the transfer.
    bool headers_complete()
    {
        if (status >= 100 && status < 200)
            return true;
        if (followed_redirect(status) && has_location) {
            // The next request may open a new connection; its connect time-out applies until then.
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
            end(Outcome::Transient, QStringLiteral("HTTP %1 %2").arg(status).arg(reason));
            return false;
        }
        if (status < 200 || status > 299) {
            end(Outcome::Fatal, QStringLiteral("HTTP %1 %2").arg(status).arg(reason));
            return false;
        }
        if (content_length > limit) {
            end(Outcome::Fatal, QStringLiteral("响应超过 %1 MB 限制").arg(max_mb));
            return false;
        }
        body.clear();
        if (content_length > 0)
            body.reserve(static_cast<int>(content_length));
        return true;
    }
};

size_t on_header(char* data, size_t size, size_t count, void* user)
{
    Attempt& attempt = *static_cast<Attempt*>(user);
    const size_t length = size * count;
    attempt.last_activity = attempt.clock.now();
    attempt.connected = true;
    QByteArray line(data, static_cast<int>(length));
    while (line.endsWith('\n') || line.endsWith('\r'))
        line.chop(1);
    if (line.startsWith("HTTP/")) {
        attempt.status = 0;
        attempt.reason.clear();
        attempt.content_type.clear();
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
    } else if (name == "content-length") {
        if (all_digits(value))
            attempt.content_length = digits_value(value);
    } else if (name == "location") {
        attempt.has_location = !value.isEmpty();
    } else if (name == "retry-after") {
        attempt.retry_after = value;
    }
    return length;
}

size_t on_body(char* data, size_t size, size_t count, void* user)
{
    Attempt& attempt = *static_cast<Attempt*>(user);
    const size_t length = size * count;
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
    if (static_cast<qint64>(attempt.body.size()) + static_cast<qint64>(length) > attempt.limit) {
        attempt.end(Outcome::Fatal, QStringLiteral("解压后的响应超过 %1 MB 限制").arg(attempt.max_mb));
        return 0;
    }
    attempt.body.append(data, static_cast<int>(length));
    return length;
}

// Raw bytes (compressed or not) count as activity even when the decoder has nothing to hand on yet.
int on_progress(void* user, curl_off_t, curl_off_t now_received, curl_off_t, curl_off_t)
{
    Attempt& attempt = *static_cast<Attempt*>(user);
    if (now_received != attempt.received) {
        attempt.received = now_received;
        attempt.last_activity = attempt.clock.now();
    }
    return 0;
}

// Called once a connection (through any proxy, after TLS) is ready and before the request goes out.
int on_connected(void* user, char*, char*, int, int)
{
    Attempt& attempt = *static_cast<Attempt*>(user);
    attempt.connected = true;
    attempt.last_activity = attempt.clock.now();
    return CURL_PREREQFUNC_OK;
}

QString curl_failure(CURLcode code, const char* detail)
{
    QString what;
    switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
        what = QStringLiteral("无法解析域名");
        break;
    case CURLE_COULDNT_RESOLVE_PROXY:
        what = QStringLiteral("无法解析代理服务器");
        break;
    case CURLE_COULDNT_CONNECT:
        what = QStringLiteral("无法连接服务器");
        break;
    case CURLE_OPERATION_TIMEDOUT:
        what = QStringLiteral("连接超时");
        break;
    case CURLE_PEER_FAILED_VERIFICATION:
        what = QStringLiteral("服务器证书验证失败");
        break;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
        what = QStringLiteral("TLS 连接失败");
        break;
    case CURLE_TOO_MANY_REDIRECTS:
        what = QStringLiteral("重定向次数超过 %1 次").arg(MAX_REDIRECTS);
        break;
    case CURLE_GOT_NOTHING:
        what = QStringLiteral("服务器没有返回任何数据");
        break;
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
        what = QStringLiteral("连接中断");
        break;
    case CURLE_PARTIAL_FILE:
        what = QStringLiteral("响应不完整");
        break;
    case CURLE_BAD_CONTENT_ENCODING:
        what = QStringLiteral("解压响应失败");
        break;
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_UNSUPPORTED_PROTOCOL:
        what = QStringLiteral("服务器响应格式错误");
        break;
    default:
        what = QStringLiteral("网络请求失败");
        break;
    }
    const QString reason =
        detail && *detail ? QString::fromUtf8(detail).trimmed() : QString::fromUtf8(curl_easy_strerror(code));
    return what + QStringLiteral("：") + reason;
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
curl_slist* request_headers(const FetchOptions& options, const QByteArray& accept_encoding)
{
    // A task file can carry any text here; a line break would add header lines of its own, and a
    // NUL would cut the line short (curl takes C strings).
    if (breaks_header_line(options.user_agent))
        throw Error(BAD_USER_AGENT);
    std::vector<std::pair<QString, QString>> headers = {
        {QStringLiteral("User-Agent"), options.user_agent},
        {QStringLiteral("Accept"), QString::fromLatin1(ACCEPT)},
        {QStringLiteral("Cache-Control"), QStringLiteral("no-cache")},
        {QStringLiteral("Pragma"), QStringLiteral("no-cache")},
        {QStringLiteral("Accept-Encoding"), QString::fromLatin1(accept_encoding)},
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
    curl_slist* list = nullptr;
    for (const auto& header : headers) {
        // "Name;" is libcurl's way to send a header with an empty value.
        QByteArray line = header.first.toUtf8();
        if (header.second.isEmpty())
            line += ';';
        else
            line += ": " + header.second.toUtf8();
        curl_slist* grown = curl_slist_append(list, line.constData());
        if (!grown) {
            curl_slist_free_all(list);
            throw std::bad_alloc();
        }
        list = grown;
    }
    return list;
}

QByteArray offered_encodings()
{
    const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
    QByteArray offer = "gzip, deflate";
    if (info && (info->features & CURL_VERSION_BROTLI))
        offer += ", br";
    return offer;
}

// Drives one transfer with the multi interface until it ends: libcurl's own low-speed check misses
// a stall after a burst, so the read time-out, the total time and the stop flag are enforced here.
CURLcode run_transfer(CURLM* multi, CURL* easy, Attempt& attempt, const StopFlag& stop, const Clock& clock)
{
    CURLcode code = CURLE_OK;
    curl_multi_add_handle(multi, easy);
    bool finished = false;
    while (!finished) {
        int running = 0;
        const CURLMcode multi_code = curl_multi_perform(multi, &running);
        if (multi_code != CURLM_OK) {
            attempt.end(Outcome::Transient, QString::fromUtf8(curl_multi_strerror(multi_code)));
            break;
        }
        int queued = 0;
        while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
            if (message->msg == CURLMSG_DONE && message->easy_handle == easy) {
                code = message->data.result;
                finished = true;
            }
        }
        if (finished || attempt.outcome != Outcome::Running)
            break;
        const double now = clock.now();
        if (stop.is_set()) {
            attempt.end(Outcome::Cancelled, QString());
            break;
        }
        if (attempt.connected && now - attempt.last_activity > attempt.read_timeout) {
            attempt.end(Outcome::Transient,
                        QStringLiteral("读取超时：%1 秒内没有收到服务器的数据").arg(attempt.read_timeout));
            break;
        }
        // The total limit is judged when data arrives (header lines included); a silent server is
        // the read time-out's case, so a stall always reads as one.
        if (attempt.last_activity - attempt.start > attempt.total_timeout) {
            attempt.end(Outcome::Transient, QStringLiteral("请求总时长超过限制"));
            break;
        }
        curl_multi_poll(multi, nullptr, 0, POLL_MS, nullptr);
    }
    curl_multi_remove_handle(multi, easy);
    return code;
}

// What the ended transfer amounts to: a response, a failure worth retrying, or a thrown stop or
// final failure.
HttpAttempt attempt_result(CURL* easy, Attempt& attempt, CURLcode code, const char* error)
{
    HttpAttempt result;
    char* effective = nullptr;
    if (curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective)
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
        break;
    }
    if (code != CURLE_OK) {
        result.failure = curl_failure(code, error);
        return result;
    }
    if (attempt.status < 200 || attempt.status > 299) {
        // libcurl finished without a final response we could judge (e.g. no status line).
        result.failure = QStringLiteral("服务器响应格式错误：没有有效的状态行");
        return result;
    }
    result.ok = true;
    result.status = attempt.status;
    result.content_type = attempt.content_type;
    result.body = std::move(attempt.body);
    return result;
}

} // namespace

struct HttpClient::Handles
{
    CURLM* multi = nullptr;
    CURL* easy = nullptr;
    curl_slist* headers = nullptr;
    char error[CURL_ERROR_SIZE] = {};

    Handles() = default;
    Handles(const Handles&) = delete;
    Handles& operator=(const Handles&) = delete;
    ~Handles()
    {
        if (easy)
            curl_easy_cleanup(easy);
        if (multi)
            curl_multi_cleanup(multi);
        curl_slist_free_all(headers);
    }
};

HttpClient::HttpClient(const QString& url, const FetchOptions& options, const StopFlag& stop, const Clock& clock)
    : url_(url.toUtf8()), options_(options), stop_(stop), clock_(clock), handles_(std::make_unique<Handles>())
{
    global_init();
    handles_->multi = curl_multi_init();
    handles_->easy = curl_easy_init();
    if (!handles_->multi || !handles_->easy)
        throw Error(QStringLiteral("无法初始化网络请求"));
    const QByteArray encodings = offered_encodings();
    handles_->headers = request_headers(options, encodings);
    CURL* easy = handles_->easy;
    curl_easy_setopt(easy, CURLOPT_URL, url_.constData());
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, handles_->headers);
    // Decoding needs this on; the header itself comes from the list above.
    curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, encodings.constData());
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(easy, CURLOPT_MAXREDIRS, static_cast<long>(MAX_REDIRECTS));
#if LIBCURL_VERSION_NUM >= 0x075500
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
#else
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS, static_cast<long>(CURLPROTO_HTTP | CURLPROTO_HTTPS));
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS, static_cast<long>(CURLPROTO_HTTP | CURLPROTO_HTTPS));
#endif
    // Cookies live in this handle only: shared by the attempts and redirects of this fetch.
    curl_easy_setopt(easy, CURLOPT_COOKIEFILE, "");
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(std::min(options.timeout, 10) * 1000));
    curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, handles_->error);
    if (!options.proxy.isEmpty()) {
        proxy_ = options.proxy.toUtf8();
        curl_easy_setopt(easy, CURLOPT_PROXY, proxy_.constData());
        // The explicit proxy serves every address, whatever no_proxy says.
        curl_easy_setopt(easy, CURLOPT_NOPROXY, "");
    } else if (options.use_system_proxy) {
        proxy_ = system_proxy_for(url).toUtf8();
        if (!proxy_.isEmpty())
            curl_easy_setopt(easy, CURLOPT_PROXY, proxy_.constData());
    } else {
        curl_easy_setopt(easy, CURLOPT_PROXY, "");
    }
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(easy, CURLOPT_PREREQFUNCTION, on_connected);
}

HttpClient::~HttpClient() = default;

HttpAttempt HttpClient::get()
{
    Attempt attempt(stop_, clock_);
    attempt.start = clock_.now();
    attempt.last_activity = attempt.start;
    attempt.read_timeout = std::min(options_.timeout, 5);
    attempt.total_timeout = options_.timeout;
    attempt.max_mb = options_.max_mb;
    attempt.limit = options_.max_bytes();
    CURL* easy = handles_->easy;
    curl_easy_setopt(easy, CURLOPT_URL, url_.constData());
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &attempt);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &attempt);
    curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &attempt);
    curl_easy_setopt(easy, CURLOPT_PREREQDATA, &attempt);
    handles_->error[0] = '\0';

    const CURLcode code = run_transfer(handles_->multi, easy, attempt, stop_, clock_);
    return attempt_result(easy, attempt, code, handles_->error);
}

} // namespace lumivale
