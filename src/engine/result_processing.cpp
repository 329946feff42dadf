// MonitorWorker's judgement of one fetch result: events, notices, baselines and the latest-values file.

#include <optional>

#include <QStringList>

#include "app/error.h"
#include "app/helpers.h"
#include "app/output_names.h"
#include "engine/monitor_store.h"
#include "engine/monitor_worker.h"
#include "extract/conditions.h"
#include "extract/field_rule.h"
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

QString field_name_of(const QString& field_id, const std::vector<FieldRule>& fields)
{
    for (const FieldRule& field : fields) {
        if (field.id == field_id)
            return field.name;
    }
    return field_id;
}

} // namespace

void MonitorWorker::record_failure(const Json& target, const QString& detail, const Json& meta)
{
    MonitorStore& store = open_store();
    const QString target_id = member_text(target, target_key::ID);
    const long long failures = store.add_failure(target_id);
    bool notice = false;
    if (options_[QStringLiteral("failure_notice")].as_bool() &&
        failures >= options_[QStringLiteral("failure_threshold")].as_int64())
        notice =
            store.allow_notice(QStringLiteral("error:") + target_id, options_[QStringLiteral("cooldown")].as_double());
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

void MonitorWorker::process_result(const Json& result, const std::vector<FieldRule>& fields)
{
    if (result[QStringLiteral("cancelled")].as_bool())
        return;
    MonitorStore& store = open_store();
    const Json& target = result[QStringLiteral("target")];
    if (const Json* error = result.find(QStringLiteral("error"))) {
        // Baselines and the latest-values file keep what the last good check found.
        record_failure(target, error->as_string(), Json());
        store.commit();
        store.flush_events(&stop_event_);
        return;
    }

    const QString target_id = member_text(target, target_key::ID);
    const QString label = member_text(target, target_key::LABEL);
    const Json& values = result[QStringLiteral("values")];
    const Json& errors = result[QStringLiteral("errors")];
    const Json& meta = result[QStringLiteral("meta")];
    const double cooldown = options_[QStringLiteral("cooldown")].as_double();

    if (errors.size() > 0) {
        QStringList parts;
        for (const Json::Member& failed : errors.members())
            parts << field_name_of(failed.first, fields) + QStringLiteral("：") + failed.second.as_string();
        record_failure(target, parts.join(QStringLiteral("；")), meta);
    } else {
        const long long before = store.clear_failures(target_id);
        if (before > 0) {
            // Recovery notices take no cooldown: one is owed for every failure streak that was announced.
            const bool notice = options_[QStringLiteral("failure_notice")].as_bool() &&
                                before >= options_[QStringLiteral("failure_threshold")].as_int64();
            const Json payload = store.event(target, event_kind::RECOVERED, QString(), std::nullopt, std::nullopt,
                                             QStringLiteral("已从连续 %1 次失败中恢复").arg(before), notice, meta);
            if (notice)
                notify(payload);
            report(LogLevel::Info, label + QStringLiteral(" 已恢复正常"));
        }
    }

    Json entries = Json::array();
    int local_changes = 0;
    for (const FieldRule& field : fields) {
        const Json* found = values.find(field.id);
        if (!found) {
            entries.append(Json::object({{QStringLiteral("name"), field.name},
                                         {QStringLiteral("status"), QStringLiteral("提取失败")},
                                         {QStringLiteral("error"), member_text(errors, field.id)}}));
            continue;
        }
        const std::optional<QString> value = value_of(*found);
        const QString signature = field.signature();
        const auto row = store.read_baseline(target_id, field.id, signature);
        const bool initial = !row.has_value();
        const std::optional<QString> old = initial ? std::nullopt : *row;
        const bool changed = !initial && comparable(old, field) != comparable(value, field);
        bool notice = false;
        QString condition_error;

        if (changed || initial) {
            try {
                const bool matched = condition_match(field, old, value, initial);
                const bool eligible = matched && (!initial || options_[QStringLiteral("notify_initial")].as_bool());
                if (eligible)
                    notice = store.allow_notice(QStringLiteral("field:%1:%2:%3").arg(target_id, field.id, signature),
                                                cooldown);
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
            const Json payload = store.event(target, initial ? event_kind::BASELINE : event_kind::CHANGE, field.name,
                                             old, value, detail, notice, meta);
            if (notice)
                notify(payload);
            if (changed) {
                ++changes_;
                ++local_changes;
                QString line = QStringLiteral("%1 / %2：%3 → %4")
                                   .arg(label, field.name, display_value(old, 100), display_value(value, 100));
                if (notice)
                    line += QStringLiteral(" | 触发通知");
                report(LogLevel::Change, line);
            } else if (!value) {
                report(LogLevel::Warning,
                       QStringLiteral("%1 / %2 未匹配到字段，请检查字段预览").arg(label, field.name));
            }
        }

        // Every extracted field moves its baseline on, so a letter-case-only change under
        // ignore-case is stored in its new spelling without an event.
        store.write_baseline(target_id, field.id, signature, value, now_text());
        entries.append(
            Json::object({{QStringLiteral("id"), field.id},
                          {QStringLiteral("name"), field.name},
                          {QStringLiteral("status"), value ? QStringLiteral("正常") : QStringLiteral("缺失")},
                          {QStringLiteral("value"), text_or_null(value)},
                          {QStringLiteral("condition_error"), condition_error}}));
    }

    const QString relbase = store.output_base(target);
    // The check's rows are durable before any file shows them.
    store.commit();
    atomic_json(store.output_path(relbase + LATEST_SUFFIX), Json::object({{QStringLiteral("checked_at"), now_text()},
                                                                          {QStringLiteral("target"), target},
                                                                          {QStringLiteral("fetch"), meta},
                                                                          {QStringLiteral("fields"), entries}}));
    store.flush_events(&stop_event_);
    report(LogLevel::Info,
           QStringLiteral("检查完成 | %1 | %2 | %3 秒 | %4 字节 | %5 个字段 | %6 处变化")
               .arg(label, meta_text(meta[QStringLiteral("status")]), meta_text(meta[QStringLiteral("elapsed")]),
                    meta_text(meta[QStringLiteral("bytes")]), QString::number(values.size()),
                    QString::number(local_changes)));
}

} // namespace lumivale
