#include "targets/fetch_options.h"

#include <algorithm>

#include "app/json.h"
#include "extract/decoding.h"
#include "extract/task_config.h"

namespace lumivale {

namespace {

const Json& option(const Json& options, const QString& key)
{
    if (const Json* value = options.find(key))
        return *value;
    return DEFAULT_OPTIONS()[key];
}

} // namespace

FetchOptions read_fetch_options(const Json& options)
{
    FetchOptions result;
    result.timeout = std::max(1, static_cast<int>(option(options, option_key::TIMEOUT).as_double()));
    result.retries = std::max(0, static_cast<int>(option(options, option_key::RETRIES).as_double()));
    result.max_mb = std::max(1, static_cast<int>(option(options, option_key::MAX_MB).as_double()));
    result.user_agent = option(options, option_key::USER_AGENT).as_string();
    result.encoding = option(options, option_key::ENCODING).as_string();
    if (result.encoding.isEmpty())
        result.encoding = AUTOMATIC_ENCODING;
    result.proxy = option(options, option_key::PROXY).as_string().trimmed();
    const Json& system = option(options, option_key::USE_SYSTEM_PROXY);
    result.use_system_proxy = !system.is_bool() || system.as_bool();
    for (const Json::Member& member : option(options, option_key::HEADERS).members())
        result.headers.emplace_back(member.first, member.second.as_string());
    return result;
}

} // namespace lumivale
