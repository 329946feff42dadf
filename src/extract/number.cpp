#include "extract/number.h"

#include <string>

#include "app/error.h"
#include "app/text.h"
#include "extract/unicode_digit.h"

namespace lumivale {

namespace {

// The highest decimal place a number's leading digit may occupy.
constexpr long LARGEST_PLACE = 1000;

bool char_is(const QString& text, int pos, char16_t c)
{
    return pos < text.size() && text.at(pos).unicode() == c;
}

// Appends the run of decimal digits at `pos` as ASCII; returns the position after it.
int read_digits(const QString& text, int pos, std::string& out, int* count = nullptr)
{
    int units = 0;
    int digit = 0;
    int seen = 0;
    while ((digit = decimal_digit_at(text, pos, &units)) >= 0) {
        out.push_back(static_cast<char>('0' + digit));
        pos += units;
        ++seen;
    }
    if (count)
        *count = seen;
    return pos;
}

// A "," followed by exactly three digits at `pos`: appends the digits and returns the end, else -1.
int read_group(const QString& text, int pos, std::string& out)
{
    if (!char_is(text, pos, u','))
        return -1;
    int at = pos + 1;
    char digits[3];
    for (char& d : digits) {
        int units = 0;
        const int digit = decimal_digit_at(text, at, &units);
        if (digit < 0)
            return -1;
        d = static_cast<char>('0' + digit);
        at += units;
    }
    out.append(digits, 3);
    return at;
}

// Matches one number starting exactly at `pos`, in the order of the accepted forms: 1-3 digits with
// ",ddd" groups, plain digits, or a point and digits; each with an optional fraction and exponent.
// On success writes the number as plain ASCII (grouping commas gone) and returns its end; else -1.
int match_number(const QString& text, int pos, std::string& ascii)
{
    ascii.clear();
    int at = pos;
    if (char_is(text, at, u'+') || char_is(text, at, u'-')) {
        ascii.push_back(static_cast<char>(text.at(at).unicode()));
        ++at;
    }
    int run = 0;
    at = read_digits(text, at, ascii, &run);
    if (run > 0) {
        if (run <= 3) {
            for (int next = read_group(text, at, ascii); next >= 0; next = read_group(text, at, ascii))
                at = next;
        }
        if (char_is(text, at, u'.') && decimal_digit_at(text, at + 1) >= 0) {
            ascii.push_back('.');
            at = read_digits(text, at + 1, ascii);
        }
    } else if (char_is(text, at, u'.') && decimal_digit_at(text, at + 1) >= 0) {
        ascii.push_back('.');
        at = read_digits(text, at + 1, ascii);
    } else {
        return -1;
    }
    if (char_is(text, at, u'e') || char_is(text, at, u'E')) {
        int exponent_at = at + 1;
        const bool signed_exponent = char_is(text, exponent_at, u'+') || char_is(text, exponent_at, u'-');
        if (signed_exponent)
            ++exponent_at;
        if (decimal_digit_at(text, exponent_at) >= 0) {
            ascii.push_back('e');
            if (signed_exponent)
                ascii.push_back(static_cast<char>(text.at(exponent_at - 1).unicode()));
            at = read_digits(text, exponent_at, ascii);
        }
    }
    return at;
}

} // namespace

Decimal parse_number(const QString& value)
{
    QString text = trim_space(value);
    for (int i = 0; i < text.size(); ++i) {
        const char16_t c = text.at(i).unicode();
        if (c == u'\uFF0C')
            text[i] = QLatin1Char(',');
        else if (c == u'\u2212')
            text[i] = QLatin1Char('-');
    }

    std::string number;
    std::string candidate;
    int found = 0;
    const int n = text.size();
    for (int pos = 0; pos < n && found < 2;) {
        const int end = match_number(text, pos, candidate);
        if (end < 0) {
            ++pos;
            continue;
        }
        if (++found == 1)
            number.swap(candidate);
        pos = end;
    }
    if (found != 1)
        throw Error(QStringLiteral("数值条件要求字段中恰有一个数字，例如 ¥1,299.00；请缩小提取范围"));

    Decimal result = Decimal::from_ascii(number);
    if (!result.is_zero() && result.adjusted_exponent() > LARGEST_PLACE)
        throw Error(QStringLiteral("数字超出支持范围"));
    return result;
}

} // namespace lumivale
