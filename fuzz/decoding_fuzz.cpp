#include "app/error.h"
#include "extract/decoding.h"
#include "extract/task_config.h"
#include "fuzz_support.h"

// Decoding of document bodies: one byte chooses the encoding setting (mostly automatic), the
// first line is the Content-Type header, the rest the body. Automatic decoding never fails; a
// named encoding decodes or fails with a message.
namespace lumivale::fuzz {

void fuzz_one(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return;
    const std::vector<QString>& encodings = ENCODINGS();
    const std::uint8_t choice = data[0];
    const QString encoding = choice < 128 ? AUTOMATIC_ENCODING : encodings[choice % encodings.size()];
    const auto [header, body] = split_once(bytes_of(data + 1, size - 1), '\n');
    const QString content_type = QString::fromLatin1(header);

    (void)declared_charset(content_type);
    (void)declared_charset(body);
    try {
        (void)decode_body(body, content_type, AUTOMATIC_ENCODING);
    } catch (const Error& error) {
        fail("automatic decoding failed", error.message());
    }
    (void)decode_utf8_lenient(body);
    if (encoding != AUTOMATIC_ENCODING) {
        try {
            (void)decode_body(body, content_type, encoding);
        } catch (const Error&) {
        }
    }
}

} // namespace lumivale::fuzz
