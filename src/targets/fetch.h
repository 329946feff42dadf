#pragma once

#include <vector>

#include <QString>

#include "app/clock.h"
#include "app/json.h"
#include "extract/document.h"

namespace lumivale {

class HostLimiter;
class StopFlag;
class CompiledRule;
struct FieldRule;

// The fetch meta record: how a fetch went, stored with every event and latest-values file. Its
// keys in order: status (an HTTP status number, or "本地文件" for a local file), bytes, elapsed
// (seconds, rounded to milliseconds), final_url, and for addresses attempts (the attempt that
// succeeded, from 1).
namespace fetch_meta_key {
inline const QString STATUS = QStringLiteral("status"), BYTES = QStringLiteral("bytes"),
                     ELAPSED = QStringLiteral("elapsed"), FINAL_URL = QStringLiteral("final_url"),
                     ATTEMPTS = QStringLiteral("attempts");
} // namespace fetch_meta_key

// A fetched document and the meta record of how the fetch went.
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

// The fetch result record: what one check of a target came to, handed from a fetch thread to the
// worker. One of three shapes: fetched {target, values, errors, meta}, with each field's value
// (`values`: field id to text or null) or extraction failure (`errors`: field id to message) in
// field order; stopped {target, cancelled: true}; failed as a whole {target, error}.
namespace fetch_result_key {
inline const QString TARGET = QStringLiteral("target"), VALUES = QStringLiteral("values"),
                     ERRORS = QStringLiteral("errors"), META = QStringLiteral("meta"),
                     CANCELLED = QStringLiteral("cancelled"), ERROR_TEXT = QStringLiteral("error");
} // namespace fetch_result_key

Json fetched_result(const Json& target, Json values, Json errors, Json meta);
Json stopped_result(const Json& target);
Json failed_result(const Json& target, const QString& message);

// Fetches the target and extracts every field in order. Never throws: returns one of the three
// shapes of a fetch result.
Json fetch_fields(const Json& target, const std::vector<CompiledRule>& fields, const Json& options,
                  const StopFlag& stop, HostLimiter* limiter, const Clock& clock = steady_clock());
// The same for plain rules, compiled for this one fetch.
Json fetch_fields(const Json& target, const std::vector<FieldRule>& fields, const Json& options, const StopFlag& stop,
                  HostLimiter* limiter, const Clock& clock = steady_clock());

} // namespace lumivale
