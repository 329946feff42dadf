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

QString field_name_of(const QString& field_id, const std::vector<CompiledRule>& fields)
{
    for (const CompiledRule& field : fields) {
        if (field.rule().id == field_id)
            return field.rule().name;
    }
    return field_id;
}

// "{field name}：{message}" for every field whose extraction failed, joined by "；".
QString field_failures(const Fetched& fetched, const std::vector<CompiledRule>& fields)
{
    QStringList parts;
    for (const FieldOutcome& field : fetched.fields) {
        if (field.failed())
            parts << field_name_of(field.id, fields) + QStringLiteral("：") + *field.failure;
    }
    return parts.join(QStringLiteral("；"));
}

} // namespace

void MonitorWorker::record_failure(const Json& target, const QString& detail, const Json& meta)
{
    MonitorStore& store = open_store();
    const QString target_id = member_text(target, target_key::ID);
    const long long failures = store.add_failure(target_id);
    bool notice = false;
    if (options_.failure_notice && failures >= options_.failure_threshold)
        notice = store.allow_notice(QStringLiteral("error:") + target_id, options_.cooldown);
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
    const bool notice = options_.failure_notice && before >= options_.failure_threshold;
    const Json payload = store.event(target, event_kind::RECOVERED, QString(), std::nullopt, std::nullopt,
                                     QStringLiteral("已从连续 %1 次失败中恢复").arg(before), notice, meta);
    if (notice)
        notify(payload);
    report(LogLevel::Info, member_text(target, target_key::LABEL) + QStringLiteral(" 已恢复正常"));
}

Json MonitorWorker::record_field(const Json& target, const Fetched& fetched, const CompiledRule& compiled,
                                 bool& changed)
{
    const FieldRule& field = compiled.rule();
    const FieldOutcome* found = fetched.field(field.id);
    if (!found || found->failed())
        return latest_failed_field(field.name, found ? *found->failure : QString());

    MonitorStore& store = open_store();
    const QString target_id = member_text(target, target_key::ID);
    const QString label = member_text(target, target_key::LABEL);
    const std::optional<QString>& value = found->value;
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
            const bool eligible = matched && (!initial || options_.notify_initial);
            if (eligible)
                notice = store.allow_notice(QStringLiteral("field:%1:%2:%3").arg(target_id, field.id, signature),
                                            options_.cooldown);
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
                                         value, detail, notice, fetched.meta);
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

RecordedCheck MonitorWorker::record_check(const FetchResult& result, const std::vector<CompiledRule>& fields)
{
    if (result.stopped())
        return {};
    MonitorStore& store = open_store();
    const Json& target = result.target;
    if (const Failed* failed = result.failed()) {
        // Baselines and the latest-values file keep what the last good check found.
        record_failure(target, failed->message, Json());
        return {};
    }

    const Fetched& fetched = *result.fetched();
    const Json& meta = fetched.meta;
    if (fetched.any_failed())
        record_failure(target, field_failures(fetched, fields), meta);
    else
        record_recovery(target, meta);

    Json entries = Json::array();
    int local_changes = 0;
    for (const CompiledRule& field : fields) {
        bool changed = false;
        entries.append(record_field(target, fetched, field, changed));
        local_changes += changed ? 1 : 0;
    }

    const QString relbase = store.output_base(target);
    RecordedCheck check;
    check.latest = LatestFile{store.output_path(relbase + LATEST_SUFFIX),
                              atomic_json_bytes(latest_record(now_text(), target, meta, std::move(entries)))};
    check.done = QStringLiteral("检查完成 | %1 | %2 | %3 秒 | %4 字节 | %5 个字段 | %6 处变化")
                     .arg(member_text(target, target_key::LABEL), meta_text(meta[fetch_meta_key::STATUS]),
                          meta_text(meta[fetch_meta_key::ELAPSED]), meta_text(meta[fetch_meta_key::BYTES]),
                          QString::number(fetched.value_count()), QString::number(local_changes));
    return check;
}

} // namespace lumivale
