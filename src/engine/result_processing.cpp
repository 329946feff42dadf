// MonitorWorker's judgement of one fetch result: events, notices, baselines and the latest-values file.

#include <optional>

#include <QStringList>

#include "app/error.h"
#include "app/display.h"
#include "app/files.h"
#include "app/output_names.h"
#include "engine/event_record.h"
#include "engine/latest_record.h"
#include "engine/monitor_store.h"
#include "engine/monitor_worker.h"
#include "extract/conditions.h"
#include "extract/task_config.h"
#include "extract/compiled_rule.h"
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

std::optional<QString> value_of(const Json& value)
{
    if (value.is_string())
        return value.as_string();
    return std::nullopt;
}

QString field_name_of(const QString& field_id, const std::vector<CompiledRule>& fields)
{
    for (const CompiledRule& field : fields) {
        if (field.rule().id == field_id)
            return field.rule().name;
    }
    return field_id;
}

// "{field name}：{message}" for every field whose extraction failed, joined by "；".
QString field_failures(const Json& errors, const std::vector<CompiledRule>& fields)
{
    QStringList parts;
    for (const Json::Member& failed : errors.members())
        parts << field_name_of(failed.first, fields) + QStringLiteral("：") + failed.second.as_string();
    return parts.join(QStringLiteral("；"));
}

// The fields whose extraction failed, for the store's note of the check: id → [signature, message].
Json failed_fields(const Json& errors, const std::vector<CompiledRule>& fields)
{
    Json failed = Json::object();
    for (const CompiledRule& field : fields) {
        if (const Json* message = errors.find(field.rule().id))
            failed.insert(field.rule().id, Json::array({field.signature(), *message}));
    }
    return failed;
}

} // namespace

void MonitorWorker::record_failure(const Json& target, const QString& detail, const Json& meta)
{
    MonitorStore& store = open_store();
    const QString target_id = member_text(target, target_key::ID);
    const long long failures = store.add_failure(target_id);
    bool notice = false;
    if (options_[option_key::FAILURE_NOTICE].as_bool() &&
        failures >= options_[option_key::FAILURE_THRESHOLD].as_int64())
        notice = store.allow_notice(QStringLiteral("error:") + target_id, options_[option_key::COOLDOWN].as_double());
    const Json payload =
        store.event(target, event_kind::FAILURE, QString(), std::nullopt, std::nullopt,
                    QStringLiteral("连续失败 %1 次；%2").arg(QString::number(failures), detail), notice, meta);
    ++errors_;
    // One multi-argument fill: a "%2" inside an address must never be taken for a placeholder.
    report(LogLevel::Error, QStringLiteral("%1 | %2 | 连续失败 %3 次 | %4")
                                .arg(member_text(target, target_key::LABEL), member_text(target, target_key::LOCATOR),
                                     QString::number(failures), detail));
    if (notice)
        notify(payload);
}

void MonitorWorker::record_recovery(const Json& target, const Json& meta)
{
    MonitorStore& store = open_store();
    const long long before = store.clear_failures(member_text(target, target_key::ID));
    if (before <= 0)
        return;
    // Recovery notices take no cooldown: one is owed for every failure streak that was announced.
    const bool notice =
        options_[option_key::FAILURE_NOTICE].as_bool() && before >= options_[option_key::FAILURE_THRESHOLD].as_int64();
    const Json payload = store.event(target, event_kind::RECOVERED, QString(), std::nullopt, std::nullopt,
                                     QStringLiteral("已从连续 %1 次失败中恢复").arg(before), notice, meta);
    if (notice)
        notify(payload);
    report(LogLevel::Info, member_text(target, target_key::LABEL) + QStringLiteral(" 已恢复正常"));
}

