#include "engine/target_checks.h"

#include <algorithm>

#include <QDateTime>

#include "app/error.h"
#include "app/stop_flag.h"
#include "engine/sqlite_db.h"
#include "notify/event_text.h"

namespace lumivale {

namespace {

const char* const CHECK_SCHEMA = R"sql(
CREATE TABLE IF NOT EXISTS target_checks (
    target_id TEXT PRIMARY KEY,
    checked_at TEXT NOT NULL,
    error TEXT NOT NULL DEFAULT '',
    field_errors TEXT NOT NULL DEFAULT '{}',
    changed_at TEXT
);
CREATE TABLE IF NOT EXISTS store_marks (
    name TEXT PRIMARY KEY,
    value INTEGER NOT NULL
);
)sql";

constexpr int STOP_STEP = 1024;

bool has_table(SqliteDb& db, const char* name)
{
    SqliteStatement find = db.prepare("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?1");
    find.bind(1, QString::fromLatin1(name));
    return find.step();
}

long long newest_event(SqliteDb& db)
{
    SqliteStatement newest = db.prepare("SELECT IFNULL(MAX(seq), 0) FROM events");
    newest.step();
    return newest.integer(0);
}

// The later of two time texts; an unreadable one loses.
const QString& later(const QString& a, const QString& b)
{
    return time_msecs(b) > time_msecs(a) ? b : a;
}

Json field_errors_of(const QString& text)
{
    if (text.isEmpty() || text == QLatin1String("{}"))
        return Json::object();
    try {
        Json value = parse_json(text);
        if (value.is_object())
            return value;
    } catch (const Error&) {
    }
    return Json::object();
}

// What the events after the mark say of one target, newest first.
struct Seen
{
    QString latest;
    QString changed_at;
    bool error = false;
    QString error_text;
};

} // namespace

void create_check_tables(SqliteDb& db)
{
    db.exec(CHECK_SCHEMA);
}

long long check_mark(SqliteDb& db)
{
    if (!has_table(db, "store_marks"))
        return -1;
    SqliteStatement read = db.prepare("SELECT value FROM store_marks WHERE name = 'target_checks'");
    return read.step() ? read.integer(0) : -1;
}

CheckRecords current_check_records(SqliteDb& db, const StopFlag* stop, QStringList* folded)
{
    CheckRecords records;
    long long mark = -1;
    if (has_table(db, "target_checks")) {
        mark = check_mark(db);
        SqliteStatement read =
            db.prepare("SELECT target_id, checked_at, error, field_errors, changed_at FROM target_checks");
        for (int row = 0; read.step(); ++row) {
            if (row % STOP_STEP == 0)
                check_stop(stop);
            CheckRecord& record = records[read.text(0)];
            record.checked_at = read.text(1);
            record.error = read.text(2);
            record.field_errors = field_errors_of(read.text(3));
            record.changed_at = read.is_null(4) ? QString() : read.text(4);
        }
    }
    if (mark >= newest_event(db))
        return records;

    // Events nobody noted: an older release recorded them, or the tables are new.
    QHash<QString, Seen> seen;
    {
        SqliteStatement events = db.prepare("SELECT target_id, kind, time, CASE WHEN kind = 'error' THEN payload END "
                                            "FROM events WHERE seq > ?1 ORDER BY seq DESC");
        events.bind(1, std::max(mark, 0LL));
        for (int row = 0; events.step(); ++row) {
            if (row % STOP_STEP == 0)
                check_stop(stop);
            Seen& target = seen[events.text(0)];
            if (target.latest.isEmpty())
                target.latest = events.text(2);
            const QString kind = events.text(1);
            if (kind == event_kind::CHANGE && target.changed_at.isEmpty()) {
                target.changed_at = events.text(2);
            } else if (kind == event_kind::FAILURE && !target.error) {
                target.error = true;
                try {
                    target.error_text = failure_text(member_text(parse_json(events.text(3)), event_key::DETAIL));
                } catch (const Error&) {
                }
            }
        }
    }
    // Checks that recorded no event still moved their baselines on.
    QHash<QString, QString> baselines;
    {
        SqliteStatement newest = db.prepare("SELECT target_id, MAX(checked_at) FROM baselines GROUP BY target_id");
        while (newest.step())
            baselines.insert(newest.text(0), newest.text(1));
    }
    for (auto found = seen.cbegin(); found != seen.cend(); ++found) {
        CheckRecord& record = records[found.key()];
        const Seen& what = found.value();
        const QString checked_at = later(later(record.checked_at, what.latest), baselines.value(found.key()));
        // A check this record did not see may have read the fields its failures name.
        if (checked_at != record.checked_at)
            record.field_errors = Json::object();
        record.checked_at = checked_at;
        if (!what.changed_at.isEmpty())
            record.changed_at = what.changed_at;
        if (what.error)
            record.error = what.error_text;
        if (folded)
            folded->append(found.key());
    }
    return records;
}

