#pragma once

#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include <QString>

#include "app/clock.h"
#include "targets/fetch_result.h"

namespace lumivale {

class Browser;
class CompiledRule;
class HostLimiter;
class Json;
class StopFlag;
struct FetchOptions;

// Loads the target in `browser` and extracts every field from the rendered page. Never throws:
// the same three outcomes as fetch_fields; a failure's message says the browser loaded the page,
// and the meta record of a fetched page has `browser` true.
FetchResult fetch_fields_in_browser(const Json& target, const std::vector<CompiledRule>& fields,
                                    const FetchOptions& options, const StopFlag& stop, HostLimiter* limiter,
                                    Browser& browser);

// The fetcher of a run by its `browser` option: "off" fetches as fetch_fields does; "always"
// loads every web target in the browser; "auto" fetches as usual and, when the page looks built
// by scripts (see looks_script_built), loads that target in the browser for this check and for
// the rest of the run. Local files never go through the browser. The browser (made by `make` on
// first need) is the caller's to close. Safe to share between the fetch threads of a run.
class PageFetcher final
{
public:
    PageFetcher(QString mode, const std::vector<CompiledRule>& fields, const FetchOptions& options,
                const StopFlag& stop, HostLimiter* limiter, Browser* browser, const Clock& clock = steady_clock());
    PageFetcher(const PageFetcher&) = delete;
    PageFetcher& operator=(const PageFetcher&) = delete;

    FetchResult fetch(const Json& target);
    // Targets that "auto" sent to the browser so far.
    int browser_targets() const;

private:
    bool remembered(const QString& id) const;

    const QString mode_;
    const std::vector<CompiledRule>& fields_;
    const FetchOptions& options_;
    const StopFlag& stop_;
    HostLimiter* limiter_;
    Browser* browser_;
    const Clock& clock_;
    mutable std::mutex mutex_;
    std::set<QString> browser_targets_;
};

} // namespace lumivale
