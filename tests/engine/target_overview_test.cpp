#include <gtest/gtest.h>

#include <QDateTime>

#include "app/error.h"
#include "app/json.h"
#include "app/stop_flag.h"
#include "engine/target_checks.h"
#include "engine/target_overview.h"
#include "engine/worker_support.h"
#include "support/http_server.h"
#include "support/qt_print.h"
#include "support/temp_dir.h"
#include "support/utf8_list.h"

namespace lumivale {
namespace {

using State = OverviewValue::State;
using test::field_record;
using test::run_worker;
using test::task_config;
using test::write_file;

Json price_field(const QString& expression = QStringLiteral("$.price"))
{
    return field_record(QStringLiteral("f-price"), QStringLiteral("价格"), QStringLiteral("json"), expression);
}

Json stock_field()
{
    return field_record(QStringLiteral("f-stock"), QStringLiteral("库存"), QStringLiteral("json"),
                        QStringLiteral("$.stock"));
}

// Four targets: a clean one, one without a stock value, one that is not JSON (both fields fail to
// extract) and an address the server does not know (the fetch fails).
class Overview : public ::testing::Test
{
protected:
    Overview()
    {
        write_file(page("a"), R"({"price": "120", "stock": "有货"})");
        write_file(page("b"), R"({"price": "88"})");
        write_file(page("c"), "价格待定");
    }
    QString page(const char* name) const { return dir.file(QStringLiteral("pages/%1.html").arg(QLatin1String(name))); }
    QString out() const { return dir.file(QStringLiteral("out")); }
    QStringList inputs() const { return {page("a"), page("b"), page("c"), server.url(QStringLiteral("/gone"))}; }
    Json task(const std::vector<Json>& fields = {price_field(), stock_field()}) const
    {
        return task_config(inputs(), out(), fields);
    }
    std::vector<OverviewRow> rows(const Json& config, bool include_stale = false) const
    {
        const OverviewTask overview = overview_task(config);
        return read_overview(overview, overview_sources(overview, stop), include_stale, stop);
    }
    void run(const Json& config) const { ASSERT_EQ(run_worker(config).reason, QStringLiteral("本轮完成")); }

