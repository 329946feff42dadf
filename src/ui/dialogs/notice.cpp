#include "ui/dialogs/notice.h"

#include "app/json.h"
#include "engine/event_record.h"
#include "ui/dialogs/event_text.h"

namespace lumivale {

Notice notice_of(const Json& payload)
{
    return Notice{member_text(payload, event_key::TIME),   member_text(payload, event_key::TYPE),
                  member_text(payload, event_key::NAME),   member_text(payload, event_key::FIELD),
                  event_value(payload, event_key::OLD),    event_value(payload, event_key::NEW),
                  event_value(payload, event_key::DETAIL), event_value(payload, event_key::TARGET)};
}

} // namespace lumivale
