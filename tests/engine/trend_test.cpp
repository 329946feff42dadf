#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

#include <QDateTime>
#include <QDir>

#include "app/error.h"
#include "app/json.h"
#include "app/stop_flag.h"
#include "engine/history.h"
#include "engine/monitor_store.h"
#include "engine/sqlite_db.h"
#include "support/qt_print.h"
#include "support/stored_target.h"
#include "support/temp_dir.h"

namespace lumivale {
namespace {

QString str(const char* text)
{
    return QString::fromUtf8(text);
}

TEST(Trend, PointReadsExactlyOneNumberAndAReadableTime)
{
    const QString time = QStringLiteral("2024-06-01T09:30:00+08:00");
    const long long msecs = QDateTime(QDate(2024, 6, 1), QTime(1, 30), Qt::UTC).toMSecsSinceEpoch();
    struct Case
    {
        const char* name;
        QString time;
        std::optional<QString> value;
        std::optional<double> plotted;
        QString number;
    };
    const Case cases[] = {
        {"price with grouping", time, str("¥1,299.00"), 1299, QStringLiteral("1299.00")},
        {"count in words", time, str("库存 12 件"), 12, QStringLiteral("12")},
        {"full-width digits and minus sign", time, str("−１２"), -12, QStringLiteral("-12")},
        {"no number", time, str("缺货"), std::nullopt, {}},
        {"two numbers", time, str("原价 99 现价 89"), std::nullopt, {}},
        {"empty text", time, QString(), std::nullopt, {}},
        {"field missing", time, std::nullopt, std::nullopt, {}},
        {"past the supported range", time, QStringLiteral("1e1001"), std::nullopt, {}},
        {"beyond a double", time, QStringLiteral("1e400"), std::nullopt, {}},
        {"unreadable time", QStringLiteral("yesterday"), QStringLiteral("5"), std::nullopt, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<TrendPoint> point = trend_point(c.time, c.value);
        ASSERT_EQ(point.has_value(), c.plotted.has_value());
        if (!point)
            continue;
        EXPECT_EQ(point->value, *c.plotted);
        EXPECT_EQ(point->number, c.number);
        EXPECT_EQ(point->msecs, msecs);
    }
}

TEST(Trend, ReadsOneFieldOfOneTargetAndCountsWhatIsLeftOut)
{
    test::TempDir dir;
    {
        MonitorStore store(dir.path());
        const Json shop = test::stored_target(QStringLiteral("shop"), QStringLiteral("https://shop.example/p"));
        const Json other = test::stored_target(QStringLiteral("other"), QStringLiteral("https://shop.example/q"));
        const QString price = str("价格");
        store.event(shop, QStringLiteral("baseline"), price, std::nullopt, str("¥120"));
        store.event(shop, QStringLiteral("change"), price, str("¥120"), str("¥110"));
        store.event(shop, QStringLiteral("change"), price, str("¥110"), str("缺货"));
        store.event(shop, QStringLiteral("change"), price, str("缺货"), std::nullopt);
        store.event(shop, QStringLiteral("change"), price, std::nullopt, str("原价 99 现价 89"));
        // A payload that standard JSON readers refuse (our writer keeps a non-finite number).
        store.event(shop, QStringLiteral("change"), price, str("原价 99 现价 89"), str("¥90"), QString(), false,
                    Json::object({{QStringLiteral("elapsed"), std::nan("")}}));
        // Neither another field, another target, nor a failure belongs to the trend.
        store.event(shop, QStringLiteral("change"), str("库存"), str("1"), str("2"));
        store.event(other, QStringLiteral("change"), price, str("1"), str("2"));
        store.event(shop, QStringLiteral("error"), QString(), std::nullopt, std::nullopt, str("连续失败 1 次"));
        store.close();
    }
    {
        // Times are rewritten so that the order by time differs from the order of recording:
        // the second event was recorded under a clock that was set back.
        SqliteDb db(QDir(MonitorStore::internal_folder(dir.path())).filePath(QStringLiteral("state.sqlite3")), false,
                    1000);
        db.exec("UPDATE events SET time = '2024-06-0' || (seq + 1) || 'T10:00:00+08:00'");
        db.exec("UPDATE events SET time = '2024-06-01T10:00:00+08:00' WHERE seq = 2");
    }
    StopFlag stop;
    const FieldTrend trend = read_field_trend(dir.path(), QStringLiteral("https://shop.example/p"), str("价格"), stop);
    std::vector<double> values;
    std::vector<long long> times;
    for (const TrendPoint& point : trend.points) {
        values.push_back(point.value);
        times.push_back(point.msecs);
    }
    EXPECT_EQ(values, (std::vector<double>{110, 120, 90}));
    EXPECT_TRUE(std::is_sorted(times.begin(), times.end()));
    EXPECT_EQ(trend.left_out, 3) << "no number, field missing, two numbers";

    EXPECT_TRUE(read_field_trend(dir.path(), QStringLiteral("https://shop.example/p"), str("价"), stop).points.empty())
        << "the field name matches whole";

    stop.set();
    EXPECT_THROW(read_field_trend(dir.path(), QStringLiteral("https://shop.example/p"), str("价格"), stop), Cancelled);
}

std::vector<TrendPoint> noisy_series(size_t count)
{
    std::mt19937 random(7);
    std::uniform_real_distribution<double> noise(99, 101);
    std::vector<TrendPoint> points(count);
    for (size_t i = 0; i < count; ++i) {
        points[i].msecs = 1700000000000LL + (long long)(i)*60000;
        points[i].value = noise(random);
    }
    return points;
}

TEST(Trend, ReductionKeepsEveryBucketsExtremesAndBothEnds)
{
    std::vector<TrendPoint> points = noisy_series(100000);
    points[55555].value = 1e6;   // a one-minute spike
    points[77777].value = -1e6;  // and a dip
    points[12345].value = 101.5; // a spike that only stands out from its neighbours

    const size_t limit = 4000;
    const std::vector<size_t> kept = reduce_trend(points, 0, points.size(), limit);
    ASSERT_LE(kept.size(), limit);
    EXPECT_GT(kept.size(), limit / 2);
    EXPECT_TRUE(std::is_sorted(kept.begin(), kept.end()));
    EXPECT_EQ(std::adjacent_find(kept.begin(), kept.end()), kept.end()) << "no index twice";
    EXPECT_EQ(kept.front(), 0u);
    EXPECT_EQ(kept.back(), points.size() - 1);
    for (const size_t spike : {55555u, 77777u, 12345u})
        EXPECT_TRUE(std::binary_search(kept.begin(), kept.end(), size_t(spike))) << spike;

    // Within any stretch of the time axis as wide as a bucket, the drawn line reaches the
    // stretch's lowest and highest value: checked on the buckets the reduction itself uses.
    const size_t buckets = limit / 4;
    const double span = double(points.back().msecs - points.front().msecs);
    std::vector<double> low(buckets, INFINITY), high(buckets, -INFINITY), kept_low(buckets, INFINITY),
        kept_high(buckets, -INFINITY);
    auto bucket = [&](size_t i) {
        return std::min(buckets - 1, size_t(double(points[i].msecs - points.front().msecs) / span * double(buckets)));
    };
    for (size_t i = 0; i < points.size(); ++i) {
        low[bucket(i)] = std::min(low[bucket(i)], points[i].value);
        high[bucket(i)] = std::max(high[bucket(i)], points[i].value);
    }
    for (const size_t i : kept) {
        kept_low[bucket(i)] = std::min(kept_low[bucket(i)], points[i].value);
        kept_high[bucket(i)] = std::max(kept_high[bucket(i)], points[i].value);
    }
    EXPECT_EQ(kept_low, low);
    EXPECT_EQ(kept_high, high);
}

TEST(Trend, ReductionOfSmallRangesAndOfOneInstant)
{
    std::vector<TrendPoint> points = noisy_series(50);
    // A range that fits is kept whole.
    const std::vector<size_t> part = reduce_trend(points, 10, 30, 4000);
    ASSERT_EQ(part.size(), 20u);
    EXPECT_EQ(part.front(), 10u);
    EXPECT_EQ(part.back(), 29u);
    EXPECT_TRUE(reduce_trend(points, 30, 30, 4000).empty());
    EXPECT_EQ(reduce_trend(points, 40, 900, 4000).size(), 10u) << "the end is clamped to the points";

    // Points that share one time: one bucket, its first, lowest, highest and last.
    for (TrendPoint& point : points)
        point.msecs = 1700000000000LL;
    points[20].value = 500;
    points[30].value = -500;
    EXPECT_EQ(reduce_trend(points, 0, points.size(), 8), (std::vector<size_t>{0, 20, 30, 49}));
}

} // namespace
} // namespace lumivale
