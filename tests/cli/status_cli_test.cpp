#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "app/json.h"
#include "cli/text_table.h"
#include "engine/monitor_store.h"
#include "support/cli_runner.h"
#include "support/qt_print.h"
#include "support/task_document.h"
#include "support/temp_dir.h"
#include "support/utf8_list.h"

namespace lumivale {
namespace {

using test::CliRun;
using test::run_cli;

void write_file(const QString& path, const QByteArray& content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(content);
}

Json json_field(const char* id, const char* name, const char* path)
{
    return Json::object({{QStringLiteral("name"), QString::fromUtf8(name)},
                         {QStringLiteral("mode"), QStringLiteral("json")},
                         {QStringLiteral("expression"), QString::fromUtf8(path)},
                         {QStringLiteral("id"), QString::fromUtf8(id)}});
}

// A task over a clean page ("商品甲") and one that is not JSON ("c"), with two fields.
class Status : public ::testing::Test
{
protected:
    Status()
    {
        write_file(dir.file(QStringLiteral("pages/商品甲.html")), R"({"price": "120", "stock": "有货"})");
        write_file(dir.file(QStringLiteral("pages/c.html")), "维护中");
        const Json task = test::task_document(
            {dir.file(QStringLiteral("pages/商品甲.html")), dir.file(QStringLiteral("pages/c.html"))},
            dir.file(QStringLiteral("out")), {json_field("p", "价格", "$.price"), json_field("s", "库存", "$.stock")},
            Json::object({{QStringLiteral("once"), true}, {QStringLiteral("retries"), 0}}));
        write_file(task_file(), json_line(task).toUtf8());
    }
    QString task_file() const { return dir.file(QStringLiteral("任务.pq-config.json")); }
    std::vector<Json> json_rows(const QStringList& extra = {}) const
    {
        const CliRun run =
            run_cli(QStringList{QStringLiteral("status"), task_file(), QStringLiteral("--json")} + extra);
        EXPECT_EQ(run.exit_code, 0) << run.err.toStdString();
        std::vector<Json> rows;
        for (const QString& line : run.lines())
            rows.push_back(parse_json(line));
        return rows;
    }

    test::TempDir dir;
};

QStringList keys_of(const Json& object)
{
    QStringList keys;
    for (const Json::Member& member : object.members())
        keys << member.first;
    return keys;
}

TEST_F(Status, BeforeAnyRunEveryTargetIsUnchecked)
{
    const std::vector<Json> rows = json_rows();
    ASSERT_EQ(rows.size(), 2u);
    const Json& first = rows[0];
    EXPECT_EQ(keys_of(first), test::utf8_list({"name", "locator", "state", "failures", "last_checked", "last_change",
                                               "error", "fields"}));
    EXPECT_EQ(first[QStringLiteral("name")].as_string(), QStringLiteral("商品甲"));
    EXPECT_EQ(first[QStringLiteral("state")].as_string(), QStringLiteral("未检查"));
    EXPECT_EQ(first[QStringLiteral("failures")].as_int64(), 0);
    EXPECT_TRUE(first[QStringLiteral("last_checked")].is_null());
    EXPECT_TRUE(first[QStringLiteral("last_change")].is_null());
    EXPECT_EQ(first[QStringLiteral("error")].as_string(), QString());
    EXPECT_EQ(json_line(first[QStringLiteral("fields")]), QStringLiteral(R"({"价格": null, "库存": null})"));
    EXPECT_FALSE(QFileInfo::exists(MonitorStore::database_path(dir.file(QStringLiteral("out")))))
        << "status creates nothing";
}

TEST_F(Status, AfterARunShowsValuesFailuresAndKeepsTheFailingOnes)
{
    const CliRun run = run_cli({QStringLiteral("run"), task_file()});
    ASSERT_EQ(run.exit_code, 0) << run.err.toStdString();

    const std::vector<Json> rows = json_rows();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0][QStringLiteral("state")].as_string(), QStringLiteral("正常"));
    EXPECT_FALSE(rows[0][QStringLiteral("last_checked")].is_null());
    EXPECT_TRUE(rows[0][QStringLiteral("last_change")].is_null());
    EXPECT_EQ(json_line(rows[0][QStringLiteral("fields")]), QStringLiteral(R"({"价格": "120", "库存": "有货"})"));
    EXPECT_EQ(rows[1][QStringLiteral("state")].as_string(), QStringLiteral("失败"));
    EXPECT_EQ(rows[1][QStringLiteral("failures")].as_int64(), 1);
    EXPECT_TRUE(rows[1][QStringLiteral("error")].as_string().startsWith(QStringLiteral("价格：")));
    EXPECT_TRUE(rows[1][QStringLiteral("fields")][QStringLiteral("价格")].is_null());

