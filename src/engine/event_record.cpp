/*
 * Builds the JSON payload of one event from a target record and the change that was found; three
 * of its members are copied out of the target.
 */
#include "engine/event_record.h"

#include "targets/target_record.h"

namespace lumivale {

Json event_payload(const QString& time, const QString& kind, const Json& target, const QString& field_name,
                   const std::optional<QString>& old_value, const std::optional<QString>& new_value,
                   const QString& detail, bool notice, const Json& meta)
{
    // The event number is not set here because the database assigns it on insert;
    // MonitorStore::event adds it and stores the payload again.
    return Json::object({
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
}

} // namespace lumivale
