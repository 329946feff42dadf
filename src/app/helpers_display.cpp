#include "app/helpers.h"

#include <algorithm>
#include <cstdlib>

#include <QDateTime>

#include "app/text.h"

namespace lumivale {

namespace {

QString two_digits(int value)
{
    return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0'));
}

} // namespace

QString now_text()
{
    const QDateTime now = QDateTime::currentDateTime();
    const QDate date = now.date();
    const QTime time = now.time();
    const int offset = now.offsetFromUtc();
    const int minutes = std::abs(offset) / 60;
    return QStringLiteral("%1-%2-%3T%4:%5:%6%7%8:%9")
        .arg(date.year(), 4, 10, QLatin1Char('0'))
        .arg(two_digits(date.month()), two_digits(date.day()), two_digits(time.hour()), two_digits(time.minute()),
             two_digits(time.second()), offset < 0 ? QStringLiteral("-") : QStringLiteral("+"),
             two_digits(minutes / 60), two_digits(minutes % 60));
}

QString display_value(const std::optional<QString>& value, int limit)
{
    if (!value)
        return QStringLiteral("（字段缺失）");
    QString text = *value;
    text.replace(QLatin1Char('\r'), QLatin1Char(' '));
    text.replace(QLatin1Char('\n'), QStringLiteral(" \u23CE "));
    limit = std::max(limit, 0);
    if (code_point_length(text) > limit)
        return cut_code_points(text, limit) + QStringLiteral("\u2026");
    return text;
}

} // namespace lumivale
