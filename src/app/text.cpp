#include "app/text.h"

namespace lumivale {

int code_point_length(const QString& text)
{
    int count = 0;
    const int n = text.size();
    for (int i = 0; i < n; ++i) {
        if (text[i].isHighSurrogate() && i + 1 < n && text[i + 1].isLowSurrogate())
            ++i;
        ++count;
    }
    return count;
}

int code_point_offset(const QString& text, int count)
{
    const int n = text.size();
    int i = 0;
    for (int seen = 0; i < n && seen < count; ++seen) {
        if (text[i].isHighSurrogate() && i + 1 < n && text[i + 1].isLowSurrogate())
            i += 2;
        else
            ++i;
    }
    return i;
}

QString cut_code_points(const QString& text, int count)
{
    const int end = code_point_offset(text, count);
    return end >= text.size() ? text : text.left(end);
}

bool is_space(char32_t c) noexcept
{
    if (c <= 0x20)
        return c == 0x20 || (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x1F);
    if (c < 0x85)
        return false;
    switch (c) {
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
        return true;
    default:
        return c >= 0x2000 && c <= 0x200A;
    }
}

QString trim_space(const QString& text)
{
    const QStringView trimmed = trimmed_view(text);
    // Nothing to take off: the text itself, without a copy.
    if (trimmed.size() == text.size())
        return text;
    return trimmed.toString();
}

QString collapse_space(const QString& text)
{
    QString out;
    out.reserve(text.size());
    bool pending = false;
    for (const QChar c : text) {
        if (is_space(c)) {
            pending = !out.isEmpty();
            continue;
        }
        if (pending) {
            out += QLatin1Char(' ');
            pending = false;
        }
        out += c;
    }
    return out;
}

bool is_blank(const QString& text)
{
    for (const QChar c : text) {
        if (!is_space(c))
            return false;
    }
    return true;
}

} // namespace lumivale
