#include "support/http_server.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <list>
#include <map>
#include <mutex>
#include <thread>

#include <QList>
#include <QtGlobal>

#ifdef Q_OS_WIN
#include <winsock2.h>
#include <ws2tcpip.h>
#ifdef _MSC_VER
#pragma comment(lib, "ws2_32.lib")
#endif
using Socket = SOCKET;
constexpr Socket NO_SOCKET = INVALID_SOCKET;
inline void close_socket(Socket s)
{
    closesocket(s);
}
constexpr int SEND_FLAGS = 0;
constexpr int SHUT_WRITE = SD_SEND;
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>
using Socket = int;
constexpr Socket NO_SOCKET = -1;
inline void close_socket(Socket s)
{
    ::close(s);
}
#ifdef MSG_NOSIGNAL
constexpr int SEND_FLAGS = MSG_NOSIGNAL;
#else
constexpr int SEND_FLAGS = 0;
#endif
constexpr int SHUT_WRITE = SHUT_WR;
#endif

namespace lumivale::test {

namespace {

double steady_seconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Waits until `socket` is readable; false on time-out or failure.
bool readable(Socket socket, double seconds)
{
    fd_set set;
    FD_ZERO(&set);
    FD_SET(socket, &set);
    timeval limit;
    limit.tv_sec = static_cast<long>(seconds);
    limit.tv_usec = static_cast<long>((seconds - double(limit.tv_sec)) * 1e6);
    return select(static_cast<int>(socket + 1), &set, nullptr, nullptr, &limit) > 0;
}

bool send_all(Socket socket, const QByteArray& bytes)
{
    int sent = 0;
    while (sent < bytes.size()) {
        const auto n = ::send(socket, bytes.constData() + sent, bytes.size() - sent, SEND_FLAGS);
        if (n <= 0)
            return false;
        sent += static_cast<int>(n);
    }
    return true;
}

QByteArray reason_line(const HttpReply& reply)
{
    return "HTTP/1.1 " + QByteArray::number(reply.status) + ' ' + reply.reason + "\r\n";
}

} // namespace

QByteArray HttpRequest::header(const QByteArray& name) const
{
    for (const auto& header : headers) {
        if (header.first.compare(name, Qt::CaseInsensitive) == 0)
            return header.second;
    }
    return QByteArray();
}

bool HttpRequest::has_header(const QByteArray& name) const
{
    return std::any_of(headers.begin(), headers.end(),
                       [&](const auto& header) { return header.first.compare(name, Qt::CaseInsensitive) == 0; });
}

struct HttpServer::State
{
    std::mutex mutex;
    std::condition_variable stopping_changed;
    bool stopping = false;
    std::map<QByteArray, Handler> handlers;
    std::vector<HttpRequest> requests;
    int port = 0;
    bool keep_alive = false;
    int accepted = 0;

    struct Worker
    {
        std::thread thread;
        std::atomic<bool> done{false};
    };
    std::list<Worker> workers; // touched by the accept thread only
    std::thread acceptor;

    // Sleeps up to `seconds`; false when the server is stopping.
    bool pause(double seconds)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return !stopping_changed.wait_for(lock, std::chrono::duration<double>(seconds), [this] { return stopping; });
    }
    bool is_stopping()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return stopping;
    }

    void accept_loop(std::promise<int>& ready);
    void serve(Socket socket);
    // Reads and answers one request; true when the connection stays open for another.
    bool serve_one(Socket socket, QByteArray& received);
};

