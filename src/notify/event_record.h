#pragma once

#include <optional>

#include <QString>

#include "app/json.h"

// The event payload: a row's payload in the state database, a line of a change journal and the
// item of a notice. Its keys and kinds, how one is built and how a notice reads one live here
// together; journals and databases of earlier runs hold these keys, so they never change.
namespace lumivale {

// Keys of the payload in the order they are written.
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

// The payload of one event about `target` (a target record): the keys in order, `event_id` last
// when the event has its number; absent values as null, a `meta` that is not an object as an
// empty one.
Json event_payload(const QString& time, const QString& kind, const Json& target, const QString& field_name,
                   const std::optional<QString>& old_value, const std::optional<QString>& new_value,
                   const QString& detail, bool notice, const Json& meta,
                   std::optional<long long> event_id = std::nullopt);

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

// The detail of a change: "字段值发生变化", and for one that brought new entries of a list, "；" and
// `entries` ("新增 N 条：{line}；{line}…", from added_lines_detail).
inline const QString CHANGE_DETAIL = QStringLiteral("字段值发生变化");
QString change_detail(const QString& entries = QString());
// The entries of a change whose detail change_detail made with them; nothing for any other notice.
std::optional<QString> added_entries(const Notice& notice);

// The detail of a failure: "连续失败 {count} 次；{reason}".
QString failure_detail(long long count, const QString& reason);
// What failure_detail was given, the count as it was written; nothing for a detail of another shape.
struct FailureDetail
{
    QString count;
    QString reason;
};
std::optional<FailureDetail> failure_parts(const QString& detail);

} // namespace lumivale
