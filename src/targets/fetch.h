#pragma once

#include <optional>
#include <vector>

#include <QString>

#include "app/clock.h"
#include "app/json.h"
#include "extract/document.h"
#include "targets/fetch_result.h"

namespace lumivale {

class HostLimiter;
class StopFlag;
class CompiledRule;
struct FieldRule;
struct FetchOptions;

// The fetch meta record: how a fetch went, stored with every event and latest-values file. Its
// keys in order: status (an HTTP status number, or "本地文件" for a local file), bytes, elapsed
// (seconds, rounded to milliseconds), final_url, and for addresses attempts (the attempt that
// succeeded, from 1); then browser (true) for a page a browser loaded.
namespace fetch_meta_key {
inline const QString STATUS = QStringLiteral("status"), BYTES = QStringLiteral("bytes"),
                     ELAPSED = QStringLiteral("elapsed"), FINAL_URL = QStringLiteral("final_url"),
                     ATTEMPTS = QStringLiteral("attempts"), BROWSER = QStringLiteral("browser");
} // namespace fetch_meta_key

// Seconds rounded to the millisecond, as `elapsed` and the host's wait are kept.
double rounded_seconds(double seconds);

// The meta record: status, bytes, elapsed (rounded), final_url, then attempts when given.
Json fetch_meta(const Json& status, int bytes, double elapsed, const QString& final_url,
                std::optional<int> attempts = std::nullopt);

// A fetched document and the meta record of how the fetch went.
struct FetchedDocument
{
    Document document;
    Json meta;
    // The part of `elapsed` spent waiting for the host's turn, every attempt's wait together
    // (seconds, rounded to milliseconds). Kept out of `meta`, whose keys stored files fix.
    double host_wait = 0;
};

// Fetches a target record: a local file directly (no spacing, no retry), an address over HTTP
// with retries for transient failures, back-off, host spacing through `limiter` (may be null) and
// size and time limits. Throws Error with the user's message, or Cancelled when the stop flag ends
// it. Back-off waits, spacing and `elapsed` read `clock`.
FetchedDocument fetch_document(const Json& target, const FetchOptions& options, const StopFlag& stop,
                               HostLimiter* limiter = nullptr, const Clock& clock = steady_clock());
// The same with the settings read from a task's options record (missing keys take their defaults).
FetchedDocument fetch_document(const Json& target, const Json& options, const StopFlag& stop,
                               HostLimiter* limiter = nullptr, const Clock& clock = steady_clock());

// Extracts every field in order from a fetched document: a failed field is kept as that field's
// outcome. Throws Cancelled when the stop flag is set between fields.
Fetched extract_fields(const FetchedDocument& fetched, const std::vector<CompiledRule>& fields, const StopFlag& stop);

// Fetches the target and extracts every field in order. Never throws: a stop gives Stopped, any
// other failure of the fetch Failed, and a failed field is kept as that field's outcome.
FetchResult fetch_fields(const Json& target, const std::vector<CompiledRule>& fields, const FetchOptions& options,
                         const StopFlag& stop, HostLimiter* limiter, const Clock& clock = steady_clock());
// The same for plain rules, compiled for this one fetch.
FetchResult fetch_fields(const Json& target, const std::vector<FieldRule>& fields, const FetchOptions& options,
                         const StopFlag& stop, HostLimiter* limiter, const Clock& clock = steady_clock());

} // namespace lumivale