Json MonitorWorker::record_field(const Json& result, const CompiledRule& compiled, bool& changed)
{
    const FieldRule& field = compiled.rule();
    const Json* found = result[fetch_result_key::VALUES].find(field.id);
    if (!found)
        return latest_failed_field(field.name, member_text(result[fetch_result_key::ERRORS], field.id));

    MonitorStore& store = open_store();
    const Json& target = result[fetch_result_key::TARGET];
    const QString target_id = member_text(target, target_key::ID);
    const QString label = member_text(target, target_key::LABEL);
    const std::optional<QString> value = value_of(*found);
    const QString& signature = compiled.signature();
    const auto row = store.read_baseline(target_id, field.id, signature);
    const bool initial = !row.has_value();
    const std::optional<QString> old = initial ? std::nullopt : *row;
    changed = !initial && comparable(old, field) != comparable(value, field);
    bool notice = false;
    QString condition_error;

    if (changed || initial) {
        try {
            const bool matched = condition_match(field, old, value, initial);
            const bool eligible = matched && (!initial || options_[option_key::NOTIFY_INITIAL].as_bool());
            if (eligible)
                notice = store.allow_notice(QStringLiteral("field:%1:%2:%3").arg(target_id, field.id, signature),
                                            options_[option_key::COOLDOWN].as_double());
        } catch (const Error& failure) {
            condition_error = failure.message();
            report(LogLevel::Warning,
                   QStringLiteral("%1 / %2 通知条件无法计算：%3").arg(label, field.name, condition_error));
        }
        QString detail = initial ? QStringLiteral("建立首次基准") : QStringLiteral("字段值发生变化");
        if (!value)
            detail += QStringLiteral("；未找到匹配字段");
        if (!condition_error.isEmpty())
            detail += QStringLiteral("；通知条件：") + condition_error;
        const Json payload = store.event(target, initial ? event_kind::BASELINE : event_kind::CHANGE, field.name, old,
                                         value, detail, notice, result[fetch_result_key::META]);
        if (notice)
            notify(payload);
        if (changed) {
            ++changes_;
            QString line = QStringLiteral("%1 / %2：%3 → %4")
                               .arg(label, field.name, display_value(old, 100), display_value(value, 100));
            if (notice)
                line += QStringLiteral(" | 触发通知");
            report(LogLevel::Change, line);
        } else if (!value) {
            report(LogLevel::Warning, QStringLiteral("%1 / %2 未匹配到字段，请检查字段预览").arg(label, field.name));
        }
    }

    // Every extracted field moves its baseline on, so a letter-case-only change under
    // ignore-case is stored in its new spelling without an event.
    store.write_baseline(target_id, field.id, signature, value, now_text());
    return latest_field(field.id, field.name, value, condition_error);
}

void MonitorWorker::process_result(const Json& result, const std::vector<CompiledRule>& fields)
{
    MonitorStore& store = open_store();
    std::vector<LatestFile> latest;
    QStringList done;
    record_check(result, fields, latest, done);
    // The check's rows are durable before any file shows them.
    store.commit();
    check_output();
    store.write_files(std::move(latest));
    for (const QString& line : done)
        report(LogLevel::Info, line);
}

void MonitorWorker::record_check(const Json& result, const std::vector<CompiledRule>& fields,
                                 std::vector<LatestFile>& latest, QStringList& done)
{
    if (result[fetch_result_key::CANCELLED].as_bool())
        return;
    MonitorStore& store = open_store();
    const Json& target = result[fetch_result_key::TARGET];
    if (const Json* error = result.find(fetch_result_key::ERROR_TEXT)) {
        // Baselines and the latest-values file keep what the last good check found.
        record_failure(target, error->as_string(), Json());
        store.note_check(member_text(target, target_key::ID), error->as_string(), Json());
        return;
    }

    const Json& errors = result[fetch_result_key::ERRORS];
    const Json& meta = result[fetch_result_key::META];
    const QString failure = errors.size() > 0 ? field_failures(errors, fields) : QString();
    if (errors.size() > 0)
        record_failure(target, failure, meta);
    else
        record_recovery(target, meta);

    Json entries = Json::array();
    int local_changes = 0;
    for (const CompiledRule& field : fields) {
        bool changed = false;
        entries.append(record_field(result, field, changed));
        local_changes += changed ? 1 : 0;
    }
    store.note_check(member_text(target, target_key::ID), failure, failed_fields(errors, fields));

    const QString relbase = store.output_base(target);
    latest.push_back({store.output_path(relbase + LATEST_SUFFIX),
                      atomic_json_bytes(latest_record(now_text(), target, meta, std::move(entries)))});
    done << QStringLiteral("检查完成 | %1 | %2 | %3 秒 | %4 字节 | %5 个字段 | %6 处变化")
                .arg(member_text(target, target_key::LABEL), meta_text(meta[fetch_meta_key::STATUS]),
                     meta_text(meta[fetch_meta_key::ELAPSED]), meta_text(meta[fetch_meta_key::BYTES]),
                     QString::number(result[fetch_result_key::VALUES].size()), QString::number(local_changes));
}

} // namespace lumivale
