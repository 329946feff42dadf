#pragma once

#include <optional>
#include <vector>

#include <QString>

#include "app/json.h"

// The event payload: a row's payload in the state database, a line of a change journal and the
// item of a notice. Journals and databases of earlier runs hold these keys, so they never change.
namespace lumivale {

namespace event_key {
inline const QString TIME = QStringLiteral("time");
inline const QString TYPE = QStringLiteral("type");
inline const QString TARGET = QStringLiteral("target");
inline const QString SOURCE_FILE = QStringLiteral("source_file");
inline const QString NAME = QStringLiteral("name");
inline const QString FIELD = QStringLiteral("field");
inline const QString OLD = QStringLiteral("old");
inline const QString NEW = QStringLiteral("new");
inline const QString DETAIL = QStringLiteral("detail");
inline const QString NOTIFICATION_REQUESTED = QStringLiteral("notification_requested");
inline const QString META = QStringLiteral("meta");
// Added once the database has numbered the event.
inline const QString EVENT_ID = QStringLiteral("event_id");
} // namespace event_key

// The values of `type`.
namespace event_kind {
inline const QString BASELINE = QStringLiteral("baseline");
inline const QString CHANGE = QStringLiteral("change");
inline const QString FAILURE = QStringLiteral("error");
inline const QString RECOVERED = QStringLiteral("recovered");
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
