#pragma once

#include <QHash>
#include <QString>
#include <QStringList>

#include "app/json.h"

namespace lumivale {

class SqliteDb;
class StopFlag;

// What the store knows of each target's last check, for the target overview. It lives in tables
// of its own (target_checks and the mark in store_marks) that an older release neither knows nor
// needs: that release keeps running on the folder, and what it records meanwhile is folded in
// from its events the next time the folder is read or opened.
struct CheckRecord
{
    // Time text of the last check; empty when none is known.
    QString checked_at;
    // What the last failed check reported (without the failure count); shown only while the
    // target's failure count is above 0.
    QString error;
    // Fields whose extraction failed at the last check that fetched the target: an object of
    // field id → [signature, message].
    Json field_errors = Json::object();
    // Time text of the newest change event; empty when none.
    QString changed_at;
};

using CheckRecords = QHash<QString, CheckRecord>;

// Creates the tables when missing; part of the store's schema.
void create_check_tables(SqliteDb& db);

// The last event number the records reflect (-1 when the tables do not exist or hold no mark).
long long check_mark(SqliteDb& db);

// The records as the tables hold them (none when the tables do not exist), with the events after
// the mark folded in (every event when there is no mark), so the result is current whichever
// release wrote last. `folded` receives the ids whose records the fold changed, when given.
// Read-only; throws Error from the database, Cancelled when `stop` is set.
CheckRecords current_check_records(SqliteDb& db, const StopFlag* stop = nullptr, QStringList* folded = nullptr);

// Writes one record and sets the mark to the newest event number, in the open transaction.
void write_check_record(SqliteDb& db, const QString& target_id, const CheckRecord& record);
void set_check_mark(SqliteDb& db);

// The failure text of an error event's detail: "连续失败 3 次；超时" reads "超时".
QString failure_text(const QString& detail);

// Milliseconds since 1970 UTC of a time text, or -1 when it is empty or unreadable.
qint64 time_msecs(const QString& time);

} // namespace lumivale