    test::TempDir dir;
    test::HttpServer server;
    StopFlag stop;
};

QString label_of(const OverviewRow& row)
{
    return member_text(row.target, QStringLiteral("label"));
}

// The row of the target with that label; the address's label is "127.0.0.1_gone".
const OverviewRow& row_of(const std::vector<OverviewRow>& rows, const char* label)
{
    for (const OverviewRow& row : rows) {
        if (label_of(row) == QLatin1String(label))
            return row;
    }
    static const OverviewRow none;
    ADD_FAILURE() << "no row " << label;
    return none;
}

const char* const GONE = "127.0.0.1_gone";

TEST_F(Overview, BeforeAnyRunEveryTargetOfTheSourcesIsUnchecked)
{
    const std::vector<OverviewRow> before = rows(task());
    ASSERT_EQ(before.size(), 4u);
    for (const OverviewRow& row : before) {
        EXPECT_EQ(overview_state(row), QStringLiteral("未检查"));
        EXPECT_TRUE(row.last_checked.isEmpty());
        ASSERT_EQ(row.values.size(), 2u);
        EXPECT_EQ(row.values[0].state, State::unread);
    }
    // Addresses typed as sources come first, as a scan finds them.
    EXPECT_EQ(member_text(before[0].target, QStringLiteral("locator")), server.url(QStringLiteral("/gone")));
    EXPECT_EQ(label_of(before[1]), QStringLiteral("a"));
}

TEST_F(Overview, ShowsStateFailuresValuesAndLastChangeAcrossRuns)
{
    run(task());
    std::vector<OverviewRow> first = rows(task());
    ASSERT_EQ(first.size(), 4u);
    const OverviewRow& a = row_of(first, "a");
    EXPECT_EQ(overview_state(a), QStringLiteral("正常"));
    EXPECT_EQ(a.failures, 0);
    EXPECT_FALSE(a.last_checked.isEmpty());
    EXPECT_TRUE(a.last_change.isEmpty()) << "a baseline is not a change";
    EXPECT_EQ(a.values[0].state, State::present);
    EXPECT_EQ(a.values[0].text, QStringLiteral("120"));
    EXPECT_EQ(a.values[1].text, QStringLiteral("有货"));
    EXPECT_TRUE(QFileInfo::exists(a.latest_file)) << a.latest_file.toStdString();

    EXPECT_EQ(overview_state(row_of(first, "b")), QStringLiteral("正常"));
    EXPECT_EQ(row_of(first, "b").values[1].state, State::missing);

    const OverviewRow& c = row_of(first, "c");
    EXPECT_EQ(overview_state(c), QStringLiteral("失败"));
    EXPECT_EQ(c.failures, 1);
    ASSERT_EQ(c.values[0].state, State::failed);
    EXPECT_FALSE(c.values[0].text.isEmpty());
    EXPECT_TRUE(c.error.startsWith(QStringLiteral("价格：") + c.values[0].text)) << c.error.toStdString();

    const OverviewRow& d = row_of(first, GONE);
    EXPECT_EQ(overview_state(d), QStringLiteral("失败"));
    EXPECT_TRUE(d.error.contains(QStringLiteral("404"))) << d.error.toStdString();
    EXPECT_FALSE(d.last_checked.isEmpty());
    EXPECT_EQ(d.values[0].state, State::unread);

    // The price of a changes, c becomes readable, d fails again.
    write_file(page("a"), R"({"price": "99", "stock": "有货"})");
    write_file(page("c"), R"({"price": "5", "stock": "无货"})");
    run(task());
    const std::vector<OverviewRow> second = rows(task());
    EXPECT_EQ(row_of(second, "a").values[0].text, QStringLiteral("99"));
    EXPECT_FALSE(row_of(second, "a").last_change.isEmpty());
    EXPECT_GE(row_of(second, "a").last_change_msecs, QDateTime::currentMSecsSinceEpoch() - 60000);
    EXPECT_TRUE(row_of(second, "b").last_change.isEmpty());
    EXPECT_EQ(overview_state(row_of(second, "c")), QStringLiteral("正常"));
    EXPECT_TRUE(row_of(second, "c").error.isEmpty());
    EXPECT_EQ(row_of(second, "c").values[0].state, State::present);
    EXPECT_EQ(row_of(second, "c").values[1].text, QStringLiteral("无货"));
    EXPECT_EQ(row_of(second, GONE).failures, 2);

    // A page that stops being readable keeps its last good values out of view: the failure shows.
    write_file(page("a"), "维护中");
    run(task());
    const OverviewRow broken = row_of(rows(task()), "a");
    EXPECT_EQ(broken.failures, 1);
    EXPECT_EQ(broken.values[0].state, State::failed);
    EXPECT_FALSE(broken.last_change.isEmpty()) << "the last change stays";
}

TEST_F(Overview, AChangedRuleShowsOnlyValuesOfItsNewSignature)
{
    run(task());
    const Json changed = task({price_field(QStringLiteral("$['price']")), stock_field()});
    const std::vector<OverviewRow> before = rows(changed);
    EXPECT_EQ(row_of(before, "a").values[0].state, State::unread);
    EXPECT_EQ(row_of(before, "a").values[1].text, QStringLiteral("有货"));
    // The extraction failure recorded under the old rule does not stand for the new one.
    EXPECT_EQ(row_of(before, "c").values[0].state, State::unread);
    EXPECT_EQ(row_of(before, "c").values[1].state, State::failed);

    run(changed);
    const std::vector<OverviewRow> after = rows(changed);
    EXPECT_EQ(row_of(after, "a").values[0].text, QStringLiteral("120"));
    EXPECT_EQ(row_of(after, "c").values[0].state, State::failed);
    // A disabled field has no column.
    Json stock_off = stock_field();
    stock_off.insert(QStringLiteral("enabled"), false);
    EXPECT_EQ(rows(task({price_field(), stock_off})).front().values.size(), 1u);
}

TEST_F(Overview, TargetsNoLongerInTheSourcesShowOnlyWhenAsked)
{
    run(task());
    Json fewer = task_config({page("a"), page("c")}, out(), {price_field(), stock_field()});
    EXPECT_EQ(rows(fewer).size(), 2u);
    const std::vector<OverviewRow> all = rows(fewer, true);
    ASSERT_EQ(all.size(), 4u);
    EXPECT_TRUE(all[0].in_sources);
    EXPECT_TRUE(all[1].in_sources);
    // The others follow in the order they were first found.
    EXPECT_EQ(label_of(all[2]), QString::fromLatin1(GONE));
    EXPECT_FALSE(all[2].in_sources);
    EXPECT_EQ(overview_state(all[2]), QStringLiteral("失败"));
    EXPECT_EQ(label_of(all[3]), QStringLiteral("b"));
    EXPECT_FALSE(all[3].in_sources);
    EXPECT_EQ(all[3].values[0].text, QStringLiteral("88"));
}

TEST_F(Overview, FiltersAndSearch)
{
    run(task());
    write_file(page("a"), R"({"price": "99", "stock": "有货"})");
    run(task({price_field(), stock_field()}));
    // A target the sources name but no run has checked yet.
    write_file(page("e"), R"({"price": "1"})");
    const std::vector<OverviewRow> shown =
        rows(task_config(inputs() << page("e"), out(), {price_field(), stock_field()}));
    ASSERT_EQ(shown.size(), 5u);
    const qint64 now = QDateTime::currentMSecsSinceEpoch();

    struct Case
    {
        const char* name;
        OverviewFilter filter;
        QString search;
        qint64 now;
        std::vector<const char*> labels;
    };
    const Case cases[] = {
        {"all", OverviewFilter::all, QString(), now, {GONE, "a", "b", "c", "e"}},
        {"failing", OverviewFilter::failing, QString(), now, {GONE, "c"}},
        {"changed within a day", OverviewFilter::changed_recently, QString(), now, {"a"}},
        {"changed more than a day ago", OverviewFilter::changed_recently, QString(), now + 25 * 3600 * 1000LL, {}},
        {"unchecked", OverviewFilter::unchecked, QString(), now, {"e"}},
        {"missing field", OverviewFilter::missing, QString(), now, {"b"}},
        {"search a value", OverviewFilter::all, QStringLiteral("有货"), now, {"a"}},
        {"search an address in any case", OverviewFilter::all, QStringLiteral("/GONE"), now, {GONE}},
        {"search a name and a filter", OverviewFilter::failing, QStringLiteral("c"), now, {"c"}},
        {"an extraction message is no value", OverviewFilter::all, QStringLiteral("价格待定"), now, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QStringList labels;
        for (const OverviewRow& row : shown) {
            if (overview_matches(row, c.filter, c.now) && overview_search_matches(row, c.search))
                labels << label_of(row);
        }
        EXPECT_EQ(labels, test::utf8_list(c.labels));
    }
}

TEST_F(Overview, AStopEndsTheReadSilently)
{
    run(task());
    const OverviewTask overview = overview_task(task());
    const std::vector<Json> sources = overview_sources(overview, stop);
    stop.set();
    EXPECT_THROW(read_overview(overview, sources, false, stop), Cancelled);
}

} // namespace
} // namespace lumivale

namespace lumivale {
namespace {

TEST(TimeText, ReadsAsQtReadsIt)
{
    for (const char* text : {"2026-01-02T03:04:05+08:00", "1999-12-31T23:59:59-05:30", "2024-02-29T00:00:00+00:00",
                             "1970-01-01T00:00:00+14:00", "2024-05-01T08:00:00Z", "2024-05-01T08:00:00"}) {
        SCOPED_TRACE(text);
        const QString time = QString::fromLatin1(text);
        EXPECT_EQ(time_msecs(time), QDateTime::fromString(time, Qt::ISODate).toMSecsSinceEpoch());
    }
    EXPECT_EQ(time_msecs(QString()), -1);
    EXPECT_EQ(time_msecs(QStringLiteral("2024-13-01T00:00:00+08:00")), -1);
    EXPECT_EQ(time_msecs(QStringLiteral("昨天")), -1);
}

} // namespace
} // namespace lumivale
