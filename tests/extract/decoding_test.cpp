#include <gtest/gtest.h>

#include <random>

#include "app/error.h"
#include "extract/decoding.h"

namespace lumivale {
namespace {

QByteArray bytes(const char* data)
{
    return QByteArray(data);
}

QByteArray bytes(const char* data, int size)
{
    return QByteArray(data, size);
}

QString text(const char* utf8)
{
    return QString::fromUtf8(utf8);
}

TEST(AutomaticDecoding, FollowsTheOrderOfRules)
{
    const QByteArray padding(8200, ' ');
    struct Case
    {
        const char* name;
        QByteArray body;
        const char* content_type;
        QString expected;
    };
    const Case cases[] = {
        // Byte-order marks decide before anything else, and are not part of the text.
        {"utf-8 mark", bytes("\xEF\xBB\xBF\xE4\xBB\xB7"), "", text("价")},
        {"utf-16le mark",
         bytes("\xFF\xFE"
               "a\x00\xF7\x4E",
               6),
         "text/html; charset=gbk", text("a价")},
        {"utf-16be mark",
         bytes("\xFE\xFF\x00"
               "a\x4E\xF7",
               6),
         "", text("a价")},
        // The header's charset wins, even over a meta charset that would also decode.
        {"header over meta", bytes("<meta charset=\"utf-8\">\xC3\xA9"), "text/html; charset=windows-1252",
         text("<meta charset=\"utf-8\">Ã©")},
        {"header charset any case, blanks, quote", bytes("\xC3\xA9"), "text/html;CHARSET = 'Windows-1252'", text("Ã©")},
        // A failing header charset is followed by utf-8, never by the meta charset.
        {"wrong header then utf-8", bytes("<meta charset=windows-1252>\xC3\xA9"), "text/html; charset=us-ascii",
         text("<meta charset=windows-1252>é")},
        {"unknown header charset moves on", bytes("\xE4\xBB\xB7"), "text/html; charset=x-no-such-thing", text("价")},
        // Without a header charset, the first one declared in the body.
        {"meta charset", bytes("<meta charset=gbk>\xD6\xD0\xCE\xC4"), "text/html", text("<meta charset=gbk>中文")},
        {"http-equiv form", bytes("<meta http-equiv=\"Content-Type\" content=\"text/html; charset=gb2312\">\xD6\xD0"),
         "", text("<meta http-equiv=\"Content-Type\" content=\"text/html; charset=gb2312\">中")},
        {"meta beyond 8192 bytes ignored", padding + bytes("<meta charset=windows-1252>\xC3\xA9"), "",
         QString::fromLatin1(padding) + text("<meta charset=windows-1252>é")},
        {"meta within 8192 bytes", bytes("<meta charset=windows-1252>") + padding + bytes("\xC3\xA9"), "",
         text("<meta charset=windows-1252>") + QString::fromLatin1(padding) + text("Ã©")},
        // An XML declaration's encoding counts when nothing else declares one: Big5 bytes would
        // otherwise pass as GB18030 and read as other characters.
        {"xml declaration big5", bytes("<?xml version=\"1.0\" encoding=\"big5\"?><t>\xBB\xF9\xAE\xE6</t>"), "text/xml",
         text("<?xml version=\"1.0\" encoding=\"big5\"?><t>價格</t>")},
        {"xml declaration, single quotes and blanks", bytes("\n<?xml version='1.0' encoding = 'Big5' ?>\xBB\xF9"), "",
         text("\n<?xml version='1.0' encoding = 'Big5' ?>價")},
        {"header charset over xml declaration", bytes("<?xml version=\"1.0\" encoding=\"big5\"?>\xBC\xDB"),
         "application/rss+xml; charset=gbk", text("<?xml version=\"1.0\" encoding=\"big5\"?>价")},
        {"declaration not at the start", bytes("<p><?xml version=\"1.0\" encoding=\"big5\"?>\xBC\xDB\xB8\xF1</p>"), "",
         text("<p><?xml version=\"1.0\" encoding=\"big5\"?>价格</p>")},
        // A 16-bit charset claimed in ASCII bytes cannot be right.
        {"utf-16 meta in ascii body", bytes("<meta charset=utf-16><p>ok</p>"), "",
         text("<meta charset=utf-16><p>ok</p>")},
        // No declaration: utf-8, then gb18030, then windows-1252, then UTF-8 with U+FFFD.
        {"plain utf-8", bytes("\xE4\xBB\xB7\xE6\xA0\xBC"), "", text("价格")},
        {"gbk without declaration", bytes("\xBC\xDB\xB8\xF1 99"), "", text("价格 99")},
        {"euro through windows-1252", bytes("\x80"), "", text("€")},
        {"nothing fits: replacement", bytes("\x81"), "", text("\xEF\xBF\xBD")},
        {"replacement keeps the rest",
         bytes("a\x81"
               "b\x9D"),
         "",
         text("a\xEF\xBF\xBD"
              "b\xEF\xBF\xBD")},
        {"empty body", QByteArray(), "text/html; charset=utf-8", QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(decode_body(c.body, QString::fromUtf8(c.content_type), AUTOMATIC_ENCODING), c.expected);
    }
}

TEST(AutomaticDecoding, DamagedBodyAfterMarkStillDecodesByTheMark)
{
    // An odd trailing byte after a UTF-16 mark: the text is kept, the damage replaced.
    EXPECT_EQ(decode_body(bytes("\xFF\xFE"
                                "a\x00"
                                "b",
                                5),
                          QString(), AUTOMATIC_ENCODING),
              text("a\xEF\xBF\xBD"));
    EXPECT_EQ(decode_body(bytes("\xEF\xBB\xBF"
                                "a\xFF"),
                          QString(), AUTOMATIC_ENCODING),
              text("a\xEF\xBF\xBD"));
}

TEST(NamedDecoding, DecodesStrictly)
{
    struct Case
    {
        const char* name;
        const char* encoding;
        QByteArray body;
        QString expected;
    };
    const Case cases[] = {
        {"utf-8 keeps its mark", "utf-8",
         bytes("\xEF\xBB\xBF"
               "a"),
         QChar(0xFEFF) + QStringLiteral("a")},
        {"utf-16 little-endian without mark", "utf-16", bytes("a\x00\xF7\x4E", 4), text("a价")},
        {"utf-16 big-endian by mark", "utf-16",
         bytes("\xFE\xFF\x00"
               "a",
               4),
         text("a")},
        {"utf-16 little-endian by mark", "utf-16",
         bytes("\xFF\xFE"
               "a\x00",
               4),
         text("a")},
        {"gb18030", "gb18030", bytes("\xBC\xDB\xB8\xF1\x81\x30\x81\x30"), text("价格\xC2\x80")},
        {"big5", "big5", bytes("\xA4\x40"), text("一")},
        {"windows-1252 high bytes", "windows-1252", bytes("\x80\x9F\xE9"), text("€Ÿé")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(decode_body(c.body, QStringLiteral("text/html; charset=gbk"), QString::fromUtf8(c.encoding)),
                  c.expected);
    }
}

TEST(NamedDecoding, UndecodableBytesFailWithPosition)
{
    struct Case
    {
        const char* name;
        const char* encoding;
        QByteArray body;
        const char* message;
    };
    const Case cases[] = {
        {"invalid utf-8", "utf-8", bytes("ab\xFF"), "无法按 utf-8 解码：第 3 个字节（0xFF）无效"},
        {"surrogate in utf-8", "utf-8", bytes("\xED\xA0\x80"), "无法按 utf-8 解码：第 1 个字节（0xED）无效"},
        {"gb18030 rejects 80", "gb18030", bytes("a\x80"), "无法按 gb18030 解码：第 2 个字节（0x80）无效"},
        {"unassigned 81", "windows-1252", bytes("x\x81"), "无法按 windows-1252 解码：第 2 个字节（0x81）无效"},
        {"unassigned 8D", "windows-1252", bytes("\x8D"), "无法按 windows-1252 解码：第 1 个字节（0x8D）无效"},
        {"unassigned 8F", "windows-1252", bytes("\x8F"), "无法按 windows-1252 解码：第 1 个字节（0x8F）无效"},
        {"unassigned 90", "windows-1252", bytes("\x90"), "无法按 windows-1252 解码：第 1 个字节（0x90）无效"},
        {"unassigned 9D", "windows-1252", bytes("\x9D"), "无法按 windows-1252 解码：第 1 个字节（0x9D）无效"},
        {"odd utf-16", "utf-16",
         bytes("a\x00"
               "b",
               3),
         "无法按 utf-16 解码：末尾的字节不完整"},
        {"lone surrogate utf-16", "utf-16",
         bytes("\x00\xDC"
               "a\x00",
               4),
         "无法按 utf-16 解码：第 1 个字节（0x00）无效"},
        {"unknown name", "klingon", bytes("a"), "不支持的文字编码：klingon"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            decode_body(c.body, QString(), QString::fromUtf8(c.encoding));
            ADD_FAILURE() << "decoded";
        } catch (const Error& error) {
            EXPECT_EQ(error.message(), text(c.message));
        }
    }
}

// The strict UTF-8 decoder against ICU's replacing one, over every short sequence of bytes that
// sit on the edges of the encoding's ranges: strict decoding must succeed exactly when ICU needs no
// replacement character, and then give the same text.
TEST(NamedDecoding, StrictUtf8AgreesWithTheReplacingDecoder)
{
    const unsigned char edges[] = {0x41, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0,
                                   0xC2, 0xDF, 0xE0, 0xED, 0xEE, 0xF0, 0xF4, 0xF5};
    const int base = int(sizeof edges);
    int checked = 0;
    for (int length = 1; length <= 4; ++length) {
        int combinations = 1;
        for (int i = 0; i < length; ++i)
            combinations *= base;
        for (int number = 0; number < combinations; ++number) {
            QByteArray body;
            for (int i = 0, rest = number; i < length; ++i, rest /= base)
                body.append(char(edges[rest % base]));
            const QString lenient = decode_utf8_lenient(body);
            bool strict_ok = true;
            QString strict;
            try {
                strict = decode_strict(body, QStringLiteral("utf-8"));
            } catch (const Error&) {
                strict_ok = false;
            }
            const bool clean = !lenient.contains(QChar(0xFFFD));
            ASSERT_EQ(strict_ok, clean) << body.toHex().constData();
            if (strict_ok) {
                ASSERT_EQ(strict, lenient) << body.toHex().constData();
            }
            ++checked;
        }
    }
    EXPECT_EQ(checked, 16 + 256 + 4096 + 65536);
}

// The same over long texts, where runs of ASCII are widened many bytes at a time and Chinese is
// read three bytes at a time: runs of every length meet sequences of every kind at every offset,
// and a quarter of the texts get a broken sequence somewhere.
TEST(NamedDecoding, StrictUtf8AgreesOnLongMixedText)
{
    const char* const PIECES[] = {"\xE4\xBB\xB7", "\xE6\xA0\xBC", "\xE3\x80\x80", "\xC3\xA9",     "\xF0\x9F\x98\x80",
                                  "\xE0\xA0\x80", "\xED\x9F\xBF", "\xEE\x80\x80", "\xEF\xBF\xBF", "\x7F"};
    const char* const BROKEN[] = {"\xFF",         "\x80",     "\xE4\xBB",         "\xED\xA0\x80",
                                  "\xE0\x9F\x80", "\xC0\xAF", "\xF4\x90\x80\x80", "\xE4\x41\x80"};
    std::mt19937 random(5);
    int broken = 0;
    for (int round = 0; round < 3000; ++round) {
        QByteArray body;
        const int pieces = int(random() % 40);
        for (int k = 0; k < pieces; ++k) {
            body.append(QByteArray(int(random() % 40), char('a' + random() % 26)));
            body.append(PIECES[random() % std::size(PIECES)]);
        }
        body.append(QByteArray(int(random() % 20), 'z'));
        if (random() % 4 == 0)
            body.insert(int(random() % std::uint32_t(body.size() + 1)), BROKEN[random() % std::size(BROKEN)]);
        const QString lenient = decode_utf8_lenient(body);
        const bool clean = !lenient.contains(QChar(0xFFFD));
        bool strict_ok = true;
        QString strict;
        try {
            strict = decode_strict(body, QStringLiteral("utf-8"));
        } catch (const Error&) {
            strict_ok = false;
            ++broken;
        }
        ASSERT_EQ(strict_ok, clean) << body.toHex().constData();
        if (strict_ok) {
            ASSERT_EQ(strict, lenient) << body.toHex().constData();
        }
    }
    EXPECT_GT(broken, 500);
}

TEST(DeclaredCharset, ReadsTheWordAfterCharset)
{
    struct Case
    {
        const char* text;
        const char* expected;
    };
    const Case cases[] = {
        {"text/html; charset=UTF-8", "UTF-8"},
        {"text/html; Charset = \"gb_2312-80\"; x=1", "gb_2312-80"},
        {"text/html; charset=", ""},
        {"charset; charset=big5", "big5"},
        {"text/html", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(declared_charset(QString::fromUtf8(c.text)), text(c.expected));
        EXPECT_EQ(declared_charset(QByteArray(c.text)), text(c.expected));
    }
}

} // namespace
} // namespace lumivale
