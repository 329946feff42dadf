#include <QCoreApplication>
#include <QTimer>

#include "app/error.h"
#include "app/json.h"
#include "cli/option_parser.h"
#include "cli/cli_support.h"
#include "cli/commands.h"
#include "cli/stop_signals.h"
#include "engine/monitor_worker.h"
#include "engine/start_checks.h"
#include "engine/ui_bus.h"
#include "extract/task_config.h"

namespace lumivale::cli {
namespace {

constexpr int DRAIN_MS = 50;

// The checks the window makes before a start, in its order and with its messages.
Json prepared_task(const QString& path, bool once)
{
    Json config = checked_task(read_config_file(path));
    if (once)
        config.find(config_key::OPTIONS)->insert(option_key::ONCE, true);
    return config;
}

void drain(UiBus& bus)
{
    while (const std::optional<LogItem> item = bus.take_log()) {
        QString message = item->message;
        message.replace(QLatin1Char('\r'), QLatin1Char(' '));
        message.replace(QLatin1Char('\n'), QLatin1Char(' '));
        print_line(item->time + QStringLiteral(" [") + log_level_text(item->level) + QStringLiteral("] ") + message);
    }
    while (const std::optional<Json> alert = bus.take_alert())
        print_line(QStringLiteral("ALERT ") + json_line(*alert));
    if (const int dropped = bus.take_dropped_alerts())
        print_error_line(QStringLiteral("提醒过多，%1 条提醒未能显示（记录仍在数据库和变化记录中）").arg(dropped));
}

} // namespace

int run_run(const QStringList& arguments)
{
    const ParsedArguments parsed = parse_arguments(arguments, {{QStringLiteral("--once"), OptionSpec::Kind::Flag}});
    if (parsed.positional.size() != 1)
        throw UsageError(QStringLiteral("需要恰好一个 TASK_FILE（监测配置文件）"));
    // Headers and proxies come from the file alone; nothing here adds any.
    const Json config = prepared_task(parsed.positional.first(), parsed.has(QStringLiteral("--once")));

    UiBus bus;
    MonitorWorker worker(config, bus);
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&bus] { drain(bus); });
    QObject::connect(&worker, &QThread::finished, QCoreApplication::instance(), &QCoreApplication::quit,
                     Qt::QueuedConnection);
    {
        const StopSignals stop_on_signals([&worker] { worker.stop(); });
        timer.start(DRAIN_MS);
        worker.start();
        QCoreApplication::exec();
        worker.wait();
        timer.stop();
    }
    drain(bus);

    switch (worker.final_outcome()) {
    case RunOutcome::Failed:
        return EXIT_FAILED;
    case RunOutcome::SaveFailed:
        return EXIT_SAVE_FAILED;
    case RunOutcome::Stopped:
    case RunOutcome::RoundDone:
        break;
    }
    return 0;
}

} // namespace lumivale::cli
