#include "targets/curl_transfer.h"

#include <new>
#include <utility>

#include "app/clock.h"
#include "app/error.h"
#include "app/stop_flag.h"
#include "targets/socket_errors.h"
#include "targets/system_proxy.h"

namespace lumivale {

namespace {

constexpr long POLL_MS = 50;

// Every callback is no-throw: an exception must never unwind through libcurl's C frames.

// Raw bytes count as activity even when no other callback sees them (a redirect's body, an upload).
int on_progress(void* user, curl_off_t, curl_off_t now_received, curl_off_t, curl_off_t now_sent) noexcept
{
    TransferWatch& watch = *static_cast<TransferWatch*>(user);
    try {
        if (now_received != watch.received || now_sent != watch.sent) {
            watch.received = now_received;
            watch.sent = now_sent;
            watch.last_activity = watch.clock.now();
        }
        return 0;
    } catch (...) {
        watch.fail(std::current_exception());
        return 1;
    }
}

// Called once a connection (through any proxy, after TLS) is ready and before the request goes out.
int on_connected(void* user, char*, char*, int, int) noexcept
{
    TransferWatch& watch = *static_cast<TransferWatch*>(user);
    try {
        if (!watch.idle_after_first_byte) {
            watch.connected = true;
            watch.last_activity = watch.clock.now();
        }
        return CURL_PREREQFUNC_OK;
    } catch (...) {
        watch.fail(std::current_exception());
        return CURL_PREREQFUNC_ABORT;
    }
}

// The user's words for libcurl's common results: what happened, then what to do. libcurl's own
// text is English; its number follows every message instead, for whoever helps the user.
struct CurlText
{
    CURLcode code;
    const char* text;
};
const CurlText CURL_TEXTS[] = {
    {CURLE_UNSUPPORTED_PROTOCOL, "不支持的网址协议：只能访问 http:// 或 https:// 网址"},
    {CURLE_URL_MALFORMAT, "网址格式无效：请检查网址中是否有空格或不允许的字符"},
    {CURLE_COULDNT_RESOLVE_PROXY, "找不到代理服务器地址：请检查高级设置中的代理"},
    {CURLE_COULDNT_RESOLVE_HOST, "找不到服务器地址：请检查网址拼写和网络连接"},
    {CURLE_COULDNT_CONNECT, "无法连接服务器：请确认网址和端口正确、网站可以访问"},
    {CURLE_WEIRD_SERVER_REPLY, "服务器响应格式错误：返回的不是有效的 HTTP 响应"},
    {CURLE_PARTIAL_FILE, "响应不完整：连接在数据传完之前结束，请稍后重试"},
    {CURLE_WRITE_ERROR, "无法保存收到的数据"},
    {CURLE_READ_ERROR, "无法读取要发送的数据"},
    {CURLE_OUT_OF_MEMORY, "内存不足，无法完成请求"},
    {CURLE_OPERATION_TIMEDOUT, "连接超时：请检查网络，或在高级设置中调大请求超时"},
    {CURLE_SSL_CONNECT_ERROR, "TLS 连接失败：无法与服务器建立加密连接"},
    {CURLE_TOO_MANY_REDIRECTS, "重定向次数超过 %1 次：网址可能在循环跳转，请在浏览器中确认"},
    {CURLE_GOT_NOTHING, "服务器没有返回任何数据：连接被服务器关闭，请稍后重试"},
    {CURLE_SEND_ERROR, "连接中断：发送数据时连接被关闭或重置，请稍后重试"},
    {CURLE_RECV_ERROR, "连接中断：接收数据时连接被关闭或重置，请稍后重试"},
    {CURLE_SSL_CERTPROBLEM, "TLS 连接失败：本机的客户端证书有问题"},
    {CURLE_SSL_CIPHER, "TLS 连接失败：服务器不支持所需的加密方式"},
    {CURLE_PEER_FAILED_VERIFICATION, "服务器证书验证失败：证书可能已过期、不受信任或与网址不符"},
    {CURLE_BAD_CONTENT_ENCODING, "解压响应失败：服务器返回的压缩数据无法解开"},
    {CURLE_USE_SSL_FAILED, "服务器不支持加密连接（STARTTLS）"},
    {CURLE_LOGIN_DENIED, "登录被拒绝，请检查用户名和密码（授权码）：服务器不接受这组账号"},
    {CURLE_SSL_CACERT_BADFILE, "TLS 连接失败：找不到用来验证证书的根证书"},
    {CURLE_SSL_SHUTDOWN_FAILED, "TLS 连接失败：加密连接没有正常关闭"},
    {CURLE_AGAIN, "连接暂时不可用，请稍后重试"},
#if LIBCURL_VERSION_NUM >= 0x074a00
    {CURLE_HTTP2, "服务器的 HTTP/2 响应有误"},
#endif
#if LIBCURL_VERSION_NUM >= 0x074b00
    {CURLE_PROXY, "代理服务器拒绝或无法转发请求：请检查高级设置中的代理"},
#endif
};

// An easy handle's membership of a multi handle for one transfer: added on construction, removed
// on every way out (a removal mid-transfer closes that connection instead of reusing it).
class MultiMembership final
{
public:
    MultiMembership(const CurlLibrary& curl, CURLM* multi, CURL* easy)
        : curl_(curl), multi_(multi), easy_(easy), code_(curl.multi_add_handle(multi, easy))
    {
    }
    ~MultiMembership()
    {
        if (code_ == CURLM_OK)
            curl_.multi_remove_handle(multi_, easy_);
    }
    MultiMembership(const MultiMembership&) = delete;
    MultiMembership& operator=(const MultiMembership&) = delete;
    CURLMcode code() const noexcept { return code_; }

private:
    const CurlLibrary& curl_;
    CURLM* multi_;
    CURL* easy_;
    CURLMcode code_;
};

} // namespace

TransferWatch::TransferWatch(const StopFlag& stop_flag, const Clock& watch_clock, double read, double total)
    : stop(stop_flag), clock(watch_clock), read_timeout(read), total_timeout(total)
{
    start = clock.now();
    last_activity = start;
}

void TransferWatch::end(TransferOutcome kind, QString why)
{
    if (outcome == TransferOutcome::Running) {
        outcome = kind;
        message = std::move(why);
    }
}

void TransferWatch::fail(std::exception_ptr failure) noexcept
{
    if (!unexpected)
        unexpected = std::move(failure);
    outcome = TransferOutcome::Unexpected;
}

void watch_transfer(const CurlLibrary& curl, CURL* easy, TransferWatch& watch)
{
    curl.easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl.easy_setopt(easy, CURLOPT_XFERINFODATA, &watch);
    curl.easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
    curl.easy_setopt(easy, CURLOPT_PREREQFUNCTION, on_connected);
    curl.easy_setopt(easy, CURLOPT_PREREQDATA, &watch);
}

CURLcode run_transfer(const CurlLibrary& curl, CURLM* multi, CURL* easy, TransferWatch& watch)
{
    CURLcode code = CURLE_OK;
    const MultiMembership member(curl, multi, easy);
    if (member.code() != CURLM_OK) {
        watch.end(TransferOutcome::Transient, QStringLiteral("网络请求失败（curl 多路 %1）").arg(member.code()));
        return code;
    }
    bool finished = false;
    while (!finished) {
        int running = 0;
        const CURLMcode multi_code = curl.multi_perform(multi, &running);
        if (multi_code != CURLM_OK) {
            watch.end(TransferOutcome::Transient, QStringLiteral("网络请求失败（curl 多路 %1）").arg(multi_code));
            break;
        }
        int queued = 0;
        while (CURLMsg* message = curl.multi_info_read(multi, &queued)) {
            if (message->msg == CURLMSG_DONE && message->easy_handle == easy) {
                code = message->data.result;
                finished = true;
            }
        }
        if (finished || watch.outcome != TransferOutcome::Running)
            break;
        const double now = watch.clock.now();
        if (watch.stop.is_set()) {
            watch.end(TransferOutcome::Cancelled, QString());
            break;
        }
        if (watch.connected && now - watch.last_activity > watch.read_timeout) {
            watch.end(TransferOutcome::Transient,
                      QStringLiteral("读取超时：%1 秒内没有收到服务器的数据").arg(watch.read_timeout));
            break;
        }
        if (!watch.connected && watch.idle_after_first_byte && now - watch.start > watch.total_timeout) {
            watch.end(TransferOutcome::Transient,
                      QStringLiteral("请求总时长超过限制：%1 秒内服务器没有开始返回数据").arg(watch.total_timeout));
            break;
        }
        // Otherwise the total limit is judged when data moves; a silent server is the read
        // time-out's case, so a stall always reads as one.
        if (watch.last_activity - watch.start > watch.total_timeout) {
            watch.end(TransferOutcome::Transient, QStringLiteral("请求总时长超过限制"));
            break;
        }
        curl.multi_poll(multi, nullptr, 0, POLL_MS, nullptr);
    }
    return code;
}

QString curl_failure(const CurlLibrary& curl, CURL* easy, CURLcode code, int max_redirects)
{
    QString what;
    for (const CurlText& entry : CURL_TEXTS) {
        if (entry.code == code)
            what = QString::fromUtf8(entry.text);
    }
    if (code == CURLE_COULDNT_CONNECT) {
        long os_error = 0;
        if (easy && curl.easy_getinfo(easy, CURLINFO_OS_ERRNO, &os_error) != CURLE_OK)
            os_error = 0;
        switch (socket_failure(os_error)) {
        case SocketFailure::Refused:
            what = QStringLiteral("无法连接服务器：连接被拒绝，请确认网址和端口正确、网站正在运行");
            break;
        case SocketFailure::TimedOut:
            what = QStringLiteral("无法连接服务器：连接超时，请检查网络或稍后重试");
            break;
        case SocketFailure::Unreachable:
            what = QStringLiteral("无法连接服务器：网络不可达，请检查网络连接和代理设置");
            break;
        case SocketFailure::Other:
            break;
        }
    } else if (code == CURLE_TOO_MANY_REDIRECTS) {
        what = what.arg(max_redirects);
    }
    if (what.isEmpty())
        what = QStringLiteral("网络请求失败");
    return what + QStringLiteral("（curl %1）").arg(static_cast<int>(code));
}

void set_request_basics(const CurlLibrary& curl, CURL* easy, const char* protocols, const char* redirect_protocols,
                        int max_redirects, int connect_timeout_seconds, char* error_buffer)
{
    curl.easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
#if LIBCURL_VERSION_NUM >= 0x075500
    curl.easy_setopt(easy, CURLOPT_PROTOCOLS_STR, protocols);
    curl.easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, redirect_protocols);
#else
    const auto mask = [](const char* list) {
        const QByteArray names = QByteArray(list);
        long bits = 0;
        for (const QByteArray& name : names.split(',')) {
            if (name == "http")
                bits |= CURLPROTO_HTTP;
            else if (name == "https")
                bits |= CURLPROTO_HTTPS;
            else if (name == "smtp")
                bits |= CURLPROTO_SMTP;
            else if (name == "smtps")
                bits |= CURLPROTO_SMTPS;
        }
        return bits;
    };
    curl.easy_setopt(easy, CURLOPT_PROTOCOLS, mask(protocols));
    curl.easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS, mask(redirect_protocols));
