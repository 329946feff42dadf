#pragma once

#include <vector>

#include <QString>

#include "notify/delivery.h"

namespace lumivale {

class Clock;
struct Channel;
struct FetchOptions;

// Sends `text` through every one of `channels` (references expanded) at once, side by side and
// directly, not through the outbox: it tells that a run has stopped, and the database may be gone.
// Best effort: whatever has not been accepted after `grace` seconds of real time is cancelled.
// Returns one result per channel, in order; never throws.
std::vector<Delivery> send_directly(const std::vector<Channel>& channels, const QString& text,
                                    const FetchOptions& network, const Clock& clock, double grace);

} // namespace lumivale
