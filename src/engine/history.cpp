#include "engine/history.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#include <QDateTime>
#include <QStringList>

#include "app/error.h"
#include "app/stop_flag.h"
#include "app/text.h"
#include "engine/csv_file.h"
#include "engine/read_connection.h"
#include "engine/sqlite_db.h"
#include "extract/number.h"
#include "notify/event_record.h"
#include "notify/event_text.h"

namespace lumivale {

namespace {

const QString MISSING = QStringLiteral("（缺失）");

struct BuiltQuery
{
    QByteArray sql;
    std::vector<QString> texts;
    bool with_before = false;
    long long before = 0;
};

// Every value is bound as a parameter; only fixed clauses are joined into the statement text.
BuiltQuery build_query(const HistoryFilter& filter, bool page)
{
    BuiltQuery query;
    QStringList conditions;
    int index = 1;
    if (!filter.kind.isEmpty()) {
        conditions << QStringLiteral("kind = ?%1").arg(index++);
        query.texts.push_back(filter.kind);
    }
    if (!filter.search.isEmpty()) {
        conditions << QStringLiteral("(instr(locator, ?%1) > 0 OR instr(field_name, ?%1) > 0)").arg(index++);
        query.texts.push_back(filter.search);
    }
    if (!filter.target_id.isEmpty()) {
        conditions << QStringLiteral("target_id = ?%1").arg(index++);
        query.texts.push_back(filter.target_id);
    }
    if (page && filter.before != 0) {
        conditions << QStringLiteral("seq < ?%1").arg(index++);
        query.with_before = true;
        query.before = filter.before;
    }
    QString sql = QStringLiteral("SELECT seq, payload FROM events");
    if (!conditions.isEmpty())
        sql += QStringLiteral(" WHERE ") + conditions.join(QStringLiteral(" AND "));
    sql += QStringLiteral(" ORDER BY seq DESC");
    if (page)
        sql += QStringLiteral(" LIMIT %1").arg(HISTORY_PAGE_SIZE + 1);
    query.sql = sql.toUtf8();
    return query;
}

SqliteStatement prepare(SqliteDb& db, const BuiltQuery& query)
{
    SqliteStatement statement = db.prepare(query.sql.constData());
    int index = 1;
    for (const QString& text : query.texts)
        statement.bind(index++, text);
    if (query.with_before)
        statement.bind(index, query.before);
    return statement;
}

QString text_cell(const Json& value)
{
    if (value.is_string())
        return value.as_string();
    if (value.is_null())
        return QString();
    return json_line(value);
}

QString value_cell(const Json& payload, const QString& key)
{
    const Json& value = payload[key];
    return value.is_null() ? MISSING : text_cell(value);
}

// The cells of one event's CSV record, before the formula guard.
QStringList event_record(long long seq, const Json& payload)
{
    const Json* meta = payload.find(event_key::META);
    return {
        QString::number(seq),
        text_cell(payload[event_key::TIME]),
        event_label(text_cell(payload[event_key::TYPE])),
        text_cell(payload[event_key::TARGET]),
        text_cell(payload[event_key::SOURCE_FILE]),
        text_cell(payload[event_key::FIELD]),
        value_cell(payload, event_key::OLD),
        value_cell(payload, event_key::NEW),
        payload[event_key::NOTIFICATION_REQUESTED].as_bool() ? QStringLiteral("是") : QStringLiteral("否"),
        text_cell(payload[event_key::DETAIL]),
        meta ? json_line(*meta) : QString(),
    };
}

} // namespace

QString csv_formula_guard(const QString& text)
{
    if (text.startsWith(QLatin1Char('\t')) || text.startsWith(QLatin1Char('\r')))
        return QLatin1Char('\'') + text;
    for (const QChar c : text) {
        if (is_space(c))
            continue;
        if (c == QLatin1Char('=') || c == QLatin1Char('+') || c == QLatin1Char('-') || c == QLatin1Char('@'))
            return QLatin1Char('\'') + text;
        break;
    }
    return text;
}

QString csv_field(const QString& text)
{
    for (const QChar c : text) {
        if (c == QLatin1Char(',') || c == QLatin1Char('"') || c == QLatin1Char('\r') || c == QLatin1Char('\n')) {
            QString quoted = text;
            quoted.replace(QLatin1Char('"'), QStringLiteral("\"\""));
            return QLatin1Char('"') + quoted + QLatin1Char('"');
        }
    }
    return text;
}

HistoryPage read_history_page(const QString& output, const HistoryFilter& filter, const StopFlag& stop)
{
    check_stop(stop);
    return stoppable(stop, [&] {
        ReadConnection connection(output, stop);
        SqliteStatement statement = prepare(connection.db(), build_query(filter, true));
        HistoryPage page;
        while (statement.step()) {
            if (int(page.rows.size()) == HISTORY_PAGE_SIZE) {
                page.more = true;
                break;
            }
            page.rows.push_back(parse_json(statement.text(1)));
        }
        check_stop(stop);
        return page;
    });
}

long long export_history_csv(const QString& output, const HistoryFilter& filter, const QString& path,
                             const StopFlag& stop)
{
    check_stop(stop);
    return stoppable(stop, [&] {
        ReadConnection connection(output, stop);
        CsvFile file(path);
        file.write_record({QStringLiteral("事件编号"), QStringLiteral("时间"), QStringLiteral("事件"),
                           QStringLiteral("目标"), QStringLiteral("来源文件"), QStringLiteral("字段"),
                           QStringLiteral("旧值"), QStringLiteral("新值"), QStringLiteral("请求通知"),
                           QStringLiteral("详情"), QStringLiteral("请求信息")},
                          false);

        SqliteStatement statement = prepare(connection.db(), build_query(filter, false));
        long long count = 0;
        // Rows stream from the query to the file; the history is never held in memory.
        while (statement.step()) {
            check_stop(stop);
            file.write_record(event_record(statement.integer(0), parse_json(statement.text(1))), true);
            ++count;
        }
        file.commit(stop);
        return count;
    });
}

std::optional<TrendPoint> trend_point(const QString& time, const std::optional<QString>& value)
{
    if (!value)
        return std::nullopt;
    const QDateTime when = QDateTime::fromString(time, Qt::ISODate);
    if (!when.isValid())
        return std::nullopt;
    QString number;
    try {
        number = parse_number(*value).to_text();
    } catch (const Error&) {
        return std::nullopt;
    }
    bool ok = false;
    const double plotted = number.toDouble(&ok);
    if (!ok || !std::isfinite(plotted))
        return std::nullopt;
    return TrendPoint{when.toMSecsSinceEpoch(), plotted, number};
}

FieldTrend read_field_trend(const QString& output, const QString& locator, const QString& field, const StopFlag& stop)
{
    check_stop(stop);
    return stoppable(stop, [&] {
        ReadConnection connection(output, stop);
        // SQLite reads the value out of the payload, far faster than parsing every payload here;
        // a payload it finds malformed is handed over whole and read by our own reader.
        SqliteStatement statement = connection.db().prepare(
            "SELECT time, CASE WHEN json_valid(payload) THEN json_extract(payload, '$.new') END, "
            "CASE WHEN json_valid(payload) THEN NULL ELSE payload END FROM events "
            "WHERE locator = ?1 AND field_name = ?2 AND kind IN ('baseline', 'change') ORDER BY seq");
        statement.bind(1, locator);
        statement.bind(2, field);
        FieldTrend trend;
        for (long long row = 0; statement.step(); ++row) {
            // Reading the values costs more than the query's own steps; stop between them too.
            if (row % 1024 == 0)
                check_stop(stop);
            std::optional<QString> value;
            if (!statement.is_null(2)) {
                // NaN and Infinity are ours but not standard JSON; anything worse is left out too.
                try {
                    const Json payload = parse_json(statement.text(2));
                    if (!payload[event_key::NEW].is_null())
                        value = text_cell(payload[event_key::NEW]);
                } catch (const Error&) {
                }
            } else if (!statement.is_null(1)) {
                value = statement.text(1);
            }
            if (std::optional<TrendPoint> point = trend_point(statement.text(0), value))
                trend.points.push_back(std::move(*point));
            else
                ++trend.left_out;
        }
        check_stop(stop);
        // A clock set back between checks must not fold the line over itself.
        std::stable_sort(trend.points.begin(), trend.points.end(),
                         [](const TrendPoint& x, const TrendPoint& y) { return x.msecs < y.msecs; });
        return trend;
    });
}

std::vector<size_t> reduce_trend(const std::vector<TrendPoint>& points, size_t from, size_t to, size_t limit)
{
    limit = std::max<size_t>(limit, 4);
    to = std::min(to, points.size());
    std::vector<size_t> kept;
    if (to <= from)
        return kept;
    if (to - from <= limit) {
        kept.resize(to - from);
        std::iota(kept.begin(), kept.end(), from);
        return kept;
    }
    const size_t buckets = limit / 4;
    const long long start = points[from].msecs;
    const double span = double(points[to - 1].msecs - start);
    auto bucket_of = [&](size_t i) {
        if (span <= 0)
            return size_t(0);
        return std::min(buckets - 1, size_t(double(points[i].msecs - start) / span * double(buckets)));
    };
    kept.reserve(limit);
    for (size_t i = from; i < to;) {
        const size_t bucket = bucket_of(i);
        size_t low = i;
        size_t high = i;
        size_t last = i;
        const size_t first = i;
        for (++i; i < to && bucket_of(i) == bucket; ++i) {
            if (points[i].value < points[low].value)
                low = i;
            if (points[i].value > points[high].value)
                high = i;
            last = i;
        }
        size_t chosen[] = {first, low, high, last};
        std::sort(std::begin(chosen), std::end(chosen));
        for (const size_t index : chosen) {
            if (kept.empty() || kept.back() != index)
                kept.push_back(index);
        }
    }
    return kept;
}

} // namespace lumivale
