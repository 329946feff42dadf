#include "notify/event_record.h"

#include <QRegularExpression>

#include "targets/target_record.h"

namespace lumivale {

Json event_payload(const QString& time, const QString& kind, const Json& target, const QString& field_name,
                   const std::optional<QString>& old_value, const std::optional<QString>& new_value,
                   const QString& detail, bool notice, const Json& meta, std::optional<long long> event_id)
{
    Json payload = Json::object({
        {event_key::TIME, time},
        {event_key::TYPE, kind},
        {event_key::TARGET, member_text(target, target_key::LOCATOR)},
        {event_key::SOURCE_FILE, member_text(target, target_key::ORIGIN)},
        {event_key::NAME, member_text(target, target_key::LABEL)},
        {event_key::FIELD, field_name},
        {event_key::OLD, text_or_null(old_value)},
        {event_key::NEW, text_or_null(new_value)},
        {event_key::DETAIL, detail},
        {event_key::NOTIFICATION_REQUESTED, notice},
        {event_key::META, meta.is_object() ? meta : Json::object()},
    });
    if (event_id)
        payload.insert(event_key::EVENT_ID, *event_id);
    return payload;
}

std::optional<QString> event_value(const Json& payload, const QString& key)
{
    const Json* value = payload.find(key);
    if (!value || value->is_null())
        return std::nullopt;
    return value->is_string() ? value->as_string() : json_line(*value);
}

Notice notice_of(const Json& payload)
{
    return Notice{member_text(payload, event_key::TIME),   member_text(payload, event_key::TYPE),
                  member_text(payload, event_key::NAME),   member_text(payload, event_key::FIELD),
                  event_value(payload, event_key::OLD),    event_value(payload, event_key::NEW),
                  event_value(payload, event_key::DETAIL), event_value(payload, event_key::TARGET)};
}

QString change_detail(const QString& entries)
{
    return entries.isEmpty() ? CHANGE_DETAIL : CHANGE_DETAIL + QStringLiteral("；") + entries;
}

std::optional<QString> added_entries(const Notice& notice)
{
    if (notice.kind != event_kind::CHANGE || !notice.detail)
        return std::nullopt;
    static const QRegularExpression entries(QStringLiteral("^字段值发生变化；(新增 \\d+ 条：.*)$"),
                                            QRegularExpression::DotMatchesEverythingOption);
    const QRegularExpressionMatch match = entries.match(*notice.detail);
    if (!match.hasMatch())
        return std::nullopt;
    return match.captured(1);
}

namespace {
const QString FAILURE_HEAD = QStringLiteral("连续失败 "), FAILURE_TAIL = QStringLiteral(" 次；");
} // namespace

QString failure_detail(long long count, const QString& reason)
{
    return FAILURE_HEAD + QString::number(count) + FAILURE_TAIL + reason;
}

std::optional<FailureDetail> failure_parts(const QString& detail)
{
    if (!detail.startsWith(FAILURE_HEAD))
        return std::nullopt;
    int end = FAILURE_HEAD.size();
    while (end < detail.size() && detail[end] >= QLatin1Char('0') && detail[end] <= QLatin1Char('9'))
        ++end;
    if (end == FAILURE_HEAD.size() || detail.midRef(end, FAILURE_TAIL.size()) != FAILURE_TAIL)
        return std::nullopt;
    return FailureDetail{detail.mid(FAILURE_HEAD.size(), end - FAILURE_HEAD.size()),
                         detail.mid(end + FAILURE_TAIL.size())};
}

} // namespace lumivale
