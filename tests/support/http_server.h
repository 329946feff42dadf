#pragma once

#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include <QByteArray>
#include <QString>

namespace lumivale::test {

// One request as the server read it.
struct HttpRequest
{
    QByteArray method;
    QByteArray target; // path with query, as sent
    QByteArray path;   // target without the query
    std::vector<std::pair<QByteArray, QByteArray>> headers;
    QByteArray body;    // as many bytes as Content-Length announced
    double arrival = 0; // steady seconds

    // The first header of that name (letter case ignored), or empty.
    QByteArray header(const QByteArray& name) const;
    bool has_header(const QByteArray& name) const;
};

// A scripted answer. The server closes every connection after its answer unless keep-alive is
// on (HttpServer::keep_alive).
struct HttpReply
{
    int status = 200;
    QByteArray reason = "OK";
    std::vector<std::pair<QByteArray, QByteArray>> headers;
    QByteArray body;
    bool content_length = true; // send a Content-Length matching the body
    double delay = 0;           // seconds before anything is sent
    int drip_bytes = 0;         // when > 0, the body goes out in pieces of this size...
    double drip_interval = 0;   // ...this many seconds apart
    int stall_after = -1;       // when >= 0, send that many body bytes, then hold the connection open
    bool reset = false;         // reset the connection instead of answering
    QByteArray raw;             // when not empty, sent as it is instead of a built answer

    HttpReply& header(const QByteArray& name, const QByteArray& value)
    {
        headers.emplace_back(name, value);
        return *this;
    }
    static HttpReply html(const QByteArray& body)
    {
        HttpReply reply;
        reply.body = body;
        reply.header("Content-Type", "text/html; charset=utf-8");
        return reply;
    }
    static HttpReply status_only(int status, const QByteArray& reason)
    {
        HttpReply reply;
        reply.status = status;
        reply.reason = reason;
        return reply;
    }
};

// A loopback HTTP/1.1 server on 127.0.0.1 and a free port, answering from scripts per path
// (unknown paths get 404). Each connection has its own thread; the destructor releases delayed
// and stalled connections and joins everything.
class HttpServer final
{
public:
    using Handler = std::function<HttpReply(const HttpRequest&)>;

    HttpServer();
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    int port() const;
    // "http://127.0.0.1:{port}{path}"
    QString url(const QString& path) const;

    void on(const QByteArray& path, Handler handler);
    void on(const QByteArray& path, HttpReply reply);
    // One reply per request in order; the last one repeats.
    void sequence(const QByteArray& path, std::vector<HttpReply> replies);

    std::vector<HttpRequest> requests() const;
    int count(const QByteArray& path) const;

    // With `keep` true, built answers with a Content-Length leave their connection open for the
    // client's next request; other answers still close it. Off by default.
    void keep_alive(bool keep);
    // Connections accepted so far.
    int connections() const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

// Body codings for Content-Encoding (built on QtCore's zlib).
QByteArray gzip_encode(const QByteArray& data);
QByteArray deflate_encode(const QByteArray& data);

} // namespace lumivale::test
