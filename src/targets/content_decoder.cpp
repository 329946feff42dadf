#include "targets/content_decoder.h"

#include <brotli/decode.h>
#include <zlib.h>

#include <new>

#include <QList>

namespace lumivale {

namespace {

constexpr std::size_t PIECE = 32768;

QString failure_text(const QString& why)
{
    return QStringLiteral("解压响应失败：") + why;
}

QString incomplete()
{
    return failure_text(QStringLiteral("压缩数据不完整（响应可能被截断）"));
}

} // namespace

// One coding of the stack. `feed` hands decoded pieces to `emit`; false on a failure (`failure`
// set) or when `emit` said stop.
struct ContentDecoder::Stage
{
    virtual ~Stage() = default;
    virtual bool feed(const char* data, std::size_t size, const Sink& emit, QString* failure) = 0;
    // The stream reached its proper end, or never began.
    virtual bool complete() const = 0;
};

namespace {

// gzip and deflate through zlib.
class ZlibStage final : public ContentDecoder::Stage
{
public:
    explicit ZlibStage(bool gzip) : gzip_(gzip), out_(PIECE) {}
    ~ZlibStage() override
    {
        if (initialised_)
            inflateEnd(&z_);
    }
    ZlibStage(const ZlibStage&) = delete;
    ZlibStage& operator=(const ZlibStage&) = delete;

    bool feed(const char* data, std::size_t size, const ContentDecoder::Sink& emit, QString* failure) override
    {
        if (size == 0 || ignoring_)
            return true;
        if (!initialised_ || ended_) {
            // The first two bytes decide: the kind of a deflate stream, or whether what follows the
            // end of a gzip member is another member (anything else after the end is ignored, as
            // gunzip and browsers do).
            held_.append(data, static_cast<int>(size));
            if (held_.size() < 2)
                return true;
            const unsigned char first = static_cast<unsigned char>(held_[0]);
            const unsigned char second = static_cast<unsigned char>(held_[1]);
            if (!initialised_) {
                // "deflate" is meant to be zlib-wrapped; some servers send the raw stream.
                const bool zlib_header = (first & 0x0F) == 8 && (first * 256 + second) % 31 == 0;
                const int bits = gzip_ ? 15 + 32 : (zlib_header ? 15 : -15);
                const int status = inflateInit2(&z_, bits);
                if (status == Z_MEM_ERROR)
                    throw std::bad_alloc();
                if (status != Z_OK) {
                    *failure = failure_text(QStringLiteral("无法初始化解压"));
                    return false;
                }
                initialised_ = true;
            } else if (gzip_ && first == 0x1F && second == 0x8B) {
                inflateReset(&z_);
                ended_ = false;
            } else {
                ignoring_ = true;
                held_.clear();
                return true;
            }
            const QByteArray input = std::move(held_);
            held_.clear();
            return inflate_bytes(input.constData(), static_cast<std::size_t>(input.size()), emit, failure);
        }
        return inflate_bytes(data, size, emit, failure);
    }

    bool complete() const override { return ended_ || (!initialised_ && held_.isEmpty()) || ignoring_; }

private:
    bool inflate_bytes(const char* data, std::size_t size, const ContentDecoder::Sink& emit, QString* failure)
    {
        z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
        z_.avail_in = static_cast<uInt>(size);
        for (;;) {
            z_.next_out = reinterpret_cast<Bytef*>(out_.data());
            z_.avail_out = static_cast<uInt>(out_.size());
            const int status = inflate(&z_, Z_NO_FLUSH);
            if (status == Z_MEM_ERROR)
                throw std::bad_alloc();
            if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR) {
                *failure =
                    failure_text(z_.msg ? QString::fromLatin1(z_.msg) : QStringLiteral("数据损坏（%1）").arg(status));
                return false;
            }
            const std::size_t produced = out_.size() - z_.avail_out;
            if (produced > 0 && !emit(out_.data(), produced))
                return false;
            if (status == Z_STREAM_END) {
                ended_ = true;
                const std::size_t rest = z_.avail_in;
                if (rest == 0)
                    return true;
                return feed(reinterpret_cast<const char*>(z_.next_in), rest, emit, failure);
            }
            // Output room left over means all input was taken.
            if (z_.avail_out != 0)
                return true;
        }
    }

