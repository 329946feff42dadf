#include <gtest/gtest.h>

#include <QStringList>

#include "app/json.h"
#include "extract/channel_config.h"
#include "notify/event_text.h"
#include "notify/message_text.h"
#include "support/qt_print.h"

namespace lumivale {
namespace {

Json change_event(int n, const QString& detail = QStringLiteral("字段值发生变化"))
{
    return Json::object(
        {{event_key::TIME, QStringLiteral("2026-01-02T03:04:%1+08:00").arg(n % 60, 2, 10, QLatin1Char('0'))},
         {event_key::TYPE, event_kind::CHANGE},
         {event_key::TARGET, QStringLiteral("https://shop.example.com/item/%1").arg(n)},
         {event_key::SOURCE_FILE, QString()},
         {event_key::NAME, QStringLiteral("商品%1").arg(n)},
         {event_key::FIELD, QStringLiteral("价格")},
         {event_key::OLD, QStringLiteral("120")},
         {event_key::NEW, QStringLiteral("90")},
         {event_key::DETAIL, detail},
         {event_key::NOTIFICATION_REQUESTED, true},
         {event_key::META, Json::object()},
         {event_key::EVENT_ID, n}});
}

std::vector<Json> events(int count, const QString& detail = QStringLiteral("字段值发生变化"))
{
    std::vector<Json> list;
    for (int i = 1; i <= count; ++i)
        list.push_back(change_event(i, detail));
    return list;
}

// Changes read as the notice list shows them; failures and recoveries as a short sentence.
TEST(MessageText, HeadingThenOneLinePerAlert)
{
    const auto target_event = [](const QString& kind, const QString& detail) {
        return Json::object({{event_key::TIME, QStringLiteral("2026-01-02T03:05:00+08:00")},
                             {event_key::TYPE, kind},
                             {event_key::TARGET, QStringLiteral("https://a.cn/")},
                             {event_key::NAME, QStringLiteral("首页")},
                             {event_key::FIELD, QString()},
                             {event_key::OLD, Json()},
                             {event_key::NEW, Json()},
                             {event_key::DETAIL, detail}});
    };
    const Json failure = target_event(event_kind::FAILURE, QStringLiteral("连续失败 9 次；HTTP 404 Not Found"));
    const Json recovered = target_event(event_kind::RECOVERED, QStringLiteral("已从连续 9 次失败中恢复"));
    EXPECT_EQ(
        message_text({change_event(1), failure, recovered}),
        QStringLiteral("收到 3 条提醒\n"
                       "2026-01-02T03:04:01+08:00 | 字段变化 | 商品1 | 价格 | 120 → 90 | 字段值发生变化 | "
                       "https://shop.example.com/item/1\n"
                       "2026-01-02T03:05:00+08:00 | 首页 监测失败（连续 9 次）：HTTP 404 Not Found | https://a.cn/\n"
                       "2026-01-02T03:05:00+08:00 | 首页 已恢复 | https://a.cn/"));
    EXPECT_EQ(first_line(message_text({failure})), QStringLiteral("收到 1 条提醒"));

    // New entries of a list: the entries, never the whole old and new lists.
    Json entries = change_event(2, QStringLiteral("字段值发生变化；新增 2 条：招标公告甲；招标公告乙"));
    entries.insert(event_key::OLD, QStringLiteral("旧公告一\n旧公告二"));
    entries.insert(event_key::NEW, QStringLiteral("招标公告甲\n招标公告乙\n旧公告一"));
    EXPECT_EQ(
        message_text({entries}).split(QLatin1Char('\n')).at(1),
        QStringLiteral("2026-01-02T03:04:02+08:00 | 字段变化 | 商品2 | 价格 | 新增 2 条：招标公告甲；招标公告乙 | "
                       "字段值发生变化 | https://shop.example.com/item/2"));
}

TEST(MessageText, TwentyLinesThenTheRestCounted)
{
    const QStringList lines = message_text(events(23)).split(QLatin1Char('\n'));
    ASSERT_EQ(lines.size(), 22);
    EXPECT_EQ(lines.first(), QStringLiteral("收到 23 条提醒"));
    EXPECT_TRUE(lines[20].contains(QStringLiteral("商品20 |")));
    EXPECT_EQ(lines.last(), QStringLiteral("另有 3 条，详见变化记录"));
    EXPECT_EQ(message_text(events(20)).split(QLatin1Char('\n')).size(), 21);
}

// A chat receiver's limit cuts whole lines, and the count at the end covers what was left out.
TEST(MessageText, CutOnWholeLinesToTheReceiversLimit)
{
    const QString detail = QString(80, QChar(0x53D8)); // 80 × "变", 240 bytes
    for (const int limit : {2048, 4000}) {
        SCOPED_TRACE(limit);
        const QString text = message_text(events(20, detail), limit);
        const QStringList lines = text.split(QLatin1Char('\n'));
        EXPECT_LE(text.toUtf8().size(), limit);
        const int listed = lines.size() - 2;
        EXPECT_GT(listed, 0);
        EXPECT_LT(listed, 20);
        EXPECT_EQ(lines.last(), QStringLiteral("另有 %1 条，详见变化记录").arg(20 - listed));
        for (int i = 1; i <= listed; ++i)
            EXPECT_EQ(lines[i], notice_line(change_event(i, detail)));
        // One more line would not have fitted.
        QStringList longer = lines.mid(0, listed + 1);
        longer << notice_line(change_event(listed + 1, detail))
               << QStringLiteral("另有 %1 条，详见变化记录").arg(20 - listed - 1);
        EXPECT_GT(longer.join(QLatin1Char('\n')).toUtf8().size(), limit);
    }
    EXPECT_EQ(message_text(events(3), 4000), message_text(events(3)));
    EXPECT_EQ(message_byte_limit(ChannelKind::WeCom), 2048);
    EXPECT_EQ(message_byte_limit(ChannelKind::DingTalk), 4000);
    EXPECT_EQ(message_byte_limit(ChannelKind::Feishu), 4000);
    EXPECT_EQ(message_byte_limit(ChannelKind::Email), 0);
}

TEST(MessageText, AFirstLineTooLongAloneIsShortened)
{
    const QString detail = QString(300, QChar(0x53D8));
    const QString text = message_text(events(2, detail), 600);
    const QStringList lines = text.split(QLatin1Char('\n'));
    ASSERT_EQ(lines.size(), 3);
    EXPECT_LE(text.toUtf8().size(), 600);
    EXPECT_GT(text.toUtf8().size(), 590);
    EXPECT_TRUE(lines[1].endsWith(QStringLiteral("…")));
    EXPECT_TRUE(notice_line(change_event(1, detail)).startsWith(lines[1].chopped(1)));
    EXPECT_EQ(lines[2], QStringLiteral("另有 1 条，详见变化记录"));
}

} // namespace
} // namespace lumivale
