#include <QFileInfo>

#include "app/json.h"
#include "cli/option_parser.h"
#include "app/stop_flag.h"
#include "app/text.h"
#include "cli/cli_support.h"
#include "cli/commands.h"
#include "cli/stop_signals.h"
#include "engine/history.h"
#include "engine/monitor_store.h"
#include "engine/start_checks.h"
#include "notify/event_text.h"

namespace lumivale::cli {
namespace {

HistoryFilter filter_from(const ParsedArguments& parsed)
{
    HistoryFilter filter;
    filter.kind = parsed.value(QStringLiteral("--kind")).value_or(QString());
    if (!filter.kind.isEmpty()) {
        bool known = false;
        QStringList kinds;
        for (const VocabularyEntry& entry : EVENT_LABELS()) {
            known = known || entry.key == filter.kind;
            kinds << entry.key;
        }
        if (!known)
            throw UsageError(QStringLiteral("--kind 应为以下之一：") + kinds.join(QStringLiteral("、")));
    }
    filter.search = trim_space(parsed.value(QStringLiteral("--search")).value_or(QString()));
    if (const std::optional<QString> before = parsed.value(QStringLiteral("--before"))) {
        bool ok = false;
        filter.before = before->toLongLong(&ok);
        if (!ok || filter.before < 0)
            throw UsageError(QStringLiteral("--before 应为不小于 0 的事件编号"));
    }
    return filter;
}

} // namespace

int run_history(const QStringList& arguments)
{
    using Kind = OptionSpec::Kind;
    const ParsedArguments parsed = parse_arguments(arguments, {{QStringLiteral("--kind"), Kind::Value},
                                                               {QStringLiteral("--search"), Kind::Value},
                                                               {QStringLiteral("--before"), Kind::Value},
                                                               {QStringLiteral("--export"), Kind::Value}});
    if (parsed.positional.size() != 1)
        throw UsageError(QStringLiteral("需要恰好一个 OUTPUT_DIR（保存目录）"));
    const HistoryFilter filter = filter_from(parsed);
    const QString output = expanded_output(parsed.positional.first());

    StopFlag stop;
    // Ctrl+C ends a long export cleanly: no temporary file stays and an earlier export is untouched.
    const StopSignals stop_on_signals([&stop] { stop.set(); });
    if (const std::optional<QString> path = parsed.value(QStringLiteral("--export"))) {
        const QString destination = QFileInfo(*path).absoluteFilePath();
        const long long count = export_history_csv(output, filter, destination, stop);
        print_json(Json::object({{QStringLiteral("export"), destination}, {QStringLiteral("count"), count}}));
        return 0;
    }
    const HistoryPage page = read_history_page(output, filter, stop);
    for (const Json& row : page.rows)
        print_json(row);
    print_json(Json::object({{QStringLiteral("more"), page.more}}));
    return 0;
}

} // namespace lumivale::cli
