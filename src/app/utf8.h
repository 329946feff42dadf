#pragma once

#include <QByteArray>
#include <QtGlobal>

// Strict UTF-8 as the Unicode standard defines it: no overlong forms, no surrogates, nothing past
// U+10FFFF. The one definition every decoder and validator of ours follows.
namespace lumivale {

// How a sequence that starts with `lead` goes on: its length in bytes (0 when the byte cannot
// start one) and the range its second byte must lie in; any further bytes lie in 80..BF.
struct Utf8Lead
{
    int length;
    unsigned char low;
    unsigned char high;
};

constexpr Utf8Lead utf8_lead(unsigned char lead) noexcept
{
    if (lead < 0x80)
        return {1, 0x80, 0xBF};
    if (lead >= 0xC2 && lead <= 0xDF)
        return {2, 0x80, 0xBF};
    if (lead >= 0xE0 && lead <= 0xEF)
        return {3, static_cast<unsigned char>(lead == 0xE0 ? 0xA0 : 0x80),
                static_cast<unsigned char>(lead == 0xED ? 0x9F : 0xBF)};
    if (lead >= 0xF0 && lead <= 0xF4)
        return {4, static_cast<unsigned char>(lead == 0xF0 ? 0x90 : 0x80),
                static_cast<unsigned char>(lead == 0xF4 ? 0x8F : 0xBF)};
    return {0, 0, 0};
}

// Checks bytes arriving in pieces; a sequence may straddle two pieces.
class Utf8Validator final
{
public:
    // False from the first byte that cannot continue strict UTF-8 on (and for every piece after it).
    bool feed(const char* data, qint64 size) noexcept;
    // True when everything fed so far was valid and ended on a sequence boundary.
    bool complete() const noexcept { return valid_ && need_ == 0; }

private:
    bool valid_ = true;
    int need_ = 0;
    unsigned char low_ = 0x80;
    unsigned char high_ = 0xBF;
};

// True when all of `bytes` is strict UTF-8.
bool is_strict_utf8(const QByteArray& bytes) noexcept;

} // namespace lumivale
