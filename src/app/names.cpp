#include "app/names.h"

#include <algorithm>

#include <QCryptographicHash>
#include <QSet>

#include "app/text.h"

namespace lumivale {

namespace {

bool is_name_edge(QChar c)
{
    return c == QLatin1Char(' ') || c == QLatin1Char('.');
}

QString strip_name_edges(const QString& text)
{
    return trimmed_view(text, is_name_edge).toString();
}

bool is_reserved_device(const QString& stem)
{
    static const QSet<QString> names = [] {
        QSet<QString> set{QStringLiteral("CON"), QStringLiteral("PRN"), QStringLiteral("AUX"), QStringLiteral("NUL")};
        // Windows also reserves the superscript-digit forms: a file named COM¹ cannot be created.
        const QString digits = QStringLiteral("0123456789\u00B9\u00B2\u00B3");
        for (const QChar digit : digits) {
            set.insert(QStringLiteral("COM") + digit);
            set.insert(QStringLiteral("LPT") + digit);
        }
        return set;
    }();
    return names.contains(stem);
}

} // namespace

QString stable_id(const QString& value)
{
    return QString::fromLatin1(QCryptographicHash::hash(value.toUtf8(), QCryptographicHash::Sha256).toHex());
}

QString clean_name(const QString& value, int limit)
{
    static const QString forbidden = QStringLiteral("<>:\"/\\|?*");
    QString name = value;
    for (QChar& c : name) {
        if (c.unicode() < 0x20 || forbidden.contains(c))
            c = QLatin1Char('_');
    }
    name = strip_name_edges(name);
    name = strip_name_edges(cut_code_points(name, std::max(limit, 0)));
    if (name.isEmpty())
        return QStringLiteral("未命名");
    if (is_reserved_device(name.section(QLatin1Char('.'), 0, 0).toUpper()))
        name.prepend(QLatin1Char('_'));
    return name;
}

} // namespace lumivale
