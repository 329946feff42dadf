#include "targets/fetch_options.h"

#include <algorithm>

#include "app/json.h"
#include "extract/decoding.h"
#include "extract/task_config.h"

namespace lumivale {

namespace {

const Json& option(const Json& options, const char* key)
{
    const QString name = QString::fromLatin1(key);
    if (const Json* value = options.find(name))
        return *value;
    return DEFAULT_OPTIONS()[name];
}

} // namespace

FetchOptions read_fetch_options(const Json& options)
{
    FetchOptions result;
    result.timeout = std::max(1, static_cast<int>(option(options, "timeout").as_double()));
    result.retries = std::max(0, static_cast<int>(option(options, "retries").as_double()));
    result.max_mb = std::max(1, static_cast<int>(option(options, "max_mb").as_double()));
    result.user_agent = option(options, "user_agent").as_string();
    result.encoding = option(options, "encoding").as_string();
    if (result.encoding.isEmpty())
        result.encoding = AUTOMATIC_ENCODING;
    result.proxy = option(options, "proxy").as_string().trimmed();
    const Json& system = option(options, "use_system_proxy");
    result.use_system_proxy = !system.is_bool() || system.as_bool();
    for (const Json::Member& member : option(options, "headers").members())
        result.headers.emplace_back(member.first, member.second.as_string());
    return result;
}

} // namespace lumivale
