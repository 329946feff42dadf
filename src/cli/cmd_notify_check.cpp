#include "app/clock.h"
#include "app/error.h"
#include "app/json.h"
#include "cli/option_parser.h"
#include "app/stop_flag.h"
#include "cli/cli_support.h"
#include "cli/commands.h"
#include "cli/stop_signals.h"
#include "extract/channel_config.h"
#include "extract/task_config.h"
#include "notify/channel_secrets.h"
#include "notify/channel_sender.h"
#include "targets/fetch_options.h"

namespace lumivale::cli {

// notify-test: checks a task's channels by sending a test message through each enabled one.
int run_notify_test(const QStringList& arguments)
{
    const ParsedArguments parsed = parse_arguments(arguments, {});
    if (parsed.positional.size() != 1)
        throw UsageError(QStringLiteral("需要恰好一个 TASK_FILE（监测配置文件）"));
    const Json config = validate_config(read_config_file(parsed.positional.first()));
    std::vector<Channel> channels;
    for (const Channel& channel : channels_of(config)) {
        if (channel.enabled)
            channels.push_back(channel);
    }
    if (channels.empty())
        throw Error(QStringLiteral("任务中没有启用的通知渠道"));
    const FetchOptions network = read_fetch_options(config[config_key::OPTIONS]);

    StopFlag stop;
    const StopSignals stop_on_signals([&stop] { stop.set(); });
    bool all_ok = true;
    for (const Channel& channel : channels) {
        Delivery result;
        // A variable missing for one channel is that channel's failure; the others are still tried.
        try {
            result = deliver_test(expand_channel(channel, process_environment()), network, stop, steady_clock());
        } catch (const Error& failure) {
            result = Delivery::failed(failure.message());
        }
        Json line = Json::object({{QStringLiteral("channel"), channel.name}, {QStringLiteral("ok"), result.ok}});
        if (!result.ok)
            line.insert(QStringLiteral("error"), result.error);
        print_json(line);
        all_ok = all_ok && result.ok;
    }
    return all_ok ? 0 : EXIT_FAILED;
}

} // namespace lumivale::cli
