#pragma once

#include <memory>
#include <optional>

#include <QByteArray>
#include <QString>
#include <QStringList>

#include "extract/decoding.h"

namespace lumivale {

class HtmlTree;
class Json;
class CompiledRule;
struct FieldRule;

// Largest plain text a document may have, in characters.
constexpr int PLAIN_TEXT_LIMIT = 2000000;

// One fetched page, JSON answer or local file: its bytes, media type and decoded text, with views
// built on first use. Used by one thread at a time; the lazy views take no lock.
class Document final
{
public:
    // Decodes at once (see decode_body); throws Error when a named `encoding` cannot decode `content`.
    explicit Document(QByteArray content, QString content_type = QString(),
                      const QString& encoding = AUTOMATIC_ENCODING);
    ~Document();
    Document(Document&&) noexcept;
    Document& operator=(Document&&) noexcept;
    Document(const Document&) = delete;
    Document& operator=(const Document&) = delete;

    const QByteArray& content() const noexcept { return content_; }
    const QString& content_type() const noexcept { return content_type_; }
    const QString& text() const noexcept { return text_; }

    // The HTML tree of the text, built once.
    const HtmlTree& soup() const;
    // The plain text view, built once when it succeeds. Throws Error past PLAIN_TEXT_LIMIT.
    const QString& plain() const;
    // The parsed JSON text, built once when it succeeds; a failure is not remembered, so every
    // call on a body that is not JSON throws the reader's Error again.
    const Json& data() const;

    // The field's value: its values joined by line feeds, or nullopt when it matched nothing (the
    // empty text is a present value). Throws Error with the mode's or the limit's message.
    std::optional<QString> extract(const CompiledRule& rule) const;
    // The same for a plain rule, compiled for this one extraction.
    std::optional<QString> extract(const FieldRule& rule) const;

private:
    QString build_plain() const;

    QByteArray content_;
    QString content_type_;
    QString text_;
    mutable std::unique_ptr<HtmlTree> soup_;
    mutable std::unique_ptr<QString> plain_;
    mutable std::unique_ptr<Json> data_;
};

// The lines of `text` split at LF, CR, CR LF, VT, FF, U+001C..U+001E, U+0085, U+2028 and U+2029;
// a break at the very end starts no further line.
QStringList split_lines(const QString& text);

} // namespace lumivale