void HttpServer::State::accept_loop(std::promise<int>& ready)
{
    const Socket listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t length = sizeof address;
    if (listener == NO_SOCKET || ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener, 512) != 0 || ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        if (listener != NO_SOCKET)
            close_socket(listener);
        ready.set_value(0);
        return;
    }
    ready.set_value(ntohs(address.sin_port));
    while (!is_stopping()) {
        if (readable(listener, 0.02)) {
            const Socket client = ::accept(listener, nullptr, nullptr);
            if (client != NO_SOCKET) {
                {
                    std::lock_guard<std::mutex> lock(mutex);
                    ++accepted;
                }
                workers.emplace_back();
                Worker& worker = workers.back();
                worker.thread = std::thread([this, client, &worker] {
                    serve(client);
                    close_socket(client);
                    worker.done = true;
                });
            }
        }
        for (auto it = workers.begin(); it != workers.end();) {
            if (it->done) {
                it->thread.join();
                it = workers.erase(it);
            } else {
                ++it;
            }
        }
    }
    close_socket(listener);
    for (Worker& worker : workers)
        worker.thread.join();
    workers.clear();
}

void HttpServer::State::serve(Socket socket)
{
    QByteArray received;
    // One request after another while the answers keep the connection open.
    while (serve_one(socket, received)) {
    }
}

bool HttpServer::State::serve_one(Socket socket, QByteArray& received)
{
    char buffer[8192];
    while (!received.contains("\r\n\r\n")) {
        // An idle kept connection must not hold up the server's end.
        bool ready = false;
        for (int slice = 0; slice < 100 && !ready; ++slice) {
            if (is_stopping())
                return false;
            ready = readable(socket, 0.05);
        }
        if (!ready)
            return false;
        const auto n = ::recv(socket, buffer, sizeof buffer, 0);
        if (n <= 0)
            return false;
        received.append(buffer, static_cast<int>(n));
    }
    const int head_end = received.indexOf("\r\n\r\n");
    const QByteArray head = received.left(head_end);
    received.remove(0, head_end + 4);
    HttpRequest request;
    request.arrival = steady_seconds();
    const QList<QByteArray> lines = head.split('\n');
    const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
    request.method = first.value(0);
    request.target = first.value(1);
    const int query = request.target.indexOf('?');
    request.path = query < 0 ? request.target : request.target.left(query);
    for (int i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines.at(i).trimmed();
        const int colon = line.indexOf(':');
        if (colon > 0)
            request.headers.emplace_back(line.left(colon).trimmed(), line.mid(colon + 1).trimmed());
    }
    // A body follows the head when Content-Length announces one (POST requests).
    const qint64 length = request.header("Content-Length").trimmed().toLongLong();
    while (received.size() < length) {
        if (!readable(socket, 5) || is_stopping())
            return false;
        const auto n = ::recv(socket, buffer, sizeof buffer, 0);
        if (n <= 0)
            return false;
        received.append(buffer, static_cast<int>(n));
    }
    if (length > 0) {
        request.body = received.left(static_cast<int>(length));
        received.remove(0, static_cast<int>(length));
    }
    Handler handler;
    bool keep = false;
    {
        std::lock_guard<std::mutex> lock(mutex);
        keep = keep_alive;
        requests.push_back(request);
        auto it = handlers.find(request.path);
        if (it != handlers.end())
            handler = it->second;
    }
    const HttpReply reply = handler ? handler(request) : HttpReply::status_only(404, "Not Found");

    if (reply.delay > 0 && !pause(reply.delay))
        return false;
    if (reply.reset) {
        // Linger 0 turns the close into a reset.
        linger hard{};
        hard.l_onoff = 1;
        hard.l_linger = 0;
        ::setsockopt(socket, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&hard), sizeof hard);
        return false;
    }
    bool complete = true;
    if (!reply.raw.isEmpty()) {
        keep = false;
        complete = send_all(socket, reply.raw);
    } else {
        QByteArray out = reason_line(reply);
        for (const auto& header : reply.headers)
            out += header.first + ": " + header.second + "\r\n";
        if (reply.content_length)
            out += "Content-Length: " + QByteArray::number(reply.body.size()) + "\r\n";
        keep = keep && reply.content_length && reply.stall_after < 0 && reply.drip_bytes == 0;
        out += keep ? "\r\n" : "Connection: close\r\n\r\n";
        if (reply.stall_after >= 0) {
            send_all(socket, out + reply.body.left(reply.stall_after));
            pause(120);
            return false;
        }
        if (reply.drip_bytes > 0) {
            complete = send_all(socket, out);
            for (int at = 0; complete && at < reply.body.size(); at += reply.drip_bytes)
                complete = send_all(socket, reply.body.mid(at, reply.drip_bytes)) && pause(reply.drip_interval);
        } else {
            complete = send_all(socket, out + reply.body);
        }
    }
    if (!complete)
        return false;
    if (keep)
        return true;
    // Close politely: end our side, then let the client finish before the socket goes.
    ::shutdown(socket, SHUT_WRITE);
    while (readable(socket, 1) && ::recv(socket, buffer, sizeof buffer, 0) > 0) {
    }
    return false;
}