    bool gzip_;
    z_stream z_{};
    bool initialised_ = false;
    bool ended_ = false;
    bool ignoring_ = false;
    QByteArray held_;
    std::vector<char> out_;
};

class BrotliStage final : public ContentDecoder::Stage
{
public:
    BrotliStage() : state_(BrotliDecoderCreateInstance(nullptr, nullptr, nullptr)), out_(PIECE)
    {
        if (!state_)
            throw std::bad_alloc();
    }
    ~BrotliStage() override { BrotliDecoderDestroyInstance(state_); }
    BrotliStage(const BrotliStage&) = delete;
    BrotliStage& operator=(const BrotliStage&) = delete;

    bool feed(const char* data, std::size_t size, const ContentDecoder::Sink& emit, QString* failure) override
    {
        if (size == 0 || ended_)
            return true;
        seen_ = true;
        const uint8_t* next_in = reinterpret_cast<const uint8_t*>(data);
        std::size_t avail_in = size;
        for (;;) {
            uint8_t* next_out = reinterpret_cast<uint8_t*>(out_.data());
            std::size_t avail_out = out_.size();
            const BrotliDecoderResult result =
                BrotliDecoderDecompressStream(state_, &avail_in, &next_in, &avail_out, &next_out, nullptr);
            const std::size_t produced = out_.size() - avail_out;
            if (produced > 0 && !emit(out_.data(), produced))
                return false;
            switch (result) {
            case BROTLI_DECODER_RESULT_ERROR:
                *failure =
                    failure_text(QString::fromLatin1(BrotliDecoderErrorString(BrotliDecoderGetErrorCode(state_))));
                return false;
            case BROTLI_DECODER_RESULT_SUCCESS:
                // Whatever follows the end of the stream is ignored.
                ended_ = true;
                return true;
            case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:
                return true;
            case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
                break;
            }
        }
    }

    bool complete() const override { return ended_ || !seen_; }

private:
    BrotliDecoderState* state_;
    bool ended_ = false;
    bool seen_ = false;
    std::vector<char> out_;
};

} // namespace

ContentDecoder::ContentDecoder() = default;
ContentDecoder::~ContentDecoder() = default;

bool ContentDecoder::start(const QByteArray& content_encoding, QString* failure)
{
    stages_.clear();
    fed_ = false;
    // Listed in the order applied, so undone from the last.
    const QList<QByteArray> codings = content_encoding.split(',');
    for (auto coding = codings.rbegin(); coding != codings.rend(); ++coding) {
        const QByteArray name = coding->trimmed().toLower();
        if (name.isEmpty() || name == "identity")
            continue;
        if (name == "gzip" || name == "x-gzip") {
            stages_.push_back(std::make_unique<ZlibStage>(true));
        } else if (name == "deflate") {
            stages_.push_back(std::make_unique<ZlibStage>(false));
        } else if (name == "br") {
            stages_.push_back(std::make_unique<BrotliStage>());
        } else {
            stages_.clear();
            *failure = failure_text(QStringLiteral("不支持的压缩方式 ") + QString::fromLatin1(name));
            return false;
        }
    }
    return true;
}

bool ContentDecoder::feed(const char* data, std::size_t size, const Sink& sink, QString* failure)
{
    if (size == 0)
        return true;
    fed_ = true;
    return feed_stage(0, data, size, sink, failure);
}

bool ContentDecoder::feed_stage(std::size_t index, const char* data, std::size_t size, const Sink& sink,
                                QString* failure)
{
    if (index == stages_.size())
        return sink(data, size);
    return stages_[index]->feed(
        data, size,
        [&](const char* piece, std::size_t length) { return feed_stage(index + 1, piece, length, sink, failure); },
        failure);
}

bool ContentDecoder::finish(QString* failure) const
{
    if (!fed_)
        return true;
    for (const auto& stage : stages_) {
        if (!stage->complete()) {
            *failure = incomplete();
            return false;
        }
    }
    return true;
}

} // namespace lumivale
