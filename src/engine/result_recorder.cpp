#include "engine/result_recorder.h"

#include <algorithm>
#include <cmath>

#include <QStringList>

#include "app/display.h"
#include "app/error.h"
#include "app/files.h"
#include "app/output_names.h"
#include "engine/latest_record.h"
#include "engine/monitor_store.h"
#include "engine/run_options.h"
#include "extract/compiled_rule.h"
#include "extract/conditions.h"
#include "notify/event_record.h"
#include "targets/fetch.h"
#include "targets/target_record.h"

namespace lumivale {

namespace {

// A value of the fetch meta record as the log line shows it: texts bare, numbers as written in JSON.
QString meta_text(const Json& value)
{
    switch (value.type()) {
    case Json::Type::String:
    case Json::Type::Integer:
        return value.text();
    case Json::Type::Double:
        return json_double_text(value.as_double());
    default:
        return json_line(value);
    }
}

// The time of a check for its "检查完成" line: as the meta record has it, or, when the check waited
// for its host's turn, its own time with that wait beside it, so spacing is not read as a slow site.
QString check_time_text(const Json& elapsed, double host_wait)
{
    if (host_wait < 0.001)
        return meta_text(elapsed) + QStringLiteral(" 秒");
    const double own = std::max(0.0, std::round((elapsed.as_double() - host_wait) * 1000.0) / 1000.0);
    return QStringLiteral("%1 秒（另等候同站间隔 %2 秒）").arg(json_double_text(own), json_double_text(host_wait));
}

// The fields whose extraction failed, for the store's note of the check: id → [signature, message].
Json failed_fields(const Fetched& fetched, const std::vector<CompiledRule>& fields)
{
    Json failed = Json::object();
    for (const CompiledRule& field : fields) {
        const FieldOutcome* outcome = fetched.field(field.rule().id);
        if (outcome && outcome->failed())
            failed.insert(field.rule().id, Json::array({field.signature(), *outcome->failure}));
    }
    return failed;
}

} // namespace

ResultRecorder::ResultRecorder(MonitorStore& store, const RunOptions& options, const std::vector<CompiledRule>& fields,
                               RunCounters& counters, Report report, Notify notify)
    : store_(store), options_(options), fields_(fields), counters_(counters), report_(std::move(report)),
      notify_(std::move(notify))
{
}

RecordedCheck ResultRecorder::record_check(const FetchResult& result)
{
    if (result.stopped())
        return {};
    const QString target_id = member_text(result.target, target_key::ID);
    if (const Failed* failed = result.failed()) {
        // Baselines and the latest-values file keep what the last good check found.
        record_failure(result.target, failed->message, Json());
        store_.note_check(target_id, failed->message, Json());
        return {};
    }
    const Fetched& fetched = *result.fetched();
    const QString failure = fetched.any_failed() ? field_failures(fetched) : QString();
    if (fetched.any_failed())
        record_failure(result.target, failure, fetched.meta);
    else
        record_recovery(result.target, fetched.meta);

    Json entries = Json::array();
    int changes = 0;
    for (std::size_t i = 0; i < fields_.size(); ++i)
        entries.append(record_field(result.target, fetched, i, changes));
    store_.note_check(target_id, failure, failed_fields(fetched, fields_));
    return finished_check(result.target, fetched, std::move(entries), changes);
}

void ResultRecorder::record_failure(const Json& target, const QString& detail, const Json& meta)
{
    const QString target_id = member_text(target, target_key::ID);
    const long long failures = store_.add_failure(target_id);
    bool notice = false;
    if (options_.failure_notice && failures >= options_.failure_threshold)
        notice = store_.allow_notice(QStringLiteral("error:") + target_id, options_.cooldown);
    const Json payload = store_.event(target, event_kind::FAILURE, QString(), std::nullopt, std::nullopt,
                                      failure_detail(failures, detail), notice, meta);
    ++counters_.errors;
    // One multi-argument fill: a "%2" inside an address must never be taken for a placeholder.
    report_(LogLevel::Error, QStringLiteral("%1 | %2 | 连续失败 %3 次 | %4")
                                 .arg(member_text(target, target_key::LABEL), member_text(target, target_key::LOCATOR),
                                      QString::number(failures), detail));
    if (notice)
        notify_(payload);
}

void ResultRecorder::record_recovery(const Json& target, const Json& meta)
{
    const long long before = store_.clear_failures(member_text(target, target_key::ID));
    if (before <= 0)
        return;
    // Recovery notices take no cooldown: one is owed for every failure streak that was announced.
    const bool notice = options_.failure_notice && before >= options_.failure_threshold;
    const Json payload = store_.event(target, event_kind::RECOVERED, QString(), std::nullopt, std::nullopt,
                                      QStringLiteral("已从连续 %1 次失败中恢复").arg(before), notice, meta);
    if (notice)
        notify_(payload);
    report_(LogLevel::Info, member_text(target, target_key::LABEL) + QStringLiteral(" 已恢复正常"));
}

Json ResultRecorder::record_field(const Json& target, const Fetched& fetched, std::size_t index, int& changes)
{
    const CompiledRule& compiled = fields_[index];
    const FieldRule& field = compiled.rule();
    // A fetch extracts the run's fields in their order, so the outcome is normally at the same place.
    const FieldOutcome* found = index < fetched.fields.size() && fetched.fields[index].id == field.id
                                    ? &fetched.fields[index]
                                    : fetched.field(field.id);
    if (!found || found->failed())
        return latest_failed_field(field.name, found ? *found->failure : QString());

    const QString target_id = member_text(target, target_key::ID);
    const std::optional<QString>& value = found->value;
    const auto row = store_.read_baseline(target_id, field.id, compiled.signature());
    const bool initial = !row.has_value();
    const std::optional<QString> old = initial ? std::nullopt : *row;
    const bool changed = !initial && comparable(old, field) != comparable(value, field);
    QString condition_error;
    if (changed || initial)
        condition_error = record_field_event(target, compiled, old, value, initial, fetched.meta);
    changes += changed ? 1 : 0;
    // Every extracted field moves its baseline on, so a letter-case-only change under
    // ignore-case is stored in its new spelling without an event.
    store_.write_baseline(target_id, field.id, compiled.signature(), value, now_text());
    return latest_field(field.id, field.name, value, condition_error);
}

namespace {

// What a change brought under the new-entries condition, for its detail: "新增 N 条：…", or empty.
QString new_entries(const FieldRule& field, const std::optional<QString>& old, const std::optional<QString>& value)
{
    const ConditionEntry* condition = find_condition(field.condition);
    if (!condition || condition->kind != ConditionKind::Added)
        return QString();
    const std::vector<QString> lines = added_lines(field, old, value);
    return lines.empty() ? QString() : added_lines_detail(lines);
}

} // namespace

QString ResultRecorder::record_field_event(const Json& target, const CompiledRule& compiled,
                                           const std::optional<QString>& old, const std::optional<QString>& value,
                                           bool initial, const Json& meta)
{
    const FieldRule& field = compiled.rule();
    const QString label = member_text(target, target_key::LABEL);
    bool notice = false;
    QString condition_error;
    try {
        const bool matched = condition_match(field, old, value, initial);
        if (matched && (!initial || options_.notify_initial))
            notice = store_.allow_notice(QStringLiteral("field:%1:%2:%3")
                                             .arg(member_text(target, target_key::ID), field.id, compiled.signature()),
                                         options_.cooldown);
    } catch (const Error& failure) {
        condition_error = failure.message();
        report_(LogLevel::Warning,
                QStringLiteral("%1 / %2 通知条件无法计算：%3").arg(label, field.name, condition_error));
    }
    QString detail = initial ? QStringLiteral("建立首次基准") : change_detail(new_entries(field, old, value));
    if (!value)
        detail += QStringLiteral("；未找到匹配字段");
    if (!condition_error.isEmpty())
        detail += QStringLiteral("；通知条件：") + condition_error;
    const Json payload = store_.event(target, initial ? event_kind::BASELINE : event_kind::CHANGE, field.name, old,
                                      value, detail, notice, meta);
    if (notice)
        notify_(payload);
    if (!initial) {
        ++counters_.changes;
        QString line = QStringLiteral("%1 / %2：%3 → %4")
                           .arg(label, field.name, display_value(old, 100), display_value(value, 100));
        if (notice)
            line += QStringLiteral(" | 触发通知");
        report_(LogLevel::Change, line);
        // A field that had a value and no longer matches: most often the page was redesigned.
        if (old && !value)
            report_(LogLevel::Warning, QStringLiteral("%1：字段“%2”未找到，网页可能已改版").arg(label, field.name));
    } else if (!value) {
        report_(LogLevel::Warning, QStringLiteral("%1 / %2 未匹配到字段，请检查字段预览").arg(label, field.name));
    }
    return condition_error;
}

QString ResultRecorder::field_failures(const Fetched& fetched) const
{
    const auto name_of = [this](const QString& id) {
        for (const CompiledRule& field : fields_) {
            if (field.rule().id == id)
                return field.rule().name;
        }
        return id;
    };
    QStringList parts;
    for (const FieldOutcome& field : fetched.fields) {
        if (field.failed())
            parts << name_of(field.id) + QStringLiteral("：") + *field.failure;
    }
    return parts.join(QStringLiteral("；"));
}

RecordedCheck ResultRecorder::finished_check(const Json& target, const Fetched& fetched, Json entries, int changes)
{
    const Json& meta = fetched.meta;
    const QString relbase = store_.output_base(target);
    RecordedCheck check;
    check.latest = LatestFile{store_.output_path(relbase + LATEST_SUFFIX),
                              atomic_json_bytes(latest_record(now_text(), target, meta, std::move(entries)))};
    check.done = QStringLiteral("检查完成 | %1 | %2 | %3 | %4 字节 | %5 个字段 | %6 处变化")
                     .arg(member_text(target, target_key::LABEL), meta_text(meta[fetch_meta_key::STATUS]),
                          check_time_text(meta[fetch_meta_key::ELAPSED], fetched.host_wait),
                          meta_text(meta[fetch_meta_key::BYTES]), QString::number(fetched.value_count()),
                          QString::number(changes));
    if (meta[fetch_meta_key::BROWSER].as_bool())
        check.done += QStringLiteral(" | 浏览器加载");
    return check;
}

} // namespace lumivale
