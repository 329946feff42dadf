#pragma once

#include <QString>
#include <QStringView>

// Text helpers that count in Unicode code points, not UTF-16 units: user text may hold
// characters outside the BMP and must never be cut inside a surrogate pair.
namespace lumivale {

// Number of code points (a lone surrogate counts as one).
int code_point_length(const QString& text);
// The first `count` code points of `text` (all of it when shorter).
QString cut_code_points(const QString& text, int count);
// The UTF-16 offset just past the first `count` code points.
int code_point_offset(const QString& text, int count);

// The value of a hexadecimal digit (either letter case), or -1 for any other character.
constexpr int hex_value(char32_t c) noexcept
{
    if (c >= '0' && c <= '9')
        return int(c - '0');
    if (c >= 'a' && c <= 'f')
        return int(c - 'a' + 10);
    if (c >= 'A' && c <= 'F')
        return int(c - 'A' + 10);
    return -1;
}

// The Unicode white-space set: tab, LF, VT, FF, CR, U+001C..U+001F, blank, U+0085, U+00A0, U+1680,
// U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000. U+200B is not white space.
bool is_space(char32_t c) noexcept;
inline bool is_space(QChar c) noexcept
{
    return is_space(char32_t(c.unicode()));
}

// What is left of `text` when the characters `edge` accepts are taken off both ends.
template <typename Edge> QStringView trimmed_view(QStringView text, Edge edge)
{
    int begin = 0;
    int end = int(text.size());
    while (begin < end && edge(text[begin]))
        ++begin;
    while (end > begin && edge(text[end - 1]))
        --end;
    return text.mid(begin, end - begin);
}
// The same for white space.
inline QStringView trimmed_view(QStringView text)
{
    return trimmed_view(text, [](QChar c) { return is_space(c); });
}

// `text` without white space at either end.
QString trim_space(const QString& text);
// Every run of white space replaced by one blank, both ends trimmed.
QString collapse_space(const QString& text);
// True when `text` holds only white space (or nothing).
bool is_blank(const QString& text);

} // namespace lumivale
