/*
 * Follows the results of page checks into the change journal, the latest-values file, the state
 * database, the log and the alerts. The LocalPage tests start a new worker for each check on the
 * same output folder, so what one run knows of the last comes from disk. The ServedPage tests keep
 * one worker going over scripted HTTP replies and stop it from its state hook. Journal events are
 * then read back by index, which depends on the order of the fields passed in and on how many
 * events earlier checks wrote.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>

#include "app/json.h"
#include "app/paths.h"
#include "engine/sqlite_db.h"
#include "support/http_server.h"
#include "support/qt_print.h"
#include "support/temp_dir.h"
#include "engine/worker_support.h"
#include "support/skip_clock.h"

namespace lumivale {
namespace {

using test::field_record;
using test::journal;
using test::read_file;
using test::run_worker;
using test::task_config;
using test::write_file;

// The result is UTF-8 bytes, so size() is the byte count that the log line reports. extra is
// placed after the price, for elements that only some checks should find.
QByteArray page(const QByteArray& price, const QByteArray& title = "商品 A", const QByteArray& extra = {})
{
    return "<html><head><title>" + title + "</title></head><body><span class=\"price\">" + price + "</span>" + extra +
           "</body></html>";
}

// The value f-price is written out again in an SQL query below; change both together.
const QString PRICE_ID = QStringLiteral("f-price");
const QString TITLE_ID = QStringLiteral("f-title");

// The default condition is "at most 99": 120 does not meet it and 90 does. Tests that go from 120
// to 90 therefore expect a notice.
Json price_field(const QString& condition = QStringLiteral("le"), const QString& operand = QStringLiteral("99"))
{
    return field_record(PRICE_ID, QStringLiteral("价格"), QStringLiteral("css"), QStringLiteral(".price"), condition,
                        operand);
}

// Has no condition, in contrast to the price field.
Json title_field()
{
    return field_record(TITLE_ID, QStringLiteral("标题"), QStringLiteral("title"));
}

QString str(const char* text)
{
    // The literals contain Chinese text, which a Latin-1 conversion would garble.
    return QString::fromUtf8(text);
}

// A local page "a.html" watched into "out"; every run is a once-mode worker on the same directory.
class LocalPage : public ::testing::Test
{
protected:
    // The output files take the base name of the page: pages/a.html gives a.pq-latest.json and
    // a.pq-changes.jsonl.
    QString page_path() const { return dir.file(QStringLiteral("pages/a.html")); }
    QString out() const { return dir.file(QStringLiteral("out")); }
    QString latest() const { return dir.file(QStringLiteral("out/a.pq-latest.json")); }
    QString changes() const { return dir.file(QStringLiteral("out/a.pq-changes.jsonl")); }

    // Journal and state database stay in out() between calls, so a second run() compares its
    // values with those of the first. Changing the page between two calls is how a test makes a
    // change.
    test::WorkerRun run(const std::vector<Json>& fields, const Json& options = Json::object())
    {
        return run_worker(task_config({page_path()}, out(), fields, options));
    }

    // GoogleTest builds a new fixture object for each test, so no state passes from one test to
    // the next.
    test::TempDir dir;
};

TEST_F(LocalPage, FirstCheckGivesBaselinesOnly)
{
    for (const bool notify_initial : {false, true}) {
        SCOPED_TRACE(notify_initial);
        // Each pass needs its own folder: in a shared one the second pass would find the baselines
        // of the first and no longer be a first check.
        test::TempDir fresh;
        write_file(fresh.file(QStringLiteral("a.html")), page("90"));
        const QString output = fresh.file(QStringLiteral("out"));
        const test::WorkerRun first =
            run_worker(task_config({fresh.file(QStringLiteral("a.html"))}, output, {price_field(), title_field()},
                                   Json::object({{QStringLiteral("notify_initial"), notify_initial}})));
        EXPECT_EQ(first.reason, str("本轮完成"));
        EXPECT_EQ(first.ended, std::vector<QString>{str("本轮完成")});
        EXPECT_EQ(first.changes, 0);
        EXPECT_EQ(first.errors, 0);
        EXPECT_EQ(first.count_level(QStringLiteral("CHANGE")), 0);
        // <S> stands in for the elapsed seconds, which vary. The byte count is computed from the
        // same page bytes, so editing the template does not break this line.
        EXPECT_TRUE(first.logged_timed(QStringLiteral("INFO"), str("检查完成 | a | 本地文件 | <S> 秒 | ") +
                                                                   QString::number(page("90").size()) +
                                                                   str(" 字节 | 2 个字段 | 0 处变化")));

        const std::vector<Json> events = journal(output + QStringLiteral("/a.pq-changes.jsonl"));
        // One baseline per field, in the order of the field list: price at 0, title at 1.
        ASSERT_EQ(events.size(), 2u);
        EXPECT_EQ(events[0][QStringLiteral("type")].as_string(), QStringLiteral("baseline"));
        EXPECT_EQ(events[0][QStringLiteral("field")].as_string(), str("价格"));
        EXPECT_TRUE(events[0][QStringLiteral("old")].is_null());
        EXPECT_EQ(events[0][QStringLiteral("new")].as_string(), QStringLiteral("90"));
        EXPECT_EQ(events[0][QStringLiteral("detail")].as_string(), str("建立首次基准"));
        // 90 satisfies "≤ 99" at once; only notify_initial lets that first value notify.
        EXPECT_EQ(events[0][QStringLiteral("notification_requested")].as_bool(), notify_initial);
        EXPECT_EQ(events[1][QStringLiteral("field")].as_string(), str("标题"));
        EXPECT_LT(events[0][QStringLiteral("event_id")].as_int64(), events[1][QStringLiteral("event_id")].as_int64());
        if (notify_initial) {
            // The title has no condition and still counts here: with notify_initial both baselines
            // give an alert.
            ASSERT_EQ(first.alerts.size(), 2u);
            EXPECT_EQ(first.alerts[0], events[0]);
        } else {
            EXPECT_TRUE(first.alerts.empty());
        }
    }
}

TEST_F(LocalPage, ChangeNotifiesOnceAndUnchangedValueOnlyMovesCheckedAt)
{
    write_file(page_path(), page("120"));
    // 120 is above the limit of 99, and this run leaves two baselines, events 0 and 1.
    ASSERT_EQ(run({price_field(), title_field()}).reason, str("本轮完成"));

    write_file(page_path(), page("90"));
    const test::WorkerRun second = run({price_field(), title_field()});
    // The title is the same in both pages, so only the price counts, and its change is event 2.
    EXPECT_EQ(second.changes, 1);
    EXPECT_TRUE(second.logged(QStringLiteral("CHANGE"), str("a / 价格：120 → 90 | 触发通知")));
    std::vector<Json> events = journal(changes());
    ASSERT_EQ(events.size(), 3u);
    // This refers into events, so the vector must not be reassigned or resized while change is in
    // use.
    const Json& change = events[2];
    EXPECT_EQ(change[QStringLiteral("type")].as_string(), QStringLiteral("change"));
    EXPECT_EQ(change[QStringLiteral("old")].as_string(), QStringLiteral("120"));
    EXPECT_EQ(change[QStringLiteral("new")].as_string(), QStringLiteral("90"));
    EXPECT_EQ(change[QStringLiteral("detail")].as_string(), str("字段值发生变化"));
    EXPECT_TRUE(change[QStringLiteral("notification_requested")].as_bool());
    ASSERT_EQ(second.alerts.size(), 1u);
    // The alert has to carry the very event that went into the journal, not a shorter form of it.
    EXPECT_EQ(second.alerts[0], change);

    // Age the stored baselines so the next check visibly moves them on.
    {
        // The inner block ends this db object's life before the next run works on the same state
        // file.
        SqliteDb db(out() + QStringLiteral("/_pellory/state.sqlite3"), false, 1000);
        db.exec("UPDATE baselines SET checked_at = '2000-01-01T00:00:00+00:00'");
    }
    // Comparing raw bytes also catches a rewritten journal whose events would parse the same.
    const QByteArray journal_before = read_file(changes());
    const test::WorkerRun third = run({price_field(), title_field()});
    EXPECT_EQ(third.changes, 0);
    EXPECT_TRUE(third.alerts.empty());
    EXPECT_EQ(read_file(changes()), journal_before);
    SqliteDb db(out() + QStringLiteral("/_pellory/state.sqlite3"), true, 1000);
    auto rows = db.prepare("SELECT value, checked_at FROM baselines WHERE field_id = 'f-price'");
    ASSERT_TRUE(rows.step());
    // Values are stored as JSON text, so the string 90 keeps its quotes in the column.
    EXPECT_EQ(rows.text(0), QStringLiteral("\"90\""));
    EXPECT_NE(rows.text(1), QStringLiteral("2000-01-01T00:00:00+00:00"));
    // A further row would mean that the check added a second baseline instead of updating the
    // first.
    EXPECT_FALSE(rows.step());
}

TEST_F(LocalPage, MissingFieldFirstAndLater)
{
    // The page has no .stock element unless extra supplies one. The field is listed first, so its
    // baseline is event 0.
    const Json stock = field_record(QStringLiteral("f-stock"), QStringLiteral("库存"), QStringLiteral("css"),
                                    QStringLiteral(".stock"));
    write_file(page_path(), page("120"));
    const test::WorkerRun first = run({stock, price_field()});
    EXPECT_TRUE(first.logged(QStringLiteral("WARNING"), str("a / 库存 未匹配到字段，请检查字段预览")));
    std::vector<Json> events = journal(changes());
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0][QStringLiteral("type")].as_string(), QStringLiteral("baseline"));
    EXPECT_TRUE(events[0][QStringLiteral("old")].is_null());
    EXPECT_TRUE(events[0][QStringLiteral("new")].is_null());
    EXPECT_EQ(events[0][QStringLiteral("detail")].as_string(), str("建立首次基准；未找到匹配字段"));
    const Json written = parse_json(QString::fromUtf8(read_file(latest())));
    // The whole entry is compared, so a key that is added or dropped fails here as well. A missing
    // field keeps its value key, set to null.
    EXPECT_EQ(written[QStringLiteral("fields")].items()[0],
              Json::object({{QStringLiteral("id"), QStringLiteral("f-stock")},
                            {QStringLiteral("name"), str("库存")},
                            {QStringLiteral("status"), str("缺失")},
                            {QStringLiteral("value"), Json()},
                            {QStringLiteral("condition_error"), QString()}}));

    // Still missing: no event, no warning; then it appears, then it goes missing again.
    const test::WorkerRun second = run({stock, price_field()});
    EXPECT_EQ(journal(changes()).size(), 2u);
    EXPECT_EQ(second.count_level(QStringLiteral("WARNING")), 0);
    // extra makes the stock element appear for one check; the price stays at 120 throughout and
    // adds no events.
    write_file(page_path(), page("120", "商品 A", "<b class=\"stock\">有货</b>"));
    run({stock, price_field()});
    write_file(page_path(), page("120"));
    const test::WorkerRun gone = run({stock, price_field()});
    events = journal(changes());
    // Two baselines, then the appearance at index 2 and the disappearance at index 3.
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[2][QStringLiteral("new")].as_string(), str("有货"));
    EXPECT_EQ(events[3][QStringLiteral("type")].as_string(), QStringLiteral("change"));
    EXPECT_EQ(events[3][QStringLiteral("old")].as_string(), str("有货"));
    EXPECT_TRUE(events[3][QStringLiteral("new")].is_null());
    EXPECT_EQ(events[3][QStringLiteral("detail")].as_string(), str("字段值发生变化；未找到匹配字段"));
    EXPECT_TRUE(gone.logged(QStringLiteral("CHANGE"), str("a / 库存：有货 → （字段缺失）")));
}

TEST_F(LocalPage, ConditionThatCannotBeEvaluatedIsRecordedWithoutNotice)
{
    write_file(page_path(), page("缺货"));
    // The text 缺货 cannot be compared with the number 0. notify_initial is on so that a missing
    // alert can only be due to the condition; without it, a first value would not notify anyway.
    const test::WorkerRun first = run({price_field(QStringLiteral("gt"), QStringLiteral("0"))},
                                      Json::object({{QStringLiteral("notify_initial"), true}}));
    const std::vector<Json> events = journal(changes());
    ASSERT_EQ(events.size(), 1u);
    const QString detail = events[0][QStringLiteral("detail")].as_string();
    ASSERT_TRUE(detail.startsWith(str("建立首次基准；通知条件："))) << detail.toStdString();
    // The wording of the reason is left open. It is cut out of the journal detail and must then
    // turn up unchanged in the log and in the latest-values file.
    const QString message = detail.mid(str("建立首次基准；通知条件：").size());
    EXPECT_FALSE(message.isEmpty());
    EXPECT_FALSE(events[0][QStringLiteral("notification_requested")].as_bool());
    EXPECT_TRUE(first.alerts.empty());
    EXPECT_TRUE(first.logged(QStringLiteral("WARNING"), str("a / 价格 通知条件无法计算：") + message));
    const Json written = parse_json(QString::fromUtf8(read_file(latest())));
    EXPECT_EQ(written[QStringLiteral("fields")].items()[0][QStringLiteral("condition_error")].as_string(), message);
}

TEST_F(LocalPage, OneOfTwoFieldsFailingGivesOneErrorEventAndStillRecordsTheOther)
{
    // A JSON path over an HTML page cannot be read: that field fails, the CSS field works.
    const Json broken = field_record(QStringLiteral("f-json"), QStringLiteral("接口价格"), QStringLiteral("json"),
                                     QStringLiteral("data.price"));
    write_file(page_path(), page("120"));
    const test::WorkerRun first = run({broken, price_field()});
    // The error count starts anew with each run, while the failure streak in the journal goes on
    // from 1 to 2 across the two workers.
    EXPECT_EQ(first.errors, 1);
    write_file(page_path(), page("90"));
    const test::WorkerRun second = run({broken, price_field()});
    EXPECT_EQ(second.errors, 1);
    EXPECT_EQ(second.changes, 1);

    const std::vector<Json> events = journal(changes());
    // In both runs the error event comes before that of the working field: error, baseline, error,
    // change.
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[0][QStringLiteral("type")].as_string(), QStringLiteral("error"));
    // Reused below with its counter cut off: "连续失败 1 次；接口价格：JSON…" leaves "接口价格：JSON…". That rest
    // must be the same in the second run's log line and in the latest-values file.
    const QString detail = events[0][QStringLiteral("detail")].as_string();
    EXPECT_TRUE(detail.startsWith(str("连续失败 1 次；接口价格：JSON"))) << detail.toStdString();
    EXPECT_EQ(events[0][QStringLiteral("field")].as_string(), QString());
    // The page itself was read before the field failed, so its size is known. A check that ends in
    // an HTTP error has empty meta instead.
    EXPECT_TRUE(events[0][QStringLiteral("meta")].contains(QStringLiteral("bytes")));
    EXPECT_EQ(events[1][QStringLiteral("type")].as_string(), QStringLiteral("baseline"));
    EXPECT_EQ(events[2][QStringLiteral("type")].as_string(), QStringLiteral("error"));
    EXPECT_TRUE(events[2][QStringLiteral("detail")].as_string().startsWith(str("连续失败 2 次；")));
    EXPECT_EQ(events[3][QStringLiteral("type")].as_string(), QStringLiteral("change"));
    // A local target is logged by its path key.
    EXPECT_TRUE(second.logged(QStringLiteral("ERROR"), str("a | ") + path_key(page_path()) +
                                                           str(" | 连续失败 2 次 | ") +
                                                           detail.mid(str("连续失败 1 次；").size())));

    const Json written = parse_json(QString::fromUtf8(read_file(latest())));
    const Json& failed = written[QStringLiteral("fields")].items()[0];
    // A failed field is written in a different shape from a missing one: no id, and an error text
    // next to name and status.
    EXPECT_FALSE(failed.contains(QStringLiteral("id")));
    EXPECT_EQ(failed[QStringLiteral("name")].as_string(), str("接口价格"));
    EXPECT_EQ(failed[QStringLiteral("status")].as_string(), str("提取失败"));
    EXPECT_EQ(str("接口价格：") + failed[QStringLiteral("error")].as_string(),
              detail.mid(str("连续失败 1 次；").size()));
    // The failure of one field must not hold back the new value of the other.
    EXPECT_EQ(written[QStringLiteral("fields")].items()[1][QStringLiteral("value")].as_string(), QStringLiteral("90"));
}

TEST_F(LocalPage, LocatorEditStartsNewBaselinesRenameDoesNot)
{
    write_file(page_path(), page("120"));
    run({price_field()});
    ASSERT_EQ(journal(changes()).size(), 1u);

    Json renamed = price_field();
    // The test counts on insert replacing the name that is already there. Id and expression stay
    // the same, so the stored baseline must still apply.
    renamed.insert(QStringLiteral("name"), str("售价"));
    const test::WorkerRun after_rename = run({renamed});
    EXPECT_EQ(journal(changes()).size(), 1u);
    EXPECT_EQ(after_rename.changes, 0);
    const Json written = parse_json(QString::fromUtf8(read_file(latest())));
    EXPECT_EQ(written[QStringLiteral("fields")].items()[0][QStringLiteral("name")].as_string(), str("售价"));

    Json edited = renamed;
    // span.price finds the same element as .price, so the new baseline comes from the edited
    // expression and not from a different match.
    edited.insert(QStringLiteral("expression"), QStringLiteral("span.price"));
    // The price moves together with the locator. If the old baseline of 120 were still compared,
    // this check would give a change event instead of a baseline.
    write_file(page_path(), page("90"));
    const test::WorkerRun after_edit = run({edited});
    const std::vector<Json> events = journal(changes());
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1][QStringLiteral("type")].as_string(), QStringLiteral("baseline"));
    EXPECT_EQ(events[1][QStringLiteral("new")].as_string(), QStringLiteral("90"));
    EXPECT_EQ(after_edit.changes, 0);
}

TEST_F(LocalPage, IgnoreCaseStoresTheNewSpellingWithoutAnEvent)
{
    Json title = title_field();
    title.insert(QStringLiteral("ignore_case"), true);
    write_file(page_path(), page("1", "Sale"));
    run({title});
    write_file(page_path(), page("1", "SALE"));
    run({title});
    // The one event is the baseline for Sale; SALE differs only in case and adds none.
    EXPECT_EQ(journal(changes()).size(), 1u);
    SqliteDb db(out() + QStringLiteral("/_pellory/state.sqlite3"), true, 1000);
    // The title is the sole field of this test, so the query needs no filter.
    auto row = db.prepare("SELECT value FROM baselines");
    ASSERT_TRUE(row.step());
    EXPECT_EQ(row.text(0), QStringLiteral("\"SALE\""));
}

// Rounds against a loopback server: the worker runs on, its countdowns skipped by a clock that
// does not sleep, and is stopped once it waits after the last scripted round.
class ServedPage : public ::testing::Test
{
protected:
    test::WorkerRun rounds(int count, const std::vector<Json>& fields, const Json& options = Json::object())
    {
        // Defaults go in first so that a caller's options can override them. once is false because
        // the worker has to stay alive from round to round.
        Json merged = Json::object({{QStringLiteral("once"), false}, {QStringLiteral("interval"), 5}});
        for (const Json::Member& member : options.members())
            merged.insert(member.first, member.second);
        test::WorkerHooks hooks;
        hooks.clock = &clock;
        // The wait state follows a finished round, so the count-th wait means that count rounds
        // are done. The test on the state comes first in the condition, so other states do not
        // raise the counter. The lambda is mutable because it keeps that counter itself.
        hooks.on_state = [count, waits = 0](MonitorWorker& worker, const QString& state) mutable {
            if (state == QStringLiteral("等待下轮") && ++waits == count)
                worker.stop();
        };
        return run_worker(
            task_config({server.url(QStringLiteral("/item"))}, dir.file(QStringLiteral("out")), fields, merged), hooks);
    }

    QString only_file(const QString& suffix) const
    {
        // The names made from a served address are not spelled out here; the file is found by its
        // suffix. None or several matches give an empty path, so an unexpected second file does
        // not go unnoticed.
        const QStringList names = QDir(dir.file(QStringLiteral("out"))).entryList({QStringLiteral("*") + suffix});
        return names.size() == 1 ? dir.file(QStringLiteral("out/") + names.first()) : QString();
    }

    // The hooks hold a pointer to this clock, so it has to outlive the run; as a fixture member it
    // does.
    test::SkipClock clock;
    test::HttpServer server;
    test::TempDir dir;
};

TEST_F(ServedPage, ThirdFailureNotifiesAndRecoveryAfterItToo)
{
    const auto failing = test::HttpReply::status_only(404, "Not Found");
    // Four replies for four rounds: three failures, then the first page that can be read.
    server.sequence("/item", {failing, failing, failing, test::HttpReply::html(page("120"))});
    const test::WorkerRun run = rounds(4, {price_field()});
    EXPECT_EQ(run.reason, str("已停止"));
    EXPECT_EQ(run.errors, 3);

    const std::vector<Json> events = journal(only_file(QStringLiteral(".pq-changes.jsonl")));
    // Three errors, one recovery and one baseline. The baseline comes last because no value had
    // been read before round four.
    ASSERT_EQ(events.size(), 5u);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(events[i][QStringLiteral("type")].as_string(), QStringLiteral("error"));
        EXPECT_EQ(events[i][QStringLiteral("detail")].as_string(),
                  str("连续失败 %1 次；HTTP 404 Not Found").arg(i + 1));
        // Only the third failure in a row asks for a notice.
        EXPECT_EQ(events[i][QStringLiteral("notification_requested")].as_bool(), i == 2);
        EXPECT_EQ(events[i][QStringLiteral("meta")], Json::object());
    }
    EXPECT_EQ(events[3][QStringLiteral("type")].as_string(), QStringLiteral("recovered"));
    EXPECT_EQ(events[3][QStringLiteral("detail")].as_string(), str("已从连续 3 次失败中恢复"));
    // The recovery notifies because a notice about the failure went out before it; a streak that
    // ends earlier recovers silently.
    EXPECT_TRUE(events[3][QStringLiteral("notification_requested")].as_bool());
    EXPECT_EQ(events[4][QStringLiteral("type")].as_string(), QStringLiteral("baseline"));
    // The baseline of 120 adds no alert, which leaves the third error and the recovery.
    ASSERT_EQ(run.alerts.size(), 2u);
    EXPECT_EQ(run.alerts[0], events[2]);
    EXPECT_EQ(run.alerts[1], events[3]);
    // The label is taken from the event, so the log checks do not depend on how a name is made
    // from the address.
    const QString label = events[0][QStringLiteral("name")].as_string();
    EXPECT_TRUE(run.logged(QStringLiteral("ERROR"), label + QStringLiteral(" | ") +
                                                        server.url(QStringLiteral("/item")) +
                                                        str(" | 连续失败 3 次 | HTTP 404 Not Found")));
    EXPECT_TRUE(run.logged(QStringLiteral("INFO"), label + str(" 已恢复正常")));
}

TEST_F(ServedPage, SingleFailureRecoversWithoutNoticeAndLeavesBaselinesAndLatestFileAlone)
{
    // Rounds give 120, a failure, then 90. The last value meets the condition of at most 99, so
    // the change itself notifies.
    server.sequence("/item", {test::HttpReply::html(page("120")), test::HttpReply::status_only(500, "Boom"),
                              test::HttpReply::html(page("90"))});
    QByteArray latest_after_first;
    test::WorkerHooks hooks;
    hooks.clock = &clock;
    int waits = 0;
    // The hook works on the test's locals by reference, which is fine because they live until
    // run_worker has returned.
    hooks.on_state = [&](MonitorWorker& worker, const QString& state) {
        if (state != QStringLiteral("等待下轮"))
            return;
        ++waits;
        if (waits == 1)
            latest_after_first = read_file(only_file(QStringLiteral(".pq-latest.json")));
        // The second wait follows the failed round, which must leave the latest-values file byte
        // for byte as the first round wrote it.
        if (waits == 2) {
            EXPECT_EQ(read_file(only_file(QStringLiteral(".pq-latest.json"))), latest_after_first);
        }
        if (waits == 3)
            worker.stop();
    };
    const test::WorkerRun run =
        run_worker(task_config({server.url(QStringLiteral("/item"))}, dir.file(QStringLiteral("out")), {price_field()},
                               Json::object({{QStringLiteral("once"), false}, {QStringLiteral("interval"), 5}})),
                   hooks);
    // Without all three waits the comparison inside the hook might never have run, and the test
    // would pass without having checked it.
    ASSERT_EQ(waits, 3);
    EXPECT_FALSE(latest_after_first.isEmpty());

    const std::vector<Json> events = journal(only_file(QStringLiteral(".pq-changes.jsonl")));
    // Baseline, error, recovery and change, in this order.
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[1][QStringLiteral("type")].as_string(), QStringLiteral("error"));
    EXPECT_EQ(events[2][QStringLiteral("type")].as_string(), QStringLiteral("recovered"));
    EXPECT_EQ(events[2][QStringLiteral("detail")].as_string(), str("已从连续 1 次失败中恢复"));
    EXPECT_FALSE(events[2][QStringLiteral("notification_requested")].as_bool());
    // The check after the failure compares with the value from before it.
    EXPECT_EQ(events[3][QStringLiteral("type")].as_string(), QStringLiteral("change"));
    EXPECT_EQ(events[3][QStringLiteral("old")].as_string(), QStringLiteral("120"));
    // The one alert belongs to the change from 120 to 90; neither the single failure nor its
    // recovery adds one.
    EXPECT_EQ(run.alerts.size(), 1u);
}

TEST_F(ServedPage, FailureNoticesRepeatOnlyAfterTheCooldown)
{
    server.on("/item", test::HttpReply::status_only(404, "Not Found"));
    // The wall time is set by hand and is separate from the clock that skips the countdowns, so
    // the interval of 5 does not move it. The six rounds see 1000, 1001, 1002, 1032, 1062 and
    // 1092.
    double wall = 1000;
    std::mutex wall_mutex;
    test::WorkerHooks hooks;
    hooks.clock = &clock;
    // The lock lets this hook and on_state run on different threads.
    hooks.wall_clock = [&] {
        std::lock_guard<std::mutex> lock(wall_mutex);
        return wall;
    };
    int waits = 0;
    hooks.on_state = [&](MonitorWorker& worker, const QString& state) {
        if (state != QStringLiteral("等待下轮"))
            return;
        // The mutex is not recursive and wall_clock takes it too, so nothing called while it is
        // held may ask for the wall time on this thread.
        std::lock_guard<std::mutex> lock(wall_mutex);
        // From round 3 on rounds come 30 s apart: round 5 is exactly 60 s after the notice of round 3.
        wall += ++waits >= 3 ? 30 : 1;
        if (waits == 6)
            worker.stop();
    };
    run_worker(task_config({server.url(QStringLiteral("/item"))}, dir.file(QStringLiteral("out")), {price_field()},
                           Json::object({{QStringLiteral("once"), false}, {QStringLiteral("interval"), 5}})),
               hooks);
    const std::vector<Json> events = journal(only_file(QStringLiteral(".pq-changes.jsonl")));
    // The server fails every time, so each of the six rounds gives one error event and the streak
    // is never broken.
    ASSERT_EQ(events.size(), 6u);
    std::vector<bool> notices;
    for (const Json& event : events)
        notices.push_back(event[QStringLiteral("notification_requested")].as_bool());
    // Round 3 notifies at 1002. Round 4 is 30 s later and stays silent; round 5 at 1062 is exactly
    // 60 s later and notifies, so the limit itself counts as elapsed. Round 6 is 30 s after that
    // and is silent again. The extra parentheses keep the macro from splitting the list at its
    // commas.
    EXPECT_EQ(notices, (std::vector<bool>{false, false, true, false, true, false}));
}

} // namespace
} // namespace lumivale
