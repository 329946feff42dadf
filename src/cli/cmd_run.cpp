#include <QCoreApplication>
#include <QFileInfo>
#include <QTimer>

#include "app/error.h"
#include "app/helpers.h"
#include "app/json.h"
#include "app/option_parser.h"
#include "app/text.h"
#include "cli/cli_support.h"
#include "cli/commands.h"
#include "cli/stop_signals.h"
#include "engine/monitor_worker.h"
#include "engine/ui_bus.h"
#include "extract/task_config.h"

namespace lumivale::cli {
namespace {

constexpr int EXIT_FAILED = 1;
constexpr int EXIT_SAVE_FAILED = 3;
constexpr int DRAIN_MS = 50;

// The output directory as the window resolves it: trimmed, unquoted, "~" and variables expanded, absolute.
QString resolved_output(const QString& text)
{
    QString output = trim_space(text);
    if (output.size() >= 2 && output.startsWith(QLatin1Char('"')) && output.endsWith(QLatin1Char('"')))
        output = output.mid(1, output.size() - 2);
    return QFileInfo(expand_path(output)).absoluteFilePath();
}

// The checks the window makes before a start, in its order and with its messages.
Json prepared_task(const QString& path, bool once)
{
    Json config = validate_config(read_config_file(path));
    if (config[QStringLiteral("inputs")].size() == 0)
        throw Error(QStringLiteral("请先输入网址或选择要处理的文件、文件夹"));
    if (trim_space(config[QStringLiteral("output")].as_string()).isEmpty())
        throw Error(QStringLiteral("请选择保存目录"));
    bool any_enabled = false;
    for (const Json& field : config[QStringLiteral("fields")].items())
        any_enabled = any_enabled || field[QStringLiteral("enabled")].as_bool();
    if (!any_enabled)
        throw Error(QStringLiteral("请至少添加并启用一个监测字段"));
    config.insert(QStringLiteral("output"), resolved_output(config[QStringLiteral("output")].as_string()));
    // An invalid address fails here with its own message; the inputs stay as written.
    for (const Json& input : config[QStringLiteral("inputs")].items()) {
        if (is_url(input.as_string()))
            normalize_url(input.as_string());
    }
    if (once)
        config.find(QStringLiteral("options"))->insert(QStringLiteral("once"), true);
    return config;
}

void drain(UiBus& bus)
{
    while (const std::optional<LogItem> item = bus.take_log()) {
        QString message = item->message;
        message.replace(QLatin1Char('\r'), QLatin1Char(' '));
        message.replace(QLatin1Char('\n'), QLatin1Char(' '));
        print_line(item->time + QStringLiteral(" [") + item->level + QStringLiteral("] ") + message);
    }
    while (const std::optional<Json> alert = bus.take_alert())
        print_line(QStringLiteral("ALERT ") + json_line(*alert));
    if (const int dropped = bus.take_dropped_alerts())
        print_error_line(QStringLiteral("提醒过多，%1 条提醒未能显示（记录仍在数据库和变化记录中）").arg(dropped));
}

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

    const QString reason = worker.final_reason();
    if (reason == QStringLiteral("任务失败"))
        return EXIT_FAILED;
    if (reason == QStringLiteral("保存失败"))
        return EXIT_SAVE_FAILED;
    return 0;
}

const CommandRegistration registration({"run", "TASK_FILE [--once]", "在终端中运行监测任务（退出码 3 表示保存失败）",
                                        &run_run});

} // namespace
} // namespace lumivale::cli
