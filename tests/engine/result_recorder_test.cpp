#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <memory>
#include <utility>
#include <vector>

#include <QDir>

#include "app/json.h"
#include "engine/monitor_store.h"
#include "engine/result_recorder.h"
#include "engine/run_options.h"
#include "engine/sqlite_db.h"
#include "engine/worker_support.h"
#include "extract/compiled_rule.h"
#include "extract/field_rule.h"
#include "extract/task_config.h"
#include "support/qt_print.h"
#include "support/temp_dir.h"
#include "targets/fetch_result.h"

namespace lumivale {
namespace {

QString str(const char* text)
{
    return QString::fromUtf8(text);
}

const Json TARGET = Json::object({
    {QStringLiteral("id"), QStringLiteral("t1")},
    {QStringLiteral("locator"), QStringLiteral("https://example.com/item")},
    {QStringLiteral("kind"), QStringLiteral("url")},
    {QStringLiteral("origin"), QString()},
    {QStringLiteral("relative"), QStringLiteral(".")},
    {QStringLiteral("label"), QString::fromUtf8("商品")},
});

const Json META = Json::object({{QStringLiteral("status"), 200},
                                {QStringLiteral("bytes"), 1234},
                                {QStringLiteral("elapsed"), 0.25},
                                {QStringLiteral("final_url"), QStringLiteral("https://example.com/item")},
                                {QStringLiteral("attempts"), 1}});

FieldOutcome value(const char* id, const char* text)
{
    return {QString::fromLatin1(id), str(text), std::nullopt};
}

FieldOutcome failure(const char* id, const char* message)
{
    return {QString::fromLatin1(id), std::nullopt, str(message)};
}

FetchResult fetched(std::vector<FieldOutcome> fields)
{
    return FetchResult{TARGET, Fetched{std::move(fields), META}};
}

FetchResult failed(const char* message)
{
    return FetchResult{TARGET, Failed{str(message)}};
}

// A recorder over a store in a temporary folder, with the log lines and notices it gave.
class Recorder : public ::testing::Test
{
protected:
    void start(const std::vector<Json>& field_records, const Json& options = Json::object())
    {
        options_ = read_run_options(options);
        for (const Json& record : field_records)
            fields_.push_back(compile_rule(FieldRule::from_record(record)));
        // As a scan leaves it: failure counts live on the target's row.
        store_.add_target(TARGET);
        store_.commit();
        recorder_ = std::make_unique<ResultRecorder>(
            store_, options_, fields_, counters,
            [this](LogLevel level, const QString& text) { logs.emplace_back(level, text); },
            [this](const Json& payload) { alerts.push_back(payload); });
    }

    // Records one result and commits it, as a round does before writing its files.
    RecordedCheck check(const FetchResult& result)
    {
        logs.clear();
        alerts.clear();
        RecordedCheck recorded = recorder_->record_check(result);
        store_.commit();
        return recorded;
    }

    std::vector<Json> events() const
    {
        SqliteDb db(QDir(dir_.path()).filePath(QStringLiteral("_pellory/state.sqlite3")), true, 1000);
        auto rows = db.prepare("SELECT payload FROM events ORDER BY seq");
        std::vector<Json> found;
        while (rows.step())
            found.push_back(parse_json(rows.text(0)));
        return found;
    }

    bool logged(LogLevel level, const QString& message) const
    {
        return std::find(logs.begin(), logs.end(), std::make_pair(level, message)) != logs.end();
    }

