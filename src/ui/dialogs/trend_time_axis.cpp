#include "ui/dialogs/trend_time_axis.h"

#include <algorithm>
#include <cmath>

#include <qwt_scale_div.h>

#include <QDateTime>

namespace lumivale {

QString trend_time_format(const QDateTime& from, const QDateTime& to, QwtDate::IntervalType step)
{
    switch (step) {
    case QwtDate::Millisecond:
    case QwtDate::Second:
        return QStringLiteral("HH:mm:ss");
    case QwtDate::Minute:
    case QwtDate::Hour:
        return QStringLiteral("MM-dd HH:mm");
    case QwtDate::Day:
    case QwtDate::Week:
        return from.date().year() == to.date().year() ? QStringLiteral("MM-dd") : QStringLiteral("yyyy-MM-dd");
    case QwtDate::Month:
        return QStringLiteral("yyyy-MM");
    case QwtDate::Year:
        break;
    }
    return QStringLiteral("yyyy");
}

QwtDate::IntervalType trend_tick_step(const QwtScaleDiv& division)
{
    const QList<double> ticks = division.ticks(QwtScaleDiv::MajorTick);
    double gap = std::abs(division.range());
    for (int i = 1; i < ticks.size(); ++i)
        gap = std::min(gap, std::abs(ticks[i] - ticks[i - 1]));
    constexpr double SECOND = 1000, MINUTE = 60 * SECOND, HOUR = 60 * MINUTE, DAY = 24 * HOUR;
    if (gap < MINUTE)
        return QwtDate::Second;
    if (gap < HOUR)
        return QwtDate::Minute;
    if (gap < DAY)
        return QwtDate::Hour;
    if (gap < 7 * DAY)
        return QwtDate::Day;
    if (gap < 28 * DAY)
        return QwtDate::Week;
    if (gap < 365 * DAY)
        return QwtDate::Month;
    return QwtDate::Year;
}

TrendTimeScaleDraw::TrendTimeScaleDraw() : QwtDateScaleDraw(Qt::LocalTime) {}

QwtDate::IntervalType TrendTimeScaleDraw::intervalType(const QwtScaleDiv& division) const
{
    return trend_tick_step(division);
}

QString TrendTimeScaleDraw::dateFormatOfDate(const QDateTime&, QwtDate::IntervalType step) const
{
    const QwtInterval range = scaleDiv().interval().normalized();
    return trend_time_format(toDateTime(range.minValue()), toDateTime(range.maxValue()), step);
}

} // namespace lumivale
