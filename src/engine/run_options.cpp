#include "engine/run_options.h"

#include "app/json.h"
#include "extract/task_config.h"

namespace lumivale {

RunOptions read_run_options(const Json& options)
{
    const auto option = [&options](const QString& key) -> const Json& {
        if (const Json* value = options.find(key))
            return *value;
        return DEFAULT_OPTIONS()[key];
    };
    RunOptions run;
    run.interval = int(option(option_key::INTERVAL).as_double());
    run.once = option(option_key::ONCE).as_bool();
    run.workers = int(option(option_key::WORKERS).as_double());
    run.host_gap = option(option_key::HOST_GAP).as_double();
    run.rescan = option(option_key::RESCAN).as_bool();
    run.max_mb = int(option(option_key::MAX_MB).as_double());
    run.cooldown = option(option_key::COOLDOWN).as_double();
    run.failure_threshold = static_cast<long long>(option(option_key::FAILURE_THRESHOLD).as_double());
    run.failure_notice = option(option_key::FAILURE_NOTICE).as_bool();
    run.notify_initial = option(option_key::NOTIFY_INITIAL).as_bool();
    run.merge_window = option(option_key::MERGE_WINDOW).as_double();
    run.browser = option(option_key::BROWSER).as_string();
    run.fetch = read_fetch_options(options);
    return run;
}

} // namespace lumivale
