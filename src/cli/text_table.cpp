#include "cli/text_table.h"

#include <algorithm>

#include <unicode/uchar.h>

namespace lumivale::cli {

namespace {

int code_point_columns(char32_t c)
{
    const int category = u_charType(UChar32(c));
    if (category == U_NON_SPACING_MARK || category == U_ENCLOSING_MARK || category == U_FORMAT_CHAR || c == 0x200B)
        return 0;
    const int width = u_getIntPropertyValue(UChar32(c), UCHAR_EAST_ASIAN_WIDTH);
    return width == U_EA_WIDE || width == U_EA_FULLWIDTH ? 2 : 1;
}

template <typename Visit> void for_each_code_point(const QString& text, Visit visit)
{
    for (int i = 0; i < text.size(); ++i) {
        char32_t c = text[i].unicode();
        int length = 1;
        if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            c = QChar::surrogateToUcs4(text[i], text[i + 1]);
            length = 2;
        }
        if (!visit(c, i, length))
            return;
        i += length - 1;
    }
}

} // namespace

int terminal_columns(const QString& text)
{
    int columns = 0;
    for_each_code_point(text, [&columns](char32_t c, int, int) {
        columns += code_point_columns(c);
        return true;
    });
    return columns;
}

QString cut_to_columns(const QString& text, int columns)
{
    if (terminal_columns(text) <= columns)
        return text;
    // Room for the ellipsis, which takes one column.
    int used = 0;
    int end = 0;
    for_each_code_point(text, [&](char32_t c, int at, int length) {
        const int width = code_point_columns(c);
        if (used + width > columns - 1)
            return false;
        used += width;
        end = at + length;
        return true;
    });
    return text.left(end) + QStringLiteral("…");
}

QString aligned_table(const QStringList& header, const std::vector<QStringList>& rows)
{
    std::vector<int> widths(size_t(header.size()), 0);
    const auto measure = [&widths](const QStringList& cells) {
        for (int i = 0; i < cells.size() && size_t(i) < widths.size(); ++i)
            widths[size_t(i)] = std::max(widths[size_t(i)], terminal_columns(cells[i]));
    };
    measure(header);
    for (const QStringList& row : rows)
        measure(row);
    QString table;
    const auto line = [&](const QStringList& cells) {
        QString text;
        for (int i = 0; i < cells.size() && size_t(i) < widths.size(); ++i) {
            if (i > 0)
                text += QStringLiteral("  ");
            text += cells[i];
            if (i + 1 < cells.size())
                text += QString(widths[size_t(i)] - terminal_columns(cells[i]), QLatin1Char(' '));
        }
        while (text.endsWith(QLatin1Char(' ')))
            text.chop(1);
        table += text + QLatin1Char('\n');
    };
    line(header);
    for (const QStringList& row : rows)
        line(row);
    return table;
}

} // namespace lumivale::cli
