#include "notify/event_text.h"

#include <QStringList>

#include "app/display.h"

namespace lumivale {

namespace {

// Missing text stays empty rather than reading as a missing field value.
QString limited(const std::optional<QString>& value, int limit)
{
    return value ? display_value(value, limit) : QString();
}

} // namespace

const std::vector<VocabularyEntry>& EVENT_LABELS()
{
    static const std::vector<VocabularyEntry> labels = {
        {QStringLiteral("建立基准"), event_kind::BASELINE},
        {QStringLiteral("字段变化"), event_kind::CHANGE},
        {QStringLiteral("监测失败"), event_kind::FAILURE},
        {QStringLiteral("恢复正常"), event_kind::RECOVERED},
    };
    return labels;
}

QString event_label(const QString& kind)
{
    for (const VocabularyEntry& entry : EVENT_LABELS()) {
        if (entry.key == kind)
            return entry.label;
    }
    return kind;
}

QString notice_line(const Notice& notice)
{
    const std::optional<QString> entries = added_entries(notice);
    const QString change = entries ? display_value(entries, 300)
                                   : display_value(notice.old_value, 160) + QStringLiteral(" \u2192 ") +
                                         display_value(notice.new_value, 160);
    const QString detail = entries ? CHANGE_DETAIL : limited(notice.detail, 300);
    const QStringList parts{
        notice.time,
        event_label(notice.kind),
        notice.name,
        notice.field,
        change,
        detail,
        notice.target ? display_locator(*notice.target, 240) : QString(),
    };
    return one_line(parts.join(QStringLiteral(" | ")));
}

QString notice_line(const Json& event)
{
    return notice_line(notice_of(event));
}

} // namespace lumivale