void write_check_record(SqliteDb& db, const QString& target_id, const CheckRecord& record)
{
    SqliteStatement write = db.kept("INSERT OR REPLACE INTO target_checks "
                                    "(target_id, checked_at, error, field_errors, changed_at) "
                                    "VALUES (?1, ?2, ?3, ?4, NULLIF(?5, ''))");
    write.bind(1, target_id)
        .bind(2, record.checked_at)
        .bind(3, record.error)
        .bind(4, json_line(record.field_errors))
        .bind(5, record.changed_at)
        .run();
}

void set_check_mark(SqliteDb& db)
{
    db.kept("INSERT OR REPLACE INTO store_marks (name, value) "
            "VALUES ('target_checks', (SELECT IFNULL(MAX(seq), 0) FROM events))")
        .run();
}

QString failure_text(const QString& detail)
{
    const std::optional<FailureDetail> parts = failure_parts(detail);
    return parts ? parts->reason : detail;
}

namespace {

// Days from 1970-01-01 to a date of the proleptic Gregorian calendar.
long long days_from_civil(long long year, unsigned month, unsigned day)
{
    year -= month <= 2 ? 1 : 0;
    const long long era = (year >= 0 ? year : year - 399) / 400;
    const unsigned year_of_era = unsigned(year - era * 400);
    const unsigned day_of_year = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    const unsigned day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
    return era * 146097 + (long long)day_of_era - 719468;
}

// The digits at `at` as a number, or -1 when any is not a digit.
int digits(const QString& text, int at, int count)
{
    int value = 0;
    for (int i = at; i < at + count; ++i) {
        const char16_t c = text[i].unicode();
        if (c < u'0' || c > u'9')
            return -1;
        value = value * 10 + (c - u'0');
    }
    return value;
}

} // namespace

qint64 time_msecs(const QString& time)
{
    if (time.isEmpty())
        return -1;
    // The program's own time texts, "2026-01-02T03:04:05+08:00", read without QDateTime: readers
    // turn tens of thousands of them at a time.
    if (time.size() == 25 && time[4] == QLatin1Char('-') && time[7] == QLatin1Char('-') &&
        time[10] == QLatin1Char('T') && time[13] == QLatin1Char(':') && time[16] == QLatin1Char(':') &&
        (time[19] == QLatin1Char('+') || time[19] == QLatin1Char('-')) && time[22] == QLatin1Char(':')) {
        const int year = digits(time, 0, 4), month = digits(time, 5, 2), day = digits(time, 8, 2);
        const int hour = digits(time, 11, 2), minute = digits(time, 14, 2), second = digits(time, 17, 2);
        const int offset_hours = digits(time, 20, 2), offset_minutes = digits(time, 23, 2);
        if (year >= 0 && month >= 1 && month <= 12 && day >= 1 && day <= 31 && hour >= 0 && hour < 24 && minute >= 0 &&
            minute < 60 && second >= 0 && second < 61 && offset_hours >= 0 && offset_minutes >= 0) {
            const long long offset = (offset_hours * 60LL + offset_minutes) * (time[19] == QLatin1Char('+') ? 1 : -1);
            const long long seconds = days_from_civil(year, unsigned(month), unsigned(day)) * 86400 + hour * 3600LL +
                                      minute * 60LL + second - offset * 60;
            return seconds * 1000;
        }
    }
    const QDateTime when = QDateTime::fromString(time, Qt::ISODate);
    return when.isValid() ? when.toMSecsSinceEpoch() : -1;
}

} // namespace lumivale
