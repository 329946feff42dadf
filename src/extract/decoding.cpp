#include "extract/decoding.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#define LUMIVALE_DECODE_SSE2 1
#endif

#include <unicode/ucnv.h>
#include <unicode/ucnv_err.h>

#include <QtEndian>

#include "app/error.h"
#include "app/text.h"
#include "app/utf8.h"

namespace lumivale {

void ConverterCloser::operator()(UConverter* converter) const noexcept
{
    ucnv_close(converter);
}

namespace {

// Bytes 80..9F of windows-1252; 0 marks the five unassigned bytes, which strict decoding rejects
// (ICU maps them to C1 controls instead).
constexpr char16_t WINDOWS_1252_HIGH[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,
};

// Lower case without "-" and "_", so "UTF_16", "utf-16" and "Utf16" name the same decoder.
QString name_key(const QString& name)
{
    QString key;
    for (const QChar c : name) {
        if (c != QLatin1Char('-') && c != QLatin1Char('_'))
            key.append(c.toLower());
    }
    return key;
}

QString invalid_byte_message(const QString& encoding, qint64 position, unsigned char byte)
{
    return QStringLiteral("无法按 %1 解码：第 %2 个字节（0x%3）无效")
        .arg(encoding)
        .arg(position + 1)
        .arg(QString::number(byte, 16).toUpper().rightJustified(2, QLatin1Char('0')));
}

QString truncated_message(const QString& encoding)
{
    return QStringLiteral("无法按 %1 解码：末尾的字节不完整").arg(encoding);
}

QString decode_windows_1252(const QByteArray& bytes, const QString& encoding)
{
    QString out(bytes.size(), Qt::Uninitialized);
    QChar* target = out.data();
    const int n = bytes.size();
    for (int i = 0; i < n; ++i) {
        const auto byte = static_cast<unsigned char>(bytes[i]);
        char16_t unit = byte;
        if (byte >= 0x80 && byte <= 0x9F) {
            unit = WINDOWS_1252_HIGH[byte - 0x80];
            if (unit == 0)
                throw Error(invalid_byte_message(encoding, i, byte));
        }
        target[i] = QChar(unit);
    }
    return out;
}

bool is_continuation(unsigned char byte, unsigned char low = 0x80, unsigned char high = 0xBF)
{
    return byte >= low && byte <= high;
}

// Strict UTF-8 in one pass: the common case of every page, several times faster than a converter.
QString decode_utf8_strict(const QByteArray& bytes, const QString& encoding, int skip)
{
    const auto* const data = reinterpret_cast<const unsigned char*>(bytes.constData());
    const int n = bytes.size();
    // One unit per byte at most: a sequence of k bytes gives one or two units.
    QString out(n - skip, Qt::Uninitialized);
    char16_t* target = reinterpret_cast<char16_t*>(out.data());
    int used = 0;
    int i = skip;
    while (i < n) {
        if (data[i] < 0x80) {
            // Markup is mostly ASCII: widen sixteen bytes at a time while no high bit is set.
#if defined(LUMIVALE_DECODE_SSE2)
            const __m128i zero = _mm_setzero_si128();
            while (i + 16 <= n) {
                const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
                // All sixteen are widened even when fewer are ASCII: the units past them are
                // written over next, and `used` stays at most `i - skip`, so they fit.
                _mm_storeu_si128(reinterpret_cast<__m128i*>(target + used), _mm_unpacklo_epi8(v, zero));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(target + used + 8), _mm_unpackhi_epi8(v, zero));
                const int high = _mm_movemask_epi8(v);
                if (high != 0) {
                    const int ascii = __builtin_ctz(unsigned(high));
                    used += ascii;
                    i += ascii;
                    break;
                }
                used += 16;
                i += 16;
            }
#else
            std::uint64_t word = 0;
            while (i + 8 <= n && (std::memcpy(&word, data + i, 8), (word & 0x8080808080808080ULL) == 0)) {
                for (int k = 0; k < 8; ++k)
                    target[used + k] = data[i + k];
                used += 8;
                i += 8;
            }
#endif
            while (i < n && data[i] < 0x80)
                target[used++] = data[i++];
            continue;
        }
        // A run of non-ASCII text, as Chinese is: one sequence after another.
        do {
            // Two three-byte sequences (all of CJK) at a time while they last: leads E1..EC or
            // EE..EF and continuation bytes, tested in one word. E0 and ED narrow their second
            // byte: they take the paths below.
            while (i + 8 <= n) {
                const std::uint64_t w = qFromLittleEndian<quint64>(data + i);
                if ((w & 0xC0C0F0C0C0F0ull) != 0x8080E08080E0ull)
                    break;
                const unsigned first = unsigned(w & 0xFF);
                const unsigned second = unsigned(w >> 24 & 0xFF);
                if (first == 0xE0 || first == 0xED || second == 0xE0 || second == 0xED)
                    break;
                target[used] = char16_t((w & 0x0F) << 12 | (w & 0x3F00) >> 2 | (w >> 16 & 0x3F));
                target[used + 1] = char16_t((w >> 24 & 0x0F) << 12 | (w >> 32 & 0x3F) << 6 | (w >> 40 & 0x3F));
                used += 2;
                i += 6;
            }
            if (i >= n || data[i] < 0x80)
                break;
            const unsigned char lead = data[i];
            // One three-byte sequence the same way.
            if (i + 2 < n) {
                const std::uint32_t w =
                    std::uint32_t(lead) | std::uint32_t(data[i + 1]) << 8 | std::uint32_t(data[i + 2]) << 16;
                if ((w & 0xC0C0F0u) == 0x8080E0u && lead != 0xE0 && lead != 0xED) {
                    target[used++] = char16_t((w & 0x0Fu) << 12 | (w & 0x3F00u) >> 2 | (w >> 16 & 0x3Fu));
                    i += 3;
                    continue;
                }
            }
            const auto [length, low, high] = utf8_lead(lead);
            if (length == 0)
                throw Error(invalid_byte_message(encoding, i, lead));
            for (int k = 1; k < length; ++k) {
                if (i + k >= n)
                    throw Error(truncated_message(encoding));
                if (!(k == 1 ? is_continuation(data[i + k], low, high) : is_continuation(data[i + k])))
                    throw Error(invalid_byte_message(encoding, i, lead));
            }
            char32_t code = lead & (0xFF >> (length + 1));
            for (int k = 1; k < length; ++k)
                code = (code << 6) | (data[i + k] & 0x3F);
            if (code >= 0x10000) {
                target[used++] = char16_t(0xD800 + ((code - 0x10000) >> 10));
                target[used++] = char16_t(0xDC00 + ((code - 0x10000) & 0x3FF));
            } else {
                target[used++] = char16_t(code);
            }
            i += length;
        } while (i < n && data[i] >= 0x80);
    }
    out.resize(used);
    return out;
}

// Converts with an ICU converter; `strict` stops at the first illegal, unassigned or truncated
// sequence, otherwise ICU substitutes U+FFFD for each maximal invalid subpart.
QString convert_with_icu(const QByteArray& bytes, const char* icu_name, const QString& encoding, bool strict,
                         int skip = 0)
{
    UErrorCode status = U_ZERO_ERROR;
    ConverterPtr converter(ucnv_open(icu_name, &status));
    if (U_FAILURE(status) || !converter)
        throw Error(QStringLiteral("不支持的文字编码：%1").arg(encoding));
    if (strict) {
        ucnv_setToUCallBack(converter.get(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
        if (U_FAILURE(status))
            throw Error(QStringLiteral("不支持的文字编码：%1").arg(encoding));
    }
    const char* const begin = bytes.constData() + skip;
    const char* const end = bytes.constData() + bytes.size();
    const char* source = begin;
    QString out;
    out.resize(int(end - begin) + 16);
    int written = 0;
    for (;;) {
        status = U_ZERO_ERROR;
        auto* target = reinterpret_cast<UChar*>(out.data()) + written;
        auto* const target_end = reinterpret_cast<UChar*>(out.data()) + out.size();
        ucnv_toUnicode(converter.get(), &target, target_end, &source, end, nullptr, true, &status);
        written = int(target - reinterpret_cast<UChar*>(out.data()));
        if (status == U_BUFFER_OVERFLOW_ERROR) {
            out.resize(out.size() * 2);
            continue;
        }
        break;
    }
    if (U_FAILURE(status)) {
        char invalid[32];
        int8_t length = sizeof invalid;
        UErrorCode ignored = U_ZERO_ERROR;
        ucnv_getInvalidChars(converter.get(), invalid, &length, &ignored);
        if (U_FAILURE(ignored))
            length = 0;
        if (status == U_TRUNCATED_CHAR_FOUND)
            throw Error(truncated_message(encoding));
        const qint64 position = (source - bytes.constData()) - length;
        const auto byte = static_cast<unsigned char>(length > 0 ? invalid[0] : bytes.at(int(position)));
        throw Error(invalid_byte_message(encoding, position, byte));
    }
    out.resize(written);
    return out;
}

bool starts_with(const QByteArray& bytes, const char* mark, int length)
{
    return bytes.size() >= length && std::equal(mark, mark + length, bytes.constData());
}

bool is_ascii_space(char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

bool is_name_char(QChar c, bool unicode)
{
    if (c == QLatin1Char('_') || c == QLatin1Char('-'))
        return true;
    if (c.unicode() < 0x80)
        return (c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) ||
               (c >= QLatin1Char('0') && c <= QLatin1Char('9'));
    return unicode && c.isLetterOrNumber();
}

// The charset after the first "charset" that is followed by blanks, "=", blanks, an optional quote
// and at least one name character. `unicode` widens blanks and name characters beyond ASCII.
QString find_charset(const QString& text, bool unicode)
{
    static const QString word = QStringLiteral("charset");
    const int n = text.size();
    for (int from = 0;;) {
        const int at = text.indexOf(word, from, Qt::CaseInsensitive);
        if (at < 0)
            return QString();
        from = at + 1;
        auto space = [&](QChar c) { return unicode ? is_space(c) : is_ascii_space(char(c.unicode())); };
        int i = at + word.size();
        while (i < n && space(text[i]))
            ++i;
        if (i >= n || text[i] != QLatin1Char('='))
            continue;
        ++i;
        while (i < n && space(text[i]))
            ++i;
        if (i < n && (text[i] == QLatin1Char('"') || text[i] == QLatin1Char('\'')))
            ++i;
        const int start = i;
        while (i < n && is_name_char(text[i], unicode))
            ++i;
        if (i > start)
            return text.mid(start, i - start);
    }
}

bool is_encoding_name_char(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
           c == '-';
}

// The encoding an XML declaration at the start of `bytes` names (<?xml version="1.0"
// encoding="big5"?>), or empty.
QString xml_declared_encoding(const QByteArray& bytes)
{
    int i = 0;
    const int n = bytes.size();
    while (i < n && is_ascii_space(bytes[i]))
        ++i;
    if (bytes.mid(i, 5) != "<?xml" || i + 5 >= n || !is_ascii_space(bytes[i + 5]))
        return QString();
    const int close = bytes.indexOf("?>", i);
    const QByteArray declaration = bytes.mid(i, (close < 0 ? std::min(n, i + 1024) : close) - i);
    for (int from = 0;;) {
        const int at = declaration.indexOf("encoding", from);
        if (at < 0)
            return QString();
        from = at + 1;
        int j = at + 8;
        while (j < declaration.size() && is_ascii_space(declaration[j]))
            ++j;
        if (j >= declaration.size() || declaration[j] != '=')
            continue;
        ++j;
        while (j < declaration.size() && is_ascii_space(declaration[j]))
            ++j;
        if (j >= declaration.size() || (declaration[j] != '"' && declaration[j] != '\''))
            continue;
        const char quote = declaration[j++];
        const int start = j;
        while (j < declaration.size() && is_encoding_name_char(declaration[j]))
            ++j;
        if (j > start && j < declaration.size() && declaration[j] == quote)
            return QString::fromLatin1(declaration.mid(start, j - start));
    }
}

bool is_wide_unicode_name(const QString& name)
{
    const QString key = name_key(name);
    return key.startsWith(QLatin1String("utf16")) || key.startsWith(QLatin1String("utf32")) ||
           key.startsWith(QLatin1String("ucs2")) || key.startsWith(QLatin1String("ucs4"));
}

QString decode_utf16(const QByteArray& bytes, const QString& encoding, bool strict)
{
    if (starts_with(bytes, "\xFE\xFF", 2))
        return convert_with_icu(bytes, "UTF-16BE", encoding, strict, 2);
    if (starts_with(bytes, "\xFF\xFE", 2))
        return convert_with_icu(bytes, "UTF-16LE", encoding, strict, 2);
    // ICU's "UTF-16" reads big-endian without a mark; ours defaults to little-endian.
    return convert_with_icu(bytes, "UTF-16LE", encoding, strict);
}

} // namespace

QString decode_strict(const QByteArray& bytes, const QString& encoding)
{
    const QString key = name_key(encoding);
    if (key == QLatin1String("windows1252") || key == QLatin1String("cp1252"))
        return decode_windows_1252(bytes, encoding);
    if (key == QLatin1String("utf16"))
        return decode_utf16(bytes, encoding, true);
    if (key == QLatin1String("utf8"))
        return decode_utf8_strict(bytes, encoding, 0);
    for (const QChar c : encoding) {
        // ICU takes the name as invariant ASCII; anything else cannot name a converter.
        if (c.unicode() >= 0x80 || c.unicode() == 0)
            throw Error(QStringLiteral("不支持的文字编码：%1").arg(encoding));
    }
    if (encoding.isEmpty())
        throw Error(QStringLiteral("不支持的文字编码：%1").arg(encoding));
    return convert_with_icu(bytes, encoding.toLatin1().constData(), encoding, true);
}

QString decode_utf8_lenient(const QByteArray& bytes)
{
    return convert_with_icu(bytes, "UTF-8", QStringLiteral("utf-8"), false);
}

QString declared_charset(const QString& content_type)
{
    return find_charset(content_type, true);
}

QString declared_charset(const QByteArray& bytes)
{
    return find_charset(QString::fromLatin1(bytes.left(8192)), false);
}

QString decode_body(const QByteArray& content, const QString& content_type, const QString& encoding)
{
    if (encoding != AUTOMATIC_ENCODING)
        return decode_strict(content, encoding);

    if (starts_with(content, "\xFF\xFE", 2) || starts_with(content, "\xFE\xFF", 2)) {
        const char* name = content.at(0) == '\xFF' ? "UTF-16LE" : "UTF-16BE";
        try {
            return convert_with_icu(content, name, QStringLiteral("utf-16"), true, 2);
        } catch (const Error&) {
            // The mark names the encoding; a damaged unit should not turn the page into mojibake.
            return convert_with_icu(content, name, QStringLiteral("utf-16"), false, 2);
        }
    }
    if (starts_with(content, "\xEF\xBB\xBF", 3)) {
        try {
            return decode_utf8_strict(content, QStringLiteral("utf-8"), 3);
        } catch (const Error&) {
            return convert_with_icu(content, "UTF-8", QStringLiteral("utf-8"), false, 3);
        }
    }

    std::vector<QString> attempts;
    auto add = [&](const QString& name) {
        if (!name.isEmpty() && std::find(attempts.begin(), attempts.end(), name) == attempts.end())
            attempts.push_back(name);
    };
    QString declared = declared_charset(content_type);
    if (declared.isEmpty()) {
        declared = declared_charset(content);
        // Feeds often name their encoding only in the XML declaration (Big5 ones especially), and
        // Big5 bytes mostly pass as GB18030: without it they would be read as the wrong characters.
        if (declared.isEmpty())
            declared = xml_declared_encoding(content);
        // Found as ASCII bytes, so the body cannot be in a 16- or 32-bit encoding whatever it claims.
        if (is_wide_unicode_name(declared))
            declared.clear();
    }
    add(declared);
    add(QStringLiteral("utf-8"));
    add(QStringLiteral("gb18030"));
    add(QStringLiteral("windows-1252"));
    for (const QString& name : attempts) {
        try {
            return decode_strict(content, name);
        } catch (const Error&) {
            // Unknown name or undecodable byte: the next candidate may fit.
        }
    }
    return decode_utf8_lenient(content);
}

} // namespace lumivale
