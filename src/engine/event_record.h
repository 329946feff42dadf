#pragma once

#include <optional>
#include <vector>

#include <QString>

#include "app/json.h"

// The event payload: a row's payload in the state database, a line of a change journal and the
// item of a notice. Journals and databases of earlier runs hold these keys, so they never change.
namespace lumivale {

// Keys of the payload in the order they are written; `event_id` is added once the database has
// numbered the event.
namespace event_key {
inline const QString TIME = QStringLiteral("time"), TYPE = QStringLiteral("type"), TARGET = QStringLiteral("target"),
                     SOURCE_FILE = QStringLiteral("source_file"), NAME = QStringLiteral("name"),
                     FIELD = QStringLiteral("field"), OLD = QStringLiteral("old"), NEW = QStringLiteral("new"),
                     DETAIL = QStringLiteral("detail"),
                     NOTIFICATION_REQUESTED = QStringLiteral("notification_requested"), META = QStringLiteral("meta"),
                     EVENT_ID = QStringLiteral("event_id");
} // namespace event_key

// The values of `type`.
namespace event_kind {
inline const QString BASELINE = QStringLiteral("baseline"), CHANGE = QStringLiteral("change"),
                     FAILURE = QStringLiteral("error"), RECOVERED = QStringLiteral("recovered");
} // namespace event_kind

// Event kinds and their display labels, in order.
struct EventLabel
{
    QString kind;
    QString label;
};
const std::vector<EventLabel>& EVENT_LABELS();
// The label of a kind ("字段变化" for change); the kind itself when unknown.
QString event_label(const QString& kind);

// The payload of one event about `target` (a target record), without its number: the eleven keys
// in order; absent values as null, a `meta` that is not an object as an empty one.
Json event_payload(const QString& time, const QString& kind, const Json& target, const QString& field_name,
                   const std::optional<QString>& old_value, const std::optional<QString>& new_value,
                   const QString& detail, bool notice, const Json& meta);

} // namespace lumivale
