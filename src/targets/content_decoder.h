#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

#include <QByteArray>
#include <QString>

namespace lumivale {

// Undoes the content codings of a response body as it arrives: gzip (also x-gzip and several
// members in a row), deflate (zlib-wrapped, or raw as some servers send it), br and identity,
// stacked in the order a Content-Encoding header lists them. Unlike a decoder that hands on what
// it could, it tells when a stream stops before its proper end, so a cut body is never taken
// for a whole one. Failures are texts beginning "解压响应失败："; nothing here throws but
// std::bad_alloc.
class ContentDecoder final
{
public:
    // Takes decoded bytes; returns false to stop the decoding.
    using Sink = std::function<bool(const char* data, std::size_t size)>;

    ContentDecoder();
    ~ContentDecoder();
    ContentDecoder(const ContentDecoder&) = delete;
    ContentDecoder& operator=(const ContentDecoder&) = delete;

    // Sets up for the codings of a Content-Encoding header value, forgetting any earlier body.
    // False with `failure` set for a coding it does not know.
    bool start(const QByteArray& content_encoding, QString* failure);
    // True when some coding has to be undone (not only identity, or nothing).
    bool active() const noexcept { return !stages_.empty(); }
    // Decodes the next bytes of the body, handing decoded pieces of at most 32 KiB to `sink`.
    // False when the bytes are not valid in their coding (`failure` set) or `sink` said stop
    // (`failure` left alone).
    bool feed(const char* data, std::size_t size, const Sink& sink, QString* failure);
    // At the end of the body: false with `failure` set when a stream did not reach its end. A body
    // of no bytes at all is an empty body.
    bool finish(QString* failure) const;

    struct Stage;

private:
    bool feed_stage(std::size_t index, const char* data, std::size_t size, const Sink& sink, QString* failure);

    std::vector<std::unique_ptr<Stage>> stages_;
    bool fed_ = false;
};

} // namespace lumivale
