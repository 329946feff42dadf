#pragma once

#include <qwt_date.h>
#include <qwt_date_scale_draw.h>

#include <QString>

class QDateTime;
class QwtScaleDiv;

namespace lumivale {

// The label format of a trend chart's time ticks that step by `step`, on an axis from `from` to `to`
// (local time): whole units only, never milliseconds. Seconds "HH:mm:ss"; minutes and hours
// "MM-dd HH:mm"; days and weeks "MM-dd" ("yyyy-MM-dd" when the axis spans two years); months
// "yyyy-MM"; years "yyyy".
QString trend_time_format(const QDateTime& from, const QDateTime& to, QwtDate::IntervalType step);

// The unit a time axis's ticks step by, from the smallest gap between two major ticks (the span of
// the axis when it has fewer than two): under a minute Second, under an hour Minute, under a day
// Hour, under a week Day, under 28 days Week, under a year Month, else Year.
QwtDate::IntervalType trend_tick_step(const QwtScaleDiv& division);

// The time axis of the trend chart (local time): each tick labelled by trend_time_format for the
// axis's span and trend_tick_step.
class TrendTimeScaleDraw final : public QwtDateScaleDraw
{
public:
    TrendTimeScaleDraw();

protected:
    // Qwt's own choice goes by how the ticks align, and one tick off a whole second (as a zoom or
    // a pan can leave) gives milliseconds; the gap between the ticks is what the reader sees.
    QwtDate::IntervalType intervalType(const QwtScaleDiv& division) const override;
    QString dateFormatOfDate(const QDateTime& date, QwtDate::IntervalType step) const override;
};

} // namespace lumivale
