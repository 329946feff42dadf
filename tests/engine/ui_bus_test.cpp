#include <gtest/gtest.h>

#include <thread>

#include "engine/ui_bus.h"

namespace lumivale {
namespace {

TEST(UiBus, LogsKeepTheNewestThousandInOrder)
{
    UiBus bus;
    for (int i = 1; i <= 1001; ++i)
        bus.put_log(LogLevel::Info, QString::number(i));
    for (int i = 2; i <= 1001; ++i) {
        auto item = bus.take_log();
        ASSERT_TRUE(item);
        EXPECT_EQ(item->message, QString::number(i));
        EXPECT_EQ(item->level, LogLevel::Info);
    }
    EXPECT_FALSE(bus.take_log());
}

TEST(UiBus, AlertsKeepTheOldestAndCountTheRest)
{
    UiBus bus;
    for (int i = 1; i <= 501; ++i)
        bus.put_alert(Json::object({{QStringLiteral("event_id"), i}}));
    EXPECT_EQ(bus.take_dropped_alerts(), 1);
    EXPECT_EQ(bus.take_dropped_alerts(), 0);
    for (int i = 1; i <= 500; ++i) {
        auto item = bus.take_alert();
        ASSERT_TRUE(item);
        EXPECT_EQ((*item)[QStringLiteral("event_id")].as_int64(), i);
    }
    EXPECT_FALSE(bus.take_alert());
}

TEST(UiBus, LongMessagesAreCutWithTheMark)
{
    UiBus bus;
    // A non-BMP character counts as one: 1800 of them are kept whole.
    const QString emoji = QString::fromUcs4(U"😀");
    QString exact;
    for (int i = 0; i < 1800; ++i)
        exact += emoji;
    bus.put_log(LogLevel::Change, exact);
    EXPECT_EQ(bus.take_log()->message, exact);

    bus.put_log(LogLevel::Change, exact + QStringLiteral("x"));
    EXPECT_EQ(bus.take_log()->message, exact + QStringLiteral("…（完整内容见磁盘运行日志）"));
}

TEST(UiBus, TwoProducersArriveIntactAndInOrder)
{
    UiBus bus;
    std::thread worker([&bus] {
        for (int i = 0; i < 400; ++i)
            bus.put_log(LogLevel::Info, QStringLiteral("w%1").arg(i));
    });
    for (int i = 0; i < 400; ++i)
        bus.put_log(LogLevel::Warning, QStringLiteral("g%1").arg(i));
    worker.join();
    int next_worker = 0;
    int next_gui = 0;
    while (auto item = bus.take_log()) {
        if (item->level == LogLevel::Info)
            EXPECT_EQ(item->message, QStringLiteral("w%1").arg(next_worker++));
        else
            EXPECT_EQ(item->message, QStringLiteral("g%1").arg(next_gui++));
    }
    EXPECT_EQ(next_worker, 400);
    EXPECT_EQ(next_gui, 400);
}

} // namespace
} // namespace lumivale
