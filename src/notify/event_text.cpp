#include "notify/event_text.h"

#include <QStringList>

#include "app/display.h"

namespace lumivale {

namespace {

// Missing text stays empty rather than reading as a missing field value.
QString limited(const Json& event, const QString& key, int limit)
{
    const std::optional<QString> value = event_value(event, key);
    return value ? display_value(value, limit) : QString();
}

} // namespace

const std::vector<EventLabel>& EVENT_LABELS()
{
    static const std::vector<EventLabel> labels = {
        {event_kind::BASELINE, QStringLiteral("建立基准")},
        {event_kind::CHANGE, QStringLiteral("字段变化")},
        {event_kind::FAILURE, QStringLiteral("监测失败")},
        {event_kind::RECOVERED, QStringLiteral("恢复正常")},
    };
    return labels;
}

QString event_label(const QString& kind)
{
    for (const EventLabel& entry : EVENT_LABELS()) {
        if (entry.kind == kind)
            return entry.label;
    }
    return kind;
}

std::optional<QString> event_value(const Json& payload, const QString& key)
{
    const Json* value = payload.find(key);
    if (!value || value->is_null())
        return std::nullopt;
    return value->is_string() ? value->as_string() : json_line(*value);
}

QString notice_line(const Json& event)
{
    const QStringList parts{
        member_text(event, event_key::TIME),
        event_label(member_text(event, event_key::TYPE)),
        member_text(event, event_key::NAME),
        member_text(event, event_key::FIELD),
        display_value(event_value(event, event_key::OLD), 160) + QStringLiteral(" \u2192 ") +
            display_value(event_value(event, event_key::NEW), 160),
        limited(event, event_key::DETAIL, 300),
        limited(event, event_key::TARGET, 240),
    };
    return one_line(parts.join(QStringLiteral(" | ")));
}

} // namespace lumivale