    RunCounters counters;
    std::vector<std::pair<LogLevel, QString>> logs;
    std::vector<Json> alerts;

private:
    test::TempDir dir_;
    MonitorStore store_{dir_.path()};
    RunOptions options_;
    std::vector<CompiledRule> fields_;
    std::unique_ptr<ResultRecorder> recorder_;
};

Json price_field()
{
    return test::field_record(QStringLiteral("price"), str("价格"), QStringLiteral("css"), QStringLiteral(".price"),
                              QStringLiteral("le"), QStringLiteral("99"));
}

Json title_field()
{
    return test::field_record(QStringLiteral("title"), str("标题"), QStringLiteral("title"));
}

TEST_F(Recorder, BaselinesThenAChangeThenNothing)
{
    start({price_field(), title_field()});
    const RecordedCheck stopped = check(FetchResult{TARGET, Stopped{}});
    EXPECT_FALSE(stopped.latest);
    EXPECT_TRUE(stopped.done.isEmpty());
    EXPECT_TRUE(events().empty());

    const RecordedCheck first = check(fetched({value("price", "120"), value("title", "商品 A")}));
    std::vector<Json> stored = events();
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(stored[0][QStringLiteral("type")].as_string(), QStringLiteral("baseline"));
    EXPECT_EQ(stored[0][QStringLiteral("field")].as_string(), str("价格"));
    EXPECT_EQ(stored[0][QStringLiteral("meta")], META);
    EXPECT_EQ(stored[1][QStringLiteral("field")].as_string(), str("标题"));
    EXPECT_LT(stored[0][QStringLiteral("event_id")].as_int64(), stored[1][QStringLiteral("event_id")].as_int64());
    EXPECT_EQ(first.done, str("检查完成 | 商品 | 200 | 0.25 秒 | 1234 字节 | 2 个字段 | 0 处变化"));
    ASSERT_TRUE(first.latest);
    EXPECT_TRUE(first.latest->path.endsWith(str("/商品.pq-latest.json")));
    const Json latest = parse_json(QString::fromUtf8(first.latest->bytes));
    EXPECT_EQ(latest[QStringLiteral("target")], TARGET);
    EXPECT_EQ(latest[QStringLiteral("fetch")], META);
    EXPECT_EQ(latest[QStringLiteral("fields")].items()[1][QStringLiteral("value")].as_string(), str("商品 A"));
    // 120 is not "≤ 99"; and a first value notifies only with notify_initial.
    EXPECT_TRUE(alerts.empty());
    EXPECT_EQ(counters.changes.load(), 0);

    const RecordedCheck second = check(fetched({value("price", "90"), value("title", "商品 A")}));
    stored = events();
    ASSERT_EQ(stored.size(), 3u);
    EXPECT_EQ(stored[2][QStringLiteral("type")].as_string(), QStringLiteral("change"));
    EXPECT_EQ(stored[2][QStringLiteral("old")].as_string(), QStringLiteral("120"));
    EXPECT_EQ(stored[2][QStringLiteral("new")].as_string(), QStringLiteral("90"));
    EXPECT_TRUE(stored[2][QStringLiteral("notification_requested")].as_bool());
    EXPECT_EQ(alerts, std::vector<Json>{stored[2]});
    EXPECT_TRUE(logged(LogLevel::Change, str("商品 / 价格：120 → 90 | 触发通知")));
    EXPECT_EQ(second.done, str("检查完成 | 商品 | 200 | 0.25 秒 | 1234 字节 | 2 个字段 | 1 处变化"));
    EXPECT_EQ(counters.changes.load(), 1);

    check(fetched({value("price", "90"), value("title", "商品 A")}));
    EXPECT_EQ(events().size(), 3u);
    EXPECT_TRUE(alerts.empty());
}

TEST_F(Recorder, FailureStreakNotifiesAtTheThresholdAndItsRecoveryToo)
{
    start({price_field()});
    for (int round = 1; round <= 3; ++round) {
        SCOPED_TRACE(round);
        const RecordedCheck recorded = check(failed("HTTP 404 Not Found"));
        // A failed fetch leaves the latest-values file as the last good check wrote it.
        EXPECT_FALSE(recorded.latest);
        EXPECT_TRUE(recorded.done.isEmpty());
        EXPECT_TRUE(logged(LogLevel::Error,
                           str("商品 | https://example.com/item | 连续失败 %1 次 | HTTP 404 Not Found").arg(round)));
        EXPECT_EQ(alerts.size(), round == 3 ? 1u : 0u);
    }
    EXPECT_EQ(counters.errors.load(), 3);

    check(fetched({value("price", "120")}));
    EXPECT_TRUE(logged(LogLevel::Info, str("商品 已恢复正常")));
    // A streak below the threshold ends without a notice.
    check(failed("HTTP 500 Boom"));
    check(fetched({value("price", "120")}));

    const std::vector<Json> stored = events();
    struct Expected
    {
        const char* type;
        const char* detail;
        bool notice;
    } expected[] = {
        {"error", "连续失败 1 次；HTTP 404 Not Found", false},
        {"error", "连续失败 2 次；HTTP 404 Not Found", false},
        {"error", "连续失败 3 次；HTTP 404 Not Found", true},
        {"recovered", "已从连续 3 次失败中恢复", true},
        {"baseline", "建立首次基准", false},
        {"error", "连续失败 1 次；HTTP 500 Boom", false},
        {"recovered", "已从连续 1 次失败中恢复", false},
    };
    ASSERT_EQ(stored.size(), std::size(expected));
    for (std::size_t i = 0; i < stored.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(stored[i][QStringLiteral("type")].as_string(), QString::fromLatin1(expected[i].type));
        EXPECT_EQ(stored[i][QStringLiteral("detail")].as_string(), str(expected[i].detail));
        EXPECT_EQ(stored[i][QStringLiteral("notification_requested")].as_bool(), expected[i].notice);
        // A fetch that failed as a whole has no meta record.
        EXPECT_EQ(stored[i][QStringLiteral("meta")],
                  QString::fromLatin1(expected[i].type) == QStringLiteral("error") ? Json::object() : META);
    }
}

TEST_F(Recorder, FailedFieldsFailTheCheckWhileTheOthersAreRecorded)
{
    const Json api = test::field_record(QStringLiteral("api"), str("接口价格"), QStringLiteral("json"),
                                        QStringLiteral("data.price"));
    const Json absent =
        test::field_record(QStringLiteral("absent"), str("库存"), QStringLiteral("css"), QStringLiteral(".stock"));
    start({api, price_field(), absent});
    // "gone" is no field of this run: its failure is named by its id. "absent" has no outcome at all.
    const RecordedCheck recorded =
        check(fetched({failure("api", "JSON 无法解析"), value("price", "120"), failure("gone", "已删除")}));

    const std::vector<Json> stored = events();
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(stored[0][QStringLiteral("type")].as_string(), QStringLiteral("error"));
    EXPECT_EQ(stored[0][QStringLiteral("detail")].as_string(),
              str("连续失败 1 次；接口价格：JSON 无法解析；gone：已删除"));
    EXPECT_EQ(stored[0][QStringLiteral("meta")], META);
    EXPECT_EQ(stored[1][QStringLiteral("type")].as_string(), QStringLiteral("baseline"));
    EXPECT_EQ(stored[1][QStringLiteral("field")].as_string(), str("价格"));
    EXPECT_EQ(counters.errors.load(), 1);
    EXPECT_EQ(recorded.done, str("检查完成 | 商品 | 200 | 0.25 秒 | 1234 字节 | 1 个字段 | 0 处变化"));

    ASSERT_TRUE(recorded.latest);
    const Json fields = parse_json(QString::fromUtf8(recorded.latest->bytes))[QStringLiteral("fields")];
    ASSERT_EQ(fields.size(), 3);
    EXPECT_EQ(fields.items()[0], Json::object({{QStringLiteral("name"), str("接口价格")},
                                               {QStringLiteral("status"), str("提取失败")},
                                               {QStringLiteral("error"), str("JSON 无法解析")}}));
    EXPECT_EQ(fields.items()[1][QStringLiteral("status")].as_string(), str("正常"));
    EXPECT_EQ(fields.items()[2], Json::object({{QStringLiteral("name"), str("库存")},
                                               {QStringLiteral("status"), str("提取失败")},
                                               {QStringLiteral("error"), QString()}}));
}

TEST_F(Recorder, DoneLineShowsTheChecksOwnTimeApartFromItsHostsTurn)
{
    start({title_field()});
    struct Case
    {
        double elapsed;
        double host_wait;
        const char* time;
    } cases[] = {
        {1.083, 0.87, "0.213 秒（另等候同站间隔 0.87 秒）"},
        {2.0, 2.0, "0.0 秒（另等候同站间隔 2.0 秒）"},
        {0.25, 0.0, "0.25 秒"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.time);
        Json meta = META;
        meta.insert(QStringLiteral("elapsed"), c.elapsed);
        const RecordedCheck recorded =
            check(FetchResult{TARGET, Fetched{{value("title", "商品 A")}, meta, c.host_wait}});
        EXPECT_EQ(recorded.done,
                  str("检查完成 | 商品 | 200 | ") + str(c.time) + str(" | 1234 字节 | 1 个字段 | 0 处变化"));
        // What is stored keeps the meta record as it was: the whole time, no member of its own for the wait.
        ASSERT_TRUE(recorded.latest);
        EXPECT_EQ(parse_json(QString::fromUtf8(recorded.latest->bytes))[QStringLiteral("fetch")], meta);
    }
    EXPECT_EQ(events().front()[QStringLiteral("meta")][QStringLiteral("elapsed")], Json(1.083));
}

} // namespace
} // namespace lumivale