HttpServer::HttpServer() : state_(std::make_shared<State>())
{
    std::promise<int> ready;
    std::future<int> port = ready.get_future();
    State* state = state_.get();
    state_->acceptor = std::thread([state, &ready] { state->accept_loop(ready); });
    state_->port = port.get();
}

HttpServer::~HttpServer()
{
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        state_->stopping = true;
    }
    state_->stopping_changed.notify_all();
    state_->acceptor.join();
}

int HttpServer::port() const
{
    return state_->port;
}

QString HttpServer::url(const QString& path) const
{
    return QStringLiteral("http://127.0.0.1:%1%2").arg(state_->port).arg(path);
}

void HttpServer::on(const QByteArray& path, Handler handler)
{
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->handlers[path] = std::move(handler);
}

void HttpServer::on(const QByteArray& path, HttpReply reply)
{
    on(path, [reply](const HttpRequest&) { return reply; });
}

void HttpServer::sequence(const QByteArray& path, std::vector<HttpReply> replies)
{
    auto shared = std::make_shared<std::vector<HttpReply>>(std::move(replies));
    auto next = std::make_shared<std::atomic<size_t>>(0);
    on(path, [shared, next](const HttpRequest&) {
        const size_t index = next->fetch_add(1);
        return shared->at(std::min(index, shared->size() - 1));
    });
}

std::vector<HttpRequest> HttpServer::requests() const
{
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->requests;
}

int HttpServer::count(const QByteArray& path) const
{
    std::lock_guard<std::mutex> lock(state_->mutex);
    return static_cast<int>(std::count_if(state_->requests.begin(), state_->requests.end(),
                                          [&](const HttpRequest& request) { return request.path == path; }));
}

void HttpServer::keep_alive(bool keep)
{
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->keep_alive = keep;
}

int HttpServer::connections() const
{
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->accepted;
}

namespace {

quint32 crc32_of(const QByteArray& data)
{
    static const auto table = [] {
        std::array<quint32, 256> t{};
        for (quint32 i = 0; i < 256; ++i) {
            quint32 c = i;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    quint32 crc = 0xFFFFFFFFu;
    for (char byte : data)
        crc = table[(crc ^ static_cast<unsigned char>(byte)) & 0xFF] ^ (crc >> 8);
    return crc ^ 0xFFFFFFFFu;
}

void append_le32(QByteArray& out, quint32 value)
{
    for (int i = 0; i < 4; ++i)
        out.append(static_cast<char>((value >> (8 * i)) & 0xFF));
}

} // namespace

QByteArray deflate_encode(const QByteArray& data)
{
    // qCompress gives a 4-byte length and then a zlib stream, which is what "deflate" names in HTTP.
    return qCompress(data, 9).mid(4);
}

QByteArray gzip_encode(const QByteArray& data)
{
    const QByteArray zlib = deflate_encode(data);
    QByteArray out("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\xff", 10);
    out += zlib.mid(2, zlib.size() - 6); // raw deflate: no zlib header, no Adler-32
    append_le32(out, crc32_of(data));
    append_le32(out, static_cast<quint32>(data.size()));
    return out;
}

} // namespace lumivale::test
