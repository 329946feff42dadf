#pragma once

#include <vector>

#include <QString>
#include <QStringList>

#include "app/json.h"
#include "extract/field_rule.h"

namespace lumivale {

class StopFlag;

// The overview of a task's targets: for every target its state, failures, last check and last
// change and the current value of every enabled field, read from the output directory's state
// database beside a run. The window and lumivale-cli's `status` read the same rows through this.

// What the overview needs of a task.
struct OverviewTask
{
    QStringList inputs;
    bool recursive = false;
    bool preserve = false;
    // The output directory as the user's tools expand it (expanded_output); made absolute here.
    QString output;
    int max_mb = 8;
    // The enabled fields, in the order of the field list, with their signatures.
    std::vector<FieldRule> fields;
    std::vector<QString> signatures;
};

// The task of a validated task configuration document. Throws Error on a broken field rule.
OverviewTask overview_task(const Json& config);

// The current value of one field of a target, for the field's current signature.
struct OverviewValue
{
    enum class State {
        unread,  // nothing recorded under the current signature yet
        present, // `text` is the value
        missing, // the field matched nothing
        failed   // the extraction failed; `text` is its message
    };
    State state = State::unread;
    QString text;
};

struct OverviewRow
{
    // The target record: as the sources give it, or as stored for a target no longer in them.
    Json target;
    bool in_sources = true;
    bool checked = false;
    long long failures = 0;
    // Time texts, empty when none; and their milliseconds since 1970 UTC (-1 when none).
    QString last_checked;
    QString last_change;
    qint64 last_checked_msecs = -1;
    qint64 last_change_msecs = -1;
    // The last failure's text while the target fails; empty otherwise.
    QString error;
    // The latest-values file under the task's layout, empty when none has been allotted.
    QString latest_file;
    // One per field of the task, in its order.
    std::vector<OverviewValue> values;
};

// "正常", "失败" or "未检查".
QString overview_state(const OverviewRow& row);
// The state as a table shows it: "正常", "失败 {n} 次" or "未检查".
QString overview_state_text(const OverviewRow& row);
// What a value's cell says when it holds no text: "缺失" for an absent value, "提取失败" for a failed
// extraction; empty for a present or unread value.
QString overview_value_label(const OverviewValue& value);
// A time text shortened for a table: "2026-01-02 03:04:05" (the local time as recorded, without its
// offset); other texts unchanged.
QString overview_time(const QString& time);

// The task's targets as its sources give them, each once in the order found (nothing is
// fetched). Unreadable sources are reported to `reports` and skipped. Throws Cancelled.
std::vector<Json> overview_sources(const OverviewTask& task, const StopFlag& stop, QStringList* reports = nullptr);

// The rows of `sources` (overview_sources), then with `include_stale` every other stored target
// in order of discovery. Without a database every target is unchecked. Reads through a read-only
// connection of its own, opened and closed here; throws Error with the user's message, or
// Cancelled when `stop` is set.
std::vector<OverviewRow> read_overview(const OverviewTask& task, const std::vector<Json>& sources, bool include_stale,
                                       const StopFlag& stop);

// The filters of the overview.
enum class OverviewFilter { all, failing, changed_recently, unchecked, missing };
// Whether `row` passes `filter`; "recently" means within 24 hours before `now_msecs`.
bool overview_matches(const OverviewRow& row, OverviewFilter filter, qint64 now_msecs);
// Whether the name, the address or a value holds `needle` (in any letter case); an empty needle
// matches every row.
bool overview_search_matches(const OverviewRow& row, const QString& needle);

} // namespace lumivale
