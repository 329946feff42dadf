#pragma once

#include <exception>

#include <curl/curl.h>

#include <QByteArray>
#include <QString>

#include "targets/curl_library.h"

namespace lumivale {

class Clock;
class StopFlag;

// How a transfer stands: still running, or why it was ended before libcurl finished it.
enum class TransferOutcome { Running, Cancelled, Fatal, Transient, Unexpected };

// What one libcurl transfer shares between its drive loop and its callbacks: the time-outs, the
// stop flag, the last activity and the first reason the transfer was ended. Lives on the caller's
// stack for the transfer; `stop` and `clock` must outlive it.
struct TransferWatch
{
    TransferWatch(const StopFlag& stop, const Clock& clock, double read_timeout, double total_timeout);
    TransferWatch(const TransferWatch&) = delete;
    TransferWatch& operator=(const TransferWatch&) = delete;

    const StopFlag& stop;
    const Clock& clock;
    double start = 0;
    double read_timeout = 5;
    double total_timeout = 15;
    // Set once a connection is ready (or data arrives); the read time-out runs from then on.
    bool connected = false;
    // A server may think for a long time before its first byte: with this set the read time-out
    // runs only from the first received byte, and the wait before it is bounded by the total time.
    bool idle_after_first_byte = false;
    double last_activity = 0;
    curl_off_t received = 0;
    curl_off_t sent = 0;

    TransferOutcome outcome = TransferOutcome::Running;
    QString message;
    // What a callback threw; raised again once libcurl's frames are left.
    std::exception_ptr unexpected;

    // Ends the transfer for `kind` unless it has already ended.
    void end(TransferOutcome kind, QString why);
    // A callback failed with an exception: the transfer is aborted and the exception raised later.
    void fail(std::exception_ptr failure) noexcept;
};

// Installs the progress and connection callbacks that keep `watch` informed. Bytes moved either
// way count as activity.
void watch_transfer(const CurlLibrary& curl, CURL* easy, TransferWatch& watch);

// Drives one transfer with the multi interface until it ends: libcurl's own low-speed check misses
// a stall after a burst, so the read time-out, the total time and the stop flag are enforced here.
// Returns libcurl's result; an early end is recorded in `watch` (never thrown).
CURLcode run_transfer(const CurlLibrary& curl, CURLM* multi, CURL* easy, TransferWatch& watch);

// A user's message for a failed transfer of `easy`: what went wrong and what to do, in Chinese,
// then libcurl's result number ("（curl 7）") instead of its English text. `max_redirects` is the
// limit the request had, named when it was passed.
QString curl_failure(const CurlLibrary& curl, CURL* easy, CURLcode code, int max_redirects);

// The settings every request shares: no signals, TLS verified, only `protocols` (libcurl's comma
// list) allowed, redirects followed up to `max_redirects` within `redirect_protocols` (none when
// 0), the connect time-out and the error buffer.
void set_request_basics(const CurlLibrary& curl, CURL* easy, const char* protocols, const char* redirect_protocols,
                        int max_redirects, int connect_timeout_seconds, char* error_buffer);

// The proxy for `url`: an explicit one serves every address; otherwise the system's when allowed,
// else none at all.
void set_proxy(const CurlLibrary& curl, CURL* easy, const QString& proxy, bool use_system_proxy, const QString& url);

// A libcurl string list owned until it is released.
class CurlList final
{
public:
    explicit CurlList(const CurlLibrary& curl) : curl_(curl) {}
    ~CurlList() { curl_.slist_free_all(list_); }
    CurlList(const CurlList&) = delete;
    CurlList& operator=(const CurlList&) = delete;

    // Throws std::bad_alloc when libcurl cannot add the line.
    void append(const QByteArray& line);
    curl_slist* get() const noexcept { return list_; }
    curl_slist* release() noexcept;

private:
    const CurlLibrary& curl_;
    curl_slist* list_ = nullptr;
};

// A multi handle and the one easy handle it drives, with the easy handle's error buffer; both are
// released together. Loads libcurl; throws Error when it cannot be loaded or set up.
struct CurlHandles
{
    CurlHandles();
    ~CurlHandles();
    CurlHandles(const CurlHandles&) = delete;
    CurlHandles& operator=(const CurlHandles&) = delete;

    const CurlLibrary& curl;
    CURLM* multi = nullptr;
    CURL* easy = nullptr;
    char error[CURL_ERROR_SIZE] = {};

private:
    void release() noexcept;
};

} // namespace lumivale