    const std::vector<Json> failing = json_rows({QStringLiteral("--failing")});
    ASSERT_EQ(failing.size(), 1u);
    EXPECT_EQ(failing[0][QStringLiteral("name")].as_string(), QStringLiteral("c"));

    // The table: a header and a line per target, every column starting where its header does.
    const CliRun table = run_cli({QStringLiteral("status"), task_file()});
    ASSERT_EQ(table.exit_code, 0);
    const QStringList lines = table.lines();
    ASSERT_EQ(lines.size(), 3);
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("名称")));
    const auto column_of = [](const QString& line, const QString& cell) {
        const int at = line.indexOf(cell);
        return at < 0 ? -1 : cli::terminal_columns(line.left(at));
    };
    const int state = column_of(lines[0], QStringLiteral("状态"));
    EXPECT_EQ(column_of(lines[1], QStringLiteral("正常")), state);
    EXPECT_EQ(column_of(lines[2], QStringLiteral("失败 1 次")), state);
    const int price = column_of(lines[0], QStringLiteral("价格"));
    EXPECT_EQ(column_of(lines[1], QStringLiteral("120")), price);
    EXPECT_EQ(column_of(lines[2], QStringLiteral("提取失败")), price);
    EXPECT_EQ(run_cli({QStringLiteral("status"), task_file(), QStringLiteral("--failing")}).lines().size(), 2);
}

TEST_F(Status, ExitCodes)
{
    struct Case
    {
        const char* name;
        QStringList arguments;
        int exit_code;
    };
    const Case cases[] = {
        {"no task file", {QStringLiteral("status")}, 2},
        {"two task files", {QStringLiteral("status"), task_file(), task_file()}, 2},
        {"an unknown option", {QStringLiteral("status"), task_file(), QStringLiteral("--all")}, 2},
        {"a task file that is not there", {QStringLiteral("status"), dir.file(QStringLiteral("无.json"))}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(run_cli(c.arguments).exit_code, c.exit_code);
    }

    // A database that cannot be read.
    write_file(MonitorStore::database_path(dir.file(QStringLiteral("out"))), QByteArray(4096, 'x'));
    const CliRun broken = run_cli({QStringLiteral("status"), task_file()});
    EXPECT_EQ(broken.exit_code, 1);
    EXPECT_FALSE(broken.err.isEmpty());
    EXPECT_TRUE(broken.out.isEmpty());
}

TEST(TextTable, WidthsAndCuts)
{
    struct Case
    {
        const char* text;
        int columns;
    };
    const Case widths[] = {{"abc", 3}, {"价格", 4}, {"ＡＢ", 4}, {"e\u0301", 1}, {"😀", 2}, {"", 0}};
    for (const Case& c : widths) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(cli::terminal_columns(QString::fromUtf8(c.text)), c.columns);
    }
    EXPECT_EQ(cli::cut_to_columns(QStringLiteral("价格价格"), 8), QStringLiteral("价格价格"));
    EXPECT_EQ(cli::cut_to_columns(QStringLiteral("价格价格"), 6), QStringLiteral("价格…"));
    EXPECT_EQ(cli::cut_to_columns(QStringLiteral("a😀b"), 3), QStringLiteral("a…"));
    EXPECT_EQ(cli::aligned_table({QStringLiteral("名称"), QStringLiteral("x")},
                                 {{QStringLiteral("a"), QStringLiteral("1")}, {QStringLiteral("商品"), QString()}}),
              QStringLiteral("名称  x\na     1\n商品\n"));
}

} // namespace
} // namespace lumivale
