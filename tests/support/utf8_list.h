#pragma once

#include <vector>

#include <QString>
#include <QStringList>

namespace lumivale::test {

// Tables of cases spell their texts as plain UTF-8 literals, which stay readable; this makes them
// Qt strings where a case is used.
inline QStringList utf8_list(const std::vector<const char*>& texts)
{
    QStringList list;
    list.reserve(static_cast<int>(texts.size()));
    for (const char* text : texts)
        list << QString::fromUtf8(text);
    return list;
}

} // namespace lumivale::test
