#pragma once

#include <vector>

#include <QString>

#include "notify/delivery.h"

namespace lumivale {

class Clock;
class Json;
class StopFlag;
struct Channel;
struct FetchOptions;

// Sends one message about `events` (stored event payloads, oldest first) through `channel`, whose
// references must be expanded: chat robots get the text cut to their limit, the webhook the text
// and the payloads, a mail the subject "网页监测提醒：{first line}" and the whole text. Network
// settings (proxy, time-out) come from `options`. Never throws for a failed delivery: the result
// says why, with the channel's secrets hidden. The clock times the transfer, and its wall time
// dates and signs the message. Throws Cancelled when `stop` ends it.
Delivery deliver(const Channel& channel, const std::vector<Json>& events, const FetchOptions& options,
                 const StopFlag& stop, const Clock& clock);

// The same with a message of the program's own instead of alerts (no events go with it).
Delivery deliver_text(const Channel& channel, const QString& text, const FetchOptions& options, const StopFlag& stop,
                      const Clock& clock);

// The same with a test message naming the channel instead of alerts.
Delivery deliver_test(const Channel& channel, const FetchOptions& options, const StopFlag& stop, const Clock& clock);

} // namespace lumivale
