#pragma once

#include <memory>

#include <QByteArray>
#include <QString>

struct UConverter;

namespace lumivale {

// Closes an ICU converter: the deleter of ConverterPtr.
struct ConverterCloser
{
    void operator()(UConverter* converter) const noexcept;
};
using ConverterPtr = std::unique_ptr<UConverter, ConverterCloser>;

// The encoding setting that asks for automatic decoding.
inline const QString AUTOMATIC_ENCODING = QStringLiteral("自动");

// Decodes a document body. With a named `encoding` the whole body is decoded strictly (a UTF-8
// byte-order mark stays in the text; "utf-16" takes its byte order from a mark, little-endian
// without one) and any undecodable byte throws Error naming the encoding and the byte position.
// With AUTOMATIC_ENCODING: byte-order marks, then the declared charset (header, else the first one
// in the first 8192 bytes, else the encoding of an XML declaration at the start), utf-8, gb18030
// and windows-1252 strictly, finally UTF-8 with U+FFFD;
// automatic decoding never fails.
QString decode_body(const QByteArray& content, const QString& content_type, const QString& encoding);

// Strict decoding with one encoding name (any name ICU knows; utf-16 and windows-1252 our own way).
// Throws Error on an unknown name or an undecodable byte sequence.
QString decode_strict(const QByteArray& bytes, const QString& encoding);

// UTF-8 with every invalid sequence (maximal subpart) replaced by U+FFFD.
QString decode_utf8_lenient(const QByteArray& bytes);

// The charset a media type header declares ("text/html; charset=GBK" -> "GBK"), or empty.
QString declared_charset(const QString& content_type);
// The first charset declared in `bytes` the same way (meta charset or http-equiv forms), or empty.
QString declared_charset(const QByteArray& bytes);

} // namespace lumivale
