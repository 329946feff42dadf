#pragma once

#include <optional>
#include <vector>

#include <QString>

#include "app/json.h"

namespace lumivale {

class StopFlag;

// Which events a history read keeps. Empty kind, search or target id keeps all; a non-zero
// `before` keeps only events with a smaller sequence number (page queries only; an export ignores
// it); a target id keeps only that target's events.
struct HistoryFilter
{
    QString kind;
    QString search;
    long long before = 0;
    QString target_id;
};

// One page of events, newest first, and whether older matching events exist beyond it.
struct HistoryPage
{
    std::vector<Json> rows;
    bool more = false;
};

constexpr int HISTORY_PAGE_SIZE = 200;

// The reads below open the output directory's state database read-only on the calling thread and
// close it before returning; a busy database is waited for up to 10 s, a set stop ends the wait.
// They throw Error with the user's message (a missing database:
// "这个保存目录还没有监测记录，请先运行一次任务"), or Cancelled when `stop` is set, including
// when the flag interrupts a running statement. They never write the database.

// The newest page of at most 200 event payloads (each with its `event_id`) under the filter.
HistoryPage read_history_page(const QString& output, const HistoryFilter& filter, const StopFlag& stop);

// Writes every matching event, newest first, to `path` as CSV (UTF-8 with BOM, CR LF, eleven
// columns, formula guard) through a temporary file in the same folder and one atomic rename, so
// a failed or stopped export never leaves a partial file under `path`. Returns the events written.
long long export_history_csv(const QString& output, const HistoryFilter& filter, const QString& path,
                             const StopFlag& stop);

// One plotted value of a field: when it was recorded (milliseconds since 1970 UTC), the number
// its text reads as, and that number's exact decimal text for display.
struct TrendPoint
{
    long long msecs = 0;
    double value = 0;
    QString number;
};

// The values of one field of one target over time, oldest first, and how many recorded values
// were left out because they read as no single number.
struct FieldTrend
{
    std::vector<TrendPoint> points;
    long long left_out = 0;
};

// The point an event contributes: its time text (with UTC offset) and its new value. Nothing when
// the value is absent, reads as no number or several (parse_number), is too large for a double,
// or the time is unreadable.
std::optional<TrendPoint> trend_point(const QString& time, const std::optional<QString>& value);

// Every baseline and change event of the field named `field` of the target at `locator`, as a
// trend: points ordered by time (recording order among equal times). Reads like the page query.
FieldTrend read_field_trend(const QString& output, const QString& locator, const QString& field, const StopFlag& stop);

// Indices of at most `limit` (at least 4) of the points [from, to), which are ordered by time:
// all of them when they fit, else per time bucket its first, lowest, highest and last point, so
// no spike and no step of the line is lost at the width it is drawn. Indices ascend.
std::vector<size_t> reduce_trend(const std::vector<TrendPoint>& points, size_t from, size_t to, size_t limit);

// A data cell made safe for spreadsheets: an apostrophe before text that would start a formula.
QString csv_formula_guard(const QString& text);
// One CSV field: enclosed in double quotes (inner ones doubled) when it holds a comma, a double
// quote, CR or LF; otherwise bare.
QString csv_field(const QString& text);

} // namespace lumivale
