#pragma once

#include <optional>
#include <vector>

#include <QString>

#include "app/json.h"
#include "app/vocabulary.h"

// The event payload as people read it: its keys and kinds, the kinds' labels and the one-line
// form the notification list and remote notices show. Journals and databases of earlier runs hold
// these keys, so they never change.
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

// Event kinds (the keys) and their display labels, in order.
const std::vector<VocabularyEntry>& EVENT_LABELS();
// The label of a kind ("字段变化" for change); the kind itself when unknown.
QString event_label(const QString& kind);

// A payload member as a value is shown: its text, the one-line JSON of anything that is not a
// string, or nothing when it is missing or null (display_value then reads "（字段缺失）").
std::optional<QString> event_value(const Json& payload, const QString& key);

// One alert as people read it, taken from its event payload once: the notice list's line, the
// desktop notice's text and a remote notice's lines are all made from these members.
struct Notice
{
    QString time;
    QString kind; // the payload's `type`
    QString name;
    QString field;
    // Absent when the member is missing or null; a member that is not text reads as its JSON line.
    std::optional<QString> old_value;
    std::optional<QString> new_value;
    std::optional<QString> detail;
    std::optional<QString> target;
};

// The notice of an event payload (or of the test notice, which carries fewer members): missing
// texts read as empty, missing values as absent.
Notice notice_of(const Json& payload);

// The one-line text of a notice: time | kind label | name | field | old → new | detail | target.
QString notice_line(const Notice& notice);
// notice_line(notice_of(event)): needs only `time` and `type`; other missing members read as empty.
QString notice_line(const Json& event);

} // namespace lumivale
