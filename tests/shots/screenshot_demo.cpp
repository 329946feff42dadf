#include "shots/screenshot_demo.h"

#include <algorithm>
#include <optional>
#include <vector>

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QStringList>

#include "app/json.h"
#include "notify/event_record.h"
#include "engine/monitor_store.h"
#include "engine/sqlite_db.h"
#include "targets/fetch.h"
#include "targets/target_record.h"

namespace lumivale {

namespace {

const QString NOTICE_BEFORE =
    QStringLiteral("市公共资源交易中心受采购人委托，就办公设备采购项目进行公开招标。本项目采购预算为人民币伍佰万元整。"
                   "投标截止时间为2024年6月1日上午9时30分，逾期送达的投标文件将被拒收。\n"
                   "开标地点：市公共资源交易中心第三开标室。\n"
                   "联系人：李女士，电话：010-12345678。");
const QString NOTICE_AFTER = QStringLiteral(
    "市公共资源交易中心受采购人委托，就办公设备采购项目进行公开招标。本项目采购预算调整为人民币肆佰捌拾万元整。"
    "投标截止时间延至2024年6月8日上午9时30分，逾期送达的投标文件将被拒收。\n"
    "开标地点：市公共资源交易中心第三开标室。\n"
    "联系人：王先生，电话：010-87654321。");

Json demo_target(const QString& locator, const QString& label)
{
    return canonical_target_record(TARGET_URL, locator, QStringLiteral("D:/监测来源/网址清单.txt"), QString(), label);
}

Json demo_meta(const QString& locator, int bytes)
{
    return Json::object({{fetch_meta_key::STATUS, 200},
                         {fetch_meta_key::BYTES, bytes},
                         {fetch_meta_key::ELAPSED, 0.412},
                         {fetch_meta_key::FINAL_URL, locator},
                         {fetch_meta_key::ATTEMPTS, 1}});
}

// Moves each event's time to `times[i]` (event numbers in `events`), in its column and its payload.
void set_times(const QString& output, const std::vector<long long>& events, const QStringList& times)
{
    SqliteDb db(QDir(MonitorStore::internal_folder(output)).filePath(QStringLiteral("state.sqlite3")), false, 5000);
    for (size_t i = 0; i < events.size(); ++i) {
        SqliteStatement read = db.prepare("SELECT payload FROM events WHERE seq = ?1");
        read.bind(1, events[i]);
        read.step();
        Json payload = parse_json(read.text(0));
        payload.insert(event_key::TIME, times[int(i)]);
        db.prepare("UPDATE events SET time = ?1, payload = ?2 WHERE seq = ?3")
            .bind(1, times[int(i)])
            .bind(2, json_line(payload))
            .bind(3, events[i])
            .run();
    }
}

} // namespace

QString demo_price_field()
{
    return QStringLiteral("商品价格");
}

QString demo_notice_field()
{
    return QStringLiteral("公告正文");
}

void write_demo_history(const QString& output)
{
    if (QFileInfo::exists(QDir(MonitorStore::internal_folder(output)).filePath(QStringLiteral("state.sqlite3"))))
        return;
    const QString shop = QStringLiteral("https://shop.example.com/item/100012345678.html");
    const QString notice = QStringLiteral("https://notice.example.org/公告/2024/政府采购/第38号");
    const QString stock = QStringLiteral("https://api.example.net/v2/stock?sku=100012345678");
    const Json shop_target = demo_target(shop, QStringLiteral("星河 X1 手机 8GB+256GB 曜石黑 - 星河数码旗舰店"));
    const Json notice_target = demo_target(notice, QStringLiteral("政府采购公告 第38号"));
    const Json stock_target = demo_target(stock, QStringLiteral("库存接口"));

    // What happened when (seconds before now), recorded oldest first as a run would have.
    struct Planned
    {
        qint64 back;
        Json target;
        QString kind;
        QString field;
        std::optional<QString> old_value;
        std::optional<QString> new_value;
        QString detail;
        bool notice;
        Json meta;
    };
    std::vector<Planned> plan;
    const qint64 day = 24 * 3600;
    // A price over the last week, about twice a day, with one check that read no price.
    const QStringList prices = {
        QStringLiteral("¥120.00"), QStringLiteral("¥118.00"),  QStringLiteral("¥119.00"), QStringLiteral("¥115.00"),
        QStringLiteral("¥112.00"), QStringLiteral("暂时缺货"), QStringLiteral("¥113.00"), QStringLiteral("¥108.00"),
        QStringLiteral("¥105.00"), QStringLiteral("¥106.00"),  QStringLiteral("¥101.00"), QStringLiteral("¥98.00"),
        QStringLiteral("¥96.00"),  QStringLiteral("¥97.00"),   QStringLiteral("¥93.00"),  QStringLiteral("¥90.00")};
    for (int i = 0; i < prices.size(); ++i) {
        const bool first = i == 0;
        plan.push_back({7 * day - i * 7 * day / (prices.size() - 1) + (i % 3) * 1800 + 600, shop_target,
                        first ? event_kind::BASELINE : event_kind::CHANGE, demo_price_field(),
                        first ? std::nullopt : std::optional<QString>(prices[i - 1]), prices[i],
                        first ? QStringLiteral("建立首次基准") : QStringLiteral("字段值发生变化"),
                        prices[i] == QStringLiteral("¥98.00"), demo_meta(shop, 18234 + i)});
    }
    plan.push_back({6 * day, notice_target, event_kind::BASELINE, demo_notice_field(), std::nullopt, NOTICE_BEFORE,
                    QStringLiteral("建立首次基准"), false, demo_meta(notice, 40210)});
    plan.push_back({2 * day, notice_target, event_kind::CHANGE, demo_notice_field(), NOTICE_BEFORE, NOTICE_AFTER,
                    QStringLiteral("字段值发生变化"), true, demo_meta(notice, 40388)});
    for (int i = 0; i < 3; ++i) {
        plan.push_back({5 * day - i * 600, stock_target, event_kind::FAILURE, QString(), std::nullopt, std::nullopt,
                        QStringLiteral("连续失败 %1 次：连接超时（10 秒内没有收到数据）").arg(i + 1), i == 2, Json()});
    }
    plan.push_back({5 * day - 1800, stock_target, event_kind::RECOVERED, QString(), std::nullopt, std::nullopt,
                    QStringLiteral("恢复正常：上次失败后重新取得页面"), true, demo_meta(stock, 512)});
    plan.push_back({4 * day, stock_target, event_kind::BASELINE, QStringLiteral("库存状态"), std::nullopt,
                    QStringLiteral("缺货"), QStringLiteral("建立首次基准"), false, demo_meta(stock, 498)});
    plan.push_back({3600, stock_target, event_kind::CHANGE, QStringLiteral("库存状态"), QStringLiteral("缺货"),
                    QStringLiteral("有货，预计 24 小时内发货"), QStringLiteral("字段值发生变化"), true,
                    demo_meta(stock, 530)});
    std::stable_sort(plan.begin(), plan.end(), [](const Planned& a, const Planned& b) { return a.back > b.back; });

    std::vector<long long> events;
    QStringList times;
    const QDateTime now = QDateTime::currentDateTime();
    {
        MonitorStore store(output);
        for (const Planned& p : plan) {
            const Json payload =
                store.event(p.target, p.kind, p.field, p.old_value, p.new_value, p.detail, p.notice, p.meta);
            events.push_back(payload[event_key::EVENT_ID].as_int64());
            const QDateTime time = now.addSecs(-p.back);
            times.append(time.toOffsetFromUtc(time.offsetFromUtc()).toString(Qt::ISODate));
        }
        store.close();
    }
    set_times(output, events, times);
}

} // namespace lumivale
