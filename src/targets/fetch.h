#pragma once

#include <vector>

#include "app/clock.h"
#include "app/json.h"
#include "extract/document.h"

namespace lumivale {

class HostLimiter;
class StopFlag;
struct FieldRule;

// A fetched document and the record of how the fetch went: {status, bytes, elapsed, final_url}
// plus `attempts` for addresses.
struct FetchedDocument
{
    Document document;
    Json meta;
};

// Fetches a target record: a local file directly (no spacing, no retry), an address over HTTP
// with retries for transient failures, back-off, host spacing through `limiter` (may be null) and
// size and time limits. `options` is a task's options record (missing keys take their defaults).
// Throws Error with the user's message, or Cancelled when the stop flag ends it. Back-off waits,
// spacing and `elapsed` read `clock`.
FetchedDocument fetch_document(const Json& target, const Json& options, const StopFlag& stop,
                               HostLimiter* limiter = nullptr, const Clock& clock = steady_clock());

// Fetches the target and extracts every field in order. Never throws: returns the success shape
// {target, values, errors, meta}, the cancelled shape {target, cancelled: true} or the failure
// shape {target, error}.
Json fetch_fields(const Json& target, const std::vector<FieldRule>& fields, const Json& options, const StopFlag& stop,
                  HostLimiter* limiter, const Clock& clock = steady_clock());

} // namespace lumivale
