/*
 * Checks the strict UTF-8 test on whole byte arrays and the incremental validator on the same
 * bytes; both must agree on good, malformed and unfinished input.
 */
#include <gtest/gtest.h>

#include "app/utf8.h"

namespace lumivale {
namespace {

TEST(Utf8, StrictFormsOnlyWhateverThePieces)
{
    struct Case
    {
        const char* name;
        // The row with an inner NUL passes its length, as the constructor would otherwise stop at
        // the NUL.
        QByteArray bytes;
        bool valid;
    } cases[] = {
        {"ascii and nul", QByteArray("a\0b", 3), true},
        {"chinese", QByteArray("\xE4\xB8\xAD\xE6\x96\x87"), true},
        {"four bytes, last code point", QByteArray("\xF4\x8F\xBF\xBF"), true},
        {"overlong two bytes", QByteArray("\xC0\x80"), false},
        {"overlong three bytes", QByteArray("\xE0\x9F\xBF"), false},
        {"surrogate", QByteArray("\xED\xA0\x80"), false},
        {"past U+10FFFF", QByteArray("\xF4\x90\x80\x80"), false},
        {"lone continuation", QByteArray("\x80"), false},
        {"cut short", QByteArray("\xE4\xB8"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(is_strict_utf8(c.bytes), c.valid);
        // Fed one byte at a time, every sequence straddles pieces.
        Utf8Validator validator;
        for (const char byte : c.bytes)
            validator.feed(&byte, 1);
        // A sequence cut short, such as E4 B8, has to be refused at the end, when its third byte
        // never came.
        EXPECT_EQ(validator.complete(), c.valid);
    }
}

} // namespace
} // namespace lumivale
