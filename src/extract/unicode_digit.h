#pragma once

#include <QChar>
#include <QString>

namespace lumivale {

// The value of the decimal digit (general category Nd: ASCII, full-width, Arabic-Indic, ...) that
// starts at `pos`, or -1; `units` receives its UTF-16 length. Superscripts and other numerals are
// not decimal digits.
inline int decimal_digit_at(const QString& text, int pos, int* units = nullptr)
{
    const int n = text.size();
    if (pos >= n)
        return -1;
    const ushort c = text.at(pos).unicode();
    if (c >= '0' && c <= '9') {
        if (units)
            *units = 1;
        return c - '0';
    }
    if (c < 0x80)
        return -1;
    uint code_point = c;
    int length = 1;
    if (QChar::isHighSurrogate(c) && pos + 1 < n && text.at(pos + 1).isLowSurrogate()) {
        code_point = QChar::surrogateToUcs4(c, text.at(pos + 1).unicode());
        length = 2;
    }
    if (QChar::category(code_point) != QChar::Number_DecimalDigit)
        return -1;
    if (units)
        *units = length;
    return QChar::digitValue(code_point);
}

} // namespace lumivale
