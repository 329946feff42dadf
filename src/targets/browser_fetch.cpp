#include "targets/browser_fetch.h"

#include "app/error.h"
#include "app/json.h"
#include "app/stop_flag.h"
#include "extract/compiled_rule.h"
#include "extract/task_config.h"
#include "targets/browser.h"
#include "targets/fetch.h"
#include "targets/script_built.h"
#include "targets/target_record.h"

namespace lumivale {

namespace {

bool every_field_absent(const Fetched& fetched)
{
    if (fetched.fields.empty())
        return false;
    for (const FieldOutcome& field : fetched.fields) {
        if (field.failed() || field.value)
            return false;
    }
    return true;
}

} // namespace

FetchResult fetch_fields_in_browser(const Json& target, const std::vector<CompiledRule>& fields,
                                    const FetchOptions& options, const StopFlag& stop, HostLimiter* limiter,
                                    Browser& browser)
{
    try {
        FetchedDocument page = browser.load(target, options, fields, stop, limiter);
        page.meta.insert(fetch_meta_key::BROWSER, true);
        return FetchResult{target, extract_fields(page, fields, stop)};
    } catch (const Cancelled&) {
        return FetchResult{target, Stopped{}};
    } catch (...) {
        return FetchResult{target, Failed{QStringLiteral("浏览器加载：") + current_failure_message()}};
    }
}

PageFetcher::PageFetcher(QString mode, const std::vector<CompiledRule>& fields, const FetchOptions& options,
                         const StopFlag& stop, HostLimiter* limiter, Browser* browser, const Clock& clock)
    : mode_(browser ? std::move(mode) : BROWSER_OFF), fields_(fields), options_(options), stop_(stop),
      limiter_(limiter), browser_(browser), clock_(clock)
{
}

bool PageFetcher::remembered(const QString& id) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return browser_targets_.count(id) > 0;
}

int PageFetcher::browser_targets() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return int(browser_targets_.size());
}

FetchResult PageFetcher::fetch(const Json& target)
{
    const bool web = target[target_key::KIND].as_string() != TARGET_FILE;
    if (!web || mode_ == BROWSER_OFF)
        return fetch_fields(target, fields_, options_, stop_, limiter_, clock_);
    const QString id = member_text(target, target_key::ID);
    if (mode_ == BROWSER_ALWAYS || remembered(id))
        return fetch_fields_in_browser(target, fields_, options_, stop_, limiter_, *browser_);
    try {
        FetchedDocument plain = fetch_document(target, options_, stop_, limiter_, clock_);
        Fetched fetched = extract_fields(plain, fields_, stop_);
        if (!looks_script_built(plain.document, every_field_absent(fetched)))
            return FetchResult{target, std::move(fetched)};
    } catch (const Cancelled&) {
        return FetchResult{target, Stopped{}};
    } catch (...) {
        return FetchResult{target, Failed{current_failure_message()}};
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        browser_targets_.insert(id);
    }
    return fetch_fields_in_browser(target, fields_, options_, stop_, limiter_, *browser_);
}

} // namespace lumivale