#endif
    curl.easy_setopt(easy, CURLOPT_FOLLOWLOCATION, max_redirects > 0 ? 1L : 0L);
    curl.easy_setopt(easy, CURLOPT_MAXREDIRS, static_cast<long>(max_redirects));
    curl.easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl.easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    curl.easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connect_timeout_seconds) * 1000L);
    curl.easy_setopt(easy, CURLOPT_ERRORBUFFER, error_buffer);
    error_buffer[0] = '\0';
}

void set_proxy(const CurlLibrary& curl, CURL* easy, const QString& proxy, bool use_system_proxy, const QString& url)
{
    if (!proxy.isEmpty()) {
        const QByteArray address = proxy.toUtf8();
        curl.easy_setopt(easy, CURLOPT_PROXY, address.constData());
        // The explicit proxy serves every address, whatever no_proxy says.
        curl.easy_setopt(easy, CURLOPT_NOPROXY, "");
    } else if (use_system_proxy) {
        const QByteArray address = system_proxy_for(url).toUtf8();
        if (!address.isEmpty())
            curl.easy_setopt(easy, CURLOPT_PROXY, address.constData());
    } else {
        curl.easy_setopt(easy, CURLOPT_PROXY, "");
    }
}

void CurlList::append(const QByteArray& line)
{
    curl_slist* grown = curl_.slist_append(list_, line.constData());
    if (!grown)
        throw std::bad_alloc();
    list_ = grown;
}

curl_slist* CurlList::release() noexcept
{
    return std::exchange(list_, nullptr);
}

CurlHandles::CurlHandles() : curl(curl_library())
{
    multi = curl.multi_init();
    easy = curl.easy_init();
    if (!multi || !easy) {
        release();
        throw Error(QStringLiteral("无法初始化网络请求"));
    }
}

CurlHandles::~CurlHandles()
{
    release();
}

void CurlHandles::release() noexcept
{
    if (easy)
        curl.easy_cleanup(easy);
    if (multi)
        curl.multi_cleanup(multi);
    easy = nullptr;
    multi = nullptr;
}

} // namespace lumivale
