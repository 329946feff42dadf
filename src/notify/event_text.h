#pragma once

#include <vector>

#include <QString>

#include "app/json.h"
#include "app/vocabulary.h"
#include "notify/event_record.h"

// The event payload as people read it: the kinds' labels and the one-line form the notification
// list and remote notices show.
namespace lumivale {

// Event kinds (the keys) and their display labels, in order.
const std::vector<VocabularyEntry>& EVENT_LABELS();
// The label of a kind ("字段变化" for change); the kind itself when unknown.
QString event_label(const QString& kind);

// The one-line text of a notice: time | kind label | name | field | old → new | detail | target,
// the target cut in the middle. A change that brought new entries of a list (added_entries) shows
// them in place of old → new, and its detail without them.
QString notice_line(const Notice& notice);
// notice_line(notice_of(event)): needs only `time` and `type`; other missing members read as empty.
QString notice_line(const Json& event);

} // namespace lumivale
