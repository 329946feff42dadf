#include "engine/target_overview.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QSet>

#include "app/error.h"
#include "app/output_names.h"
#include "app/stop_flag.h"
#include "engine/monitor_store.h"
#include "engine/read_connection.h"
#include "engine/sqlite_db.h"
#include "engine/start_checks.h"
#include "engine/target_checks.h"
#include "extract/task_config.h"
#include "targets/discovery.h"

namespace lumivale {

namespace {

constexpr int STOP_STEP = 1024;
constexpr qint64 RECENT_MSECS = 24LL * 3600 * 1000;

OverviewRow unchecked_row(const Json& target, size_t fields)
{
    OverviewRow row;
    row.target = target;
    row.values.resize(fields);
    return row;
}

} // namespace

OverviewTask overview_task(const Json& config)
{
    OverviewTask task;
    for (const Json& input : config[config_key::INPUTS].items())
        task.inputs << input.as_string();
    task.recursive = config[config_key::RECURSIVE].as_bool();
    task.preserve = config[config_key::PRESERVE].as_bool();
    task.output = QFileInfo(expanded_output(config[config_key::OUTPUT].as_string())).absoluteFilePath();
    task.max_mb = int(config[config_key::OPTIONS][option_key::MAX_MB].as_int64());
    if (task.max_mb <= 0)
        task.max_mb = 8;
    for (const Json& record : config[config_key::FIELDS].items()) {
        if (!record[field_key::ENABLED].as_bool())
            continue;
        task.fields.push_back(FieldRule::from_record(record));
        task.signatures.push_back(task.fields.back().signature());
    }
    return task;
}

QString overview_state(const OverviewRow& row)
{
    if (row.failures > 0)
        return QStringLiteral("失败");
    return row.checked ? QStringLiteral("正常") : QStringLiteral("未检查");
}

QString overview_state_text(const OverviewRow& row)
{
    if (row.failures > 0)
        return QStringLiteral("失败 %1 次").arg(row.failures);
    return overview_state(row);
}

QString overview_value_label(const OverviewValue& value)
{
    switch (value.state) {
    case OverviewValue::State::missing:
        return QStringLiteral("缺失");
    case OverviewValue::State::failed:
        return QStringLiteral("提取失败");
    case OverviewValue::State::present:
    case OverviewValue::State::unread:
        break;
    }
    return QString();
}

QString overview_time(const QString& time)
{
    if (time.size() < 19 || time[10] != QLatin1Char('T'))
        return time;
    QString shown = time.left(19);
    shown[10] = QLatin1Char(' ');
    return shown;
}

std::vector<Json> overview_sources(const OverviewTask& task, const StopFlag& stop, QStringList* reports)
{
    TargetSequence sequence = discover_targets(
        task.inputs, task.recursive, task.preserve, task.output, &stop,
        [reports](LogLevel, const QString& message) {
            if (reports)
                reports->append(message);
        },
        task.max_mb);
    std::vector<Json> targets;
    QSet<QString> seen;
    while (std::optional<Json> target = sequence.next()) {
        // As in a scan, the first occurrence of a target is the one that counts.
        const QString id = member_text(*target, target_key::ID);
        if (seen.contains(id))
            continue;
        seen.insert(id);
        targets.push_back(std::move(*target));
    }
    return targets;
}

std::vector<OverviewRow> read_overview(const OverviewTask& task, const std::vector<Json>& sources, bool include_stale,
                                       const StopFlag& stop)
{
    check_stop(stop);
    const size_t fields = task.fields.size();
    if (!ReadConnection::exists(task.output)) {
        std::vector<OverviewRow> rows;
        rows.reserve(sources.size());
        for (const Json& target : sources)
            rows.push_back(unchecked_row(target, fields));
        return rows;
    }
    return stoppable(stop, [&] {
        ReadConnection connection(task.output, stop);
        SqliteDb& db = connection.db();
        std::vector<OverviewRow> rows;
        rows.reserve(sources.size());
        QHash<QString, int> index_of;
        index_of.reserve(int(sources.size()));
        for (const Json& target : sources) {
            index_of.insert(member_text(target, target_key::ID), int(rows.size()));
            rows.push_back(unchecked_row(target, fields));
        }

        // Failure counts; with `include_stale` the other stored targets join in order of discovery.
        {
            SqliteStatement read = db.prepare(include_stale ? "SELECT id, failures, payload FROM targets ORDER BY seq"
                                                            : "SELECT id, failures FROM targets");
            for (int row = 0; read.step(); ++row) {
                if (row % STOP_STEP == 0)
                    check_stop(stop);
                const QString id = read.text(0);
                const auto found = index_of.constFind(id);
                if (found != index_of.constEnd()) {
                    rows[size_t(*found)].failures = read.integer(1);
                    continue;
                }
                if (!include_stale)
                    continue;
                Json target;
                try {
                    target = parse_json(read.text(2));
                } catch (const Error&) {
                    target = Json::object({{target_key::ID, id}});
                }
                index_of.insert(id, int(rows.size()));
                rows.push_back(unchecked_row(target, fields));
                rows.back().in_sources = false;
                rows.back().failures = read.integer(1);
            }
        }

        QHash<QString, int> field_of;
        for (size_t i = 0; i < fields; ++i)
            field_of.insert(task.fields[i].id, int(i));
        const auto field_index = [&](const QString& field_id, const QString& signature) {
            const int field = field_of.value(field_id, -1);
            return field >= 0 && task.signatures[size_t(field)] == signature ? field : -1;
        };

        {
            SqliteStatement read = db.prepare("SELECT target_id, field_id, signature, value FROM baselines");
            for (int row = 0; read.step(); ++row) {
                if (row % STOP_STEP == 0)
                    check_stop(stop);
                const auto found = index_of.constFind(read.text(0));
                if (found == index_of.constEnd())
                    continue;
                const int field = field_index(read.text(1), read.text(2));
                if (field < 0)
                    continue;
                OverviewValue& value = rows[size_t(*found)].values[size_t(field)];
                // A value the store cannot read shows as unread rather than failing the whole view.
                try {
                    const Json stored_value = parse_json(read.text(3));
                    value.state =
                        stored_value.is_string() ? OverviewValue::State::present : OverviewValue::State::missing;
                    value.text = stored_value.as_string();
                } catch (const Error&) {
                }
            }
        }

        {
            SqliteStatement read = db.prepare("SELECT target_id, layout, relbase FROM outputs");
            const QDir output(task.output);
            // Without preserved folders every target has the same layout.
            const QString flat = output_layout(QStringLiteral("."), false);
            QHash<QString, QString> layouts;
            for (int row = 0; read.step(); ++row) {
                if (row % STOP_STEP == 0)
                    check_stop(stop);
                const auto found = index_of.constFind(read.text(0));
                if (found == index_of.constEnd())
                    continue;
                OverviewRow& target = rows[size_t(*found)];
                const QString layout = read.text(1);
                if (!task.preserve) {
                    if (layout != flat)
                        continue;
                } else {
                    const QString relative = member_text(target.target, target_key::RELATIVE_PATH);
                    auto known = layouts.constFind(relative);
                    if (known == layouts.constEnd())
                        known = layouts.insert(relative, output_layout(output_subfolder(target.target, true), true));
                    if (layout != *known)
                        continue;
                }
                target.latest_file = output.filePath(read.text(2) + LATEST_SUFFIX);
            }
        }

        const CheckRecords checks = current_check_records(db, &stop);
        for (auto check = checks.constBegin(); check != checks.constEnd(); ++check) {
            const auto found = index_of.constFind(check.key());
            if (found == index_of.constEnd())
                continue;
            OverviewRow& row = rows[size_t(*found)];
            row.checked = !check->checked_at.isEmpty();
            row.last_checked = check->checked_at;
            row.last_checked_msecs = time_msecs(check->checked_at);
            row.last_change = check->changed_at;
            row.last_change_msecs = time_msecs(check->changed_at);
            if (row.failures > 0)
                row.error = check->error;
            // An extraction that failed under the field's current rule outranks the last good value.
            for (const Json::Member& failed : check->field_errors.members()) {
                const Json& entry = failed.second;
                if (!entry.is_array() || entry.items().size() != 2)
                    continue;
                const int field = field_index(failed.first, entry.items()[0].as_string());
                if (field >= 0)
                    row.values[size_t(field)] = {OverviewValue::State::failed, entry.items()[1].as_string()};
            }
        }
        for (OverviewRow& row : rows)
            row.checked = row.checked || row.failures > 0;
        check_stop(stop);
        return rows;
    });
}

bool overview_matches(const OverviewRow& row, OverviewFilter filter, qint64 now_msecs)
{
    switch (filter) {
    case OverviewFilter::all:
        return true;
    case OverviewFilter::failing:
        return row.failures > 0;
    case OverviewFilter::changed_recently:
        return row.last_change_msecs >= 0 && row.last_change_msecs >= now_msecs - RECENT_MSECS;
    case OverviewFilter::unchecked:
        return !row.checked;
    case OverviewFilter::missing:
        for (const OverviewValue& value : row.values) {
            if (value.state == OverviewValue::State::missing)
                return true;
        }
        return false;
    }
    return true;
}

bool overview_search_matches(const OverviewRow& row, const QString& needle)
{
    if (needle.isEmpty())
        return true;
    const auto holds = [&needle](const QString& text) { return text.contains(needle, Qt::CaseInsensitive); };
    if (holds(member_text(row.target, target_key::LABEL)) || holds(member_text(row.target, target_key::LOCATOR)))
        return true;
    for (const OverviewValue& value : row.values) {
        if (value.state == OverviewValue::State::present && holds(value.text))
            return true;
    }
    return false;
}

} // namespace lumivale
