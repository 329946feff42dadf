#include "app/display.h"
#include "app/error.h"
#include "app/json.h"
#include "app/stop_flag.h"
#include "app/text.h"
#include "cli/cli_support.h"
#include "cli/commands.h"
#include "cli/option_parser.h"
#include "cli/stop_signals.h"
#include "cli/text_table.h"
#include "engine/target_overview.h"
#include "extract/task_config.h"
#include "targets/target_record.h"

namespace lumivale::cli {
namespace {

// Widest cells of the table, in terminal columns; longer texts end in "…".
constexpr int NAME_COLUMNS = 32;
constexpr int ADDRESS_COLUMNS = 60;
constexpr int VALUE_COLUMNS = 40;

Json time_or_null(const QString& time)
{
    return time.isEmpty() ? Json() : Json(time);
}

Json json_row(const OverviewRow& row, const OverviewTask& task)
{
    Json fields = Json::object();
    for (size_t i = 0; i < task.fields.size(); ++i) {
        const OverviewValue& value = row.values[i];
        fields.insert(task.fields[i].name, value.state == OverviewValue::State::present ? Json(value.text) : Json());
    }
    return Json::object({{QStringLiteral("name"), member_text(row.target, target_key::LABEL)},
                         {QStringLiteral("locator"), member_text(row.target, target_key::LOCATOR)},
                         {QStringLiteral("state"), overview_state(row)},
                         {QStringLiteral("failures"), row.failures},
                         {QStringLiteral("last_checked"), time_or_null(row.last_checked)},
                         {QStringLiteral("last_change"), time_or_null(row.last_change)},
                         {QStringLiteral("error"), row.error},
                         {QStringLiteral("fields"), std::move(fields)}});
}

QString value_cell(const OverviewValue& value)
{
    if (value.state == OverviewValue::State::present)
        return cut_to_columns(one_line(value.text), VALUE_COLUMNS);
    return overview_value_label(value);
}

QStringList table_row(const OverviewRow& row)
{
    QStringList cells = {cut_to_columns(one_line(member_text(row.target, target_key::LABEL)), NAME_COLUMNS),
                         cut_to_columns(one_line(member_text(row.target, target_key::LOCATOR)), ADDRESS_COLUMNS),
                         overview_state_text(row), overview_time(row.last_checked), overview_time(row.last_change)};
    for (const OverviewValue& value : row.values)
        cells << value_cell(value);
    return cells;
}

} // namespace

int run_status(const QStringList& arguments)
{
    using Kind = OptionSpec::Kind;
    const ParsedArguments parsed =
        parse_arguments(arguments, {{QStringLiteral("--failing"), Kind::Flag}, {QStringLiteral("--json"), Kind::Flag}});
    if (parsed.positional.size() != 1)
        throw UsageError(QStringLiteral("需要恰好一个 TASK_FILE（监测配置文件）"));
    const Json config = validate_config(read_config_file(parsed.positional.first()));
    if (is_blank(config[config_key::OUTPUT].as_string()))
        throw Error(QStringLiteral("请选择保存目录"));
    const OverviewTask task = overview_task(config);

    StopFlag stop;
    const StopSignals stop_on_signals([&stop] { stop.set(); });
    QStringList reports;
    std::vector<OverviewRow> rows;
    try {
        rows = read_overview(task, overview_sources(task, stop, &reports), false, stop);
    } catch (const Cancelled&) {
        return EXIT_FAILED;
    }
    for (const QString& report : reports)
        print_error_line(report);

    const bool failing = parsed.has(QStringLiteral("--failing"));
    // One write for the whole answer: thousands of rows print at once.
    QString text;
    if (parsed.has(QStringLiteral("--json"))) {
        for (const OverviewRow& row : rows) {
            if (!failing || row.failures > 0)
                text += json_line(json_row(row, task)) + QLatin1Char('\n');
        }
    } else {
        QStringList header = {QStringLiteral("名称"), QStringLiteral("地址"), QStringLiteral("状态"),
                              QStringLiteral("最近检查"), QStringLiteral("最近变化")};
        for (const FieldRule& field : task.fields)
            header << cut_to_columns(one_line(field.name), VALUE_COLUMNS);
        std::vector<QStringList> cells;
        cells.reserve(rows.size());
        for (const OverviewRow& row : rows) {
            if (!failing || row.failures > 0)
                cells.push_back(table_row(row));
        }
        text = aligned_table(header, cells);
    }
    write_out(text);
    return 0;
}

} // namespace lumivale::cli
