/*
 * Tables of cases pin down how the text helpers count and cut a QString by code points, which code
 * points are space, and what trimming, collapsing and the blank check make of that set. A QString
 * holds UTF-16 units, so a code point past U+FFFF takes two of them, and the rows check that such
 * pairs stay whole. SCOPED_TRACE puts the row's name or code point into a failure message.
 */
#include <gtest/gtest.h>

#include <QString>

#include "app/text.h"

namespace lumivale {
namespace {

const QString kFace = QString::fromUtf8("\xF0\x9F\x98\x80"); // U+1F600, a surrogate pair
const QChar kHigh(ushort(0xD83D));
const QChar kLow(ushort(0xDE00));

TEST(Text, CountsAndCutsCodePoints)
{
    struct Case
    {
        const char* name;
        QString text;
        int length;
        int cut;
        QString head;
        // Counted in UTF-16 units, unlike length and cut: "a", the face and "b" cut at 2 gives a
        // head of 1 + 2 units, so the offset is 3.
        int offset;
    };
    // A surrogate without its partner counts as one code point, so low, high, low has length 2:
    // the first stands alone and the other two pair up. A negative cut acts as 0, and a cut past
    // the end stops there.
    const Case cases[] = {
        {"empty", QString(), 0, 3, QString(), 0},
        {"ascii", QStringLiteral("abc"), 3, 2, QStringLiteral("ab"), 2},
        {"pair counts once", QStringLiteral("a") + kFace + QStringLiteral("b"), 3, 2, QStringLiteral("a") + kFace, 3},
        {"never splits a pair", kFace + kFace, 2, 1, kFace, 2},
        {"cut longer than text", QStringLiteral("a") + kFace, 2, 9, QStringLiteral("a") + kFace, 3},
        {"cut to zero", QStringLiteral("abc"), 3, 0, QString(), 0},
        {"negative cut", QStringLiteral("abc"), 3, -1, QString(), 0},
        {"lone high surrogate", QString(kHigh) + QStringLiteral("x"), 2, 1, QString(kHigh), 1},
        {"lone low surrogate", QString(kLow) + kHigh, 2, 1, QString(kLow), 1},
        {"high surrogate at the end", QStringLiteral("x") + kHigh, 2, 2, QStringLiteral("x") + kHigh, 2},
        {"reversed pair is two", QString(kLow) + kHigh + kLow, 2, 1, QString(kLow), 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(code_point_length(c.text), c.length);
        EXPECT_EQ(cut_code_points(c.text, c.cut), c.head);
        EXPECT_EQ(code_point_offset(c.text, c.cut), c.offset);
    }
}

TEST(Text, SpaceSetIsTheUnicodeOne)
{
    const char32_t spaces[] = {0x09, 0x0A,   0x0B,   0x0C,   0x0D,   0x1C,   0x1D,   0x1E,   0x1F,   0x20,  0x85,
                               0xA0, 0x1680, 0x2000, 0x2005, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000};
    for (const char32_t c : spaces) {
        SCOPED_TRACE(unsigned(c));
        EXPECT_TRUE(is_space(c));
        EXPECT_TRUE(is_space(QChar(ushort(c))));
    }
    const char32_t others[] = {0x00,   0x08,   0x0E,   0x1B,   0x21,   0x41,   0x84,   0x86,   0x9F,   0xA1,   0x180E,
                               0x1FFF, 0x200B, 0x200C, 0x2027, 0x202A, 0x2060, 0x2FFF, 0x3001, 0xFEFF, 0x1F600};
    for (const char32_t c : others) {
        SCOPED_TRACE(unsigned(c));
        // The QChar overload is left out here: 0x1F600 cut to 16 bits would test 0xF600 instead.
        EXPECT_FALSE(is_space(c));
    }
}

TEST(Text, TrimsAndCollapsesSpace)
{
    struct Case
    {
        const char* name;
        QString text;
        QString trimmed;
        QString collapsed;
        bool blank;
    };
    // Trimming leaves inner runs as they are, while collapsing also turns an inner run into one
    // U+0020. U+200B is outside the set, so it survives both.
    const Case cases[] = {
        {"empty", QString(), QString(), QString(), true},
        {"only space", QStringLiteral(" \t\u3000\n"), QString(), QString(), true},
        {"inner runs", QStringLiteral("\u00A0 a \t\r\n b\u2029"), QStringLiteral("a \t\r\n b"), QStringLiteral("a b"),
         false},
        {"zero width space is text", QStringLiteral("\u200Bx\u200B"), QStringLiteral("\u200Bx\u200B"),
         QStringLiteral("\u200Bx\u200B"), false},
        {"nothing to do", QStringLiteral("a b"), QStringLiteral("a b"), QStringLiteral("a b"), false},
        {"pairs kept", QStringLiteral(" ") + kFace + QStringLiteral("  ") + kFace + QStringLiteral("\u0085"),
         kFace + QStringLiteral("  ") + kFace, kFace + QStringLiteral(" ") + kFace, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(trim_space(c.text), c.trimmed);
        EXPECT_EQ(collapse_space(c.text), c.collapsed);
        EXPECT_EQ(is_blank(c.text), c.blank);
    }
}

} // namespace
} // namespace lumivale
