#include "shots/screenshot_demo.h"

#include <algorithm>
#include <optional>
#include <vector>

#include <QDateTime>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include "app/json.h"
#include "app/error.h"
#include "notify/event_record.h"
#include "engine/monitor_store.h"
#include "engine/monitor_worker.h"
#include "engine/ui_bus.h"
#include "extract/task_config.h"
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

namespace {

struct ShopPage
{
    const char* name;
    const char* price;
    const char* stock; // null: the page has no stock line
    const char* changed_price;
};

const ShopPage SHOP_PAGES[] = {
    {"星河 X1 手机 8GB+256GB 曜石黑", "¥2999.00", "有货", "¥2799.00"},
    {"星河 X1 Pro 手机 12GB+512GB", "¥4299.00", "有货", nullptr},
    {"云帆 降噪蓝牙耳机 Air 3", "¥699.00", "仅剩 3 件", "¥599.00"},
    {"晨曦 27 英寸 4K 显示器", "¥1899.00", "有货", nullptr},
    {"青竹 机械键盘 87 键 茶轴", "¥349.00", nullptr, nullptr},
    {"北辰 智能手表 S2 运动版", "¥1299.00", "预售", "¥1199.00"},
    {"远山 户外冲锋衣 男款 L", "¥899.00", "有货", nullptr},
    {"暖阳 电热水壶 1.7L", "¥129.00", "有货", nullptr},
    {"星河 平板 11 英寸 WiFi 版", "¥2499.00", "缺货", "¥2399.00"},
    {"静音 无线鼠标 M3", "¥99.00", "有货", nullptr},
    {"禾田 有机大米 5kg", "¥79.90", "有货", nullptr},
    {"海岸 速干 T 恤 三件装", "¥159.00", nullptr, nullptr},
    {"晴空 空气净化器 P600", "¥1599.00", "有货", "¥1399.00"},
    {"松果 儿童绘本 套装 12 册", "¥188.00", "有货", nullptr},
    {"极光 移动电源 20000mAh", "¥169.00", "有货", nullptr},
    {"山野 登山杖 碳纤维 一对", "¥239.00", "仅剩 8 件", nullptr},
    {"星河 笔记本 14 英寸 轻薄版", "¥5699.00", "有货", "¥5499.00"},
    {"白露 真丝枕套 一对装", "¥299.00", "有货", nullptr},
    {"流云 电动牙刷 C5", "¥259.00", "有货", nullptr},
    {"长风 自行车 公路款 700C", "¥3299.00", "预售", nullptr},
    {"初雪 羽绒被 200×230", "¥899.00", "有货", "¥799.00"},
    {"麦田 全麦面包 整箱", "¥49.90", "有货", nullptr},
    {"青禾 绿茶 明前龙井 250g", "¥368.00", "有货", nullptr},
    {"星河 路由器 AX3000", "¥399.00", "有货", nullptr},
    {"蓝湾 保温杯 500ml", "¥89.00", nullptr, nullptr},
    {"云端 网络摄像头 2K", "¥199.00", "有货", "¥179.00"},
};

QByteArray shop_page(const ShopPage& page, bool changed)
{
    const QByteArray name = page.name;
    const QByteArray price = changed && page.changed_price ? page.changed_price : page.price;
    QByteArray html = "<!DOCTYPE html><html lang=\"zh-CN\"><head><meta charset=\"utf-8\"><title>" + name +
                      " - 星河数码旗舰店</title></head><body><h1>" + name + "</h1><span class=\"price\">" + price +
                      "</span>";
    if (page.stock)
        html += QByteArray("<p class=\"stock\">") + page.stock + "</p>";
    return html + "</body></html>\n";
}

void write_bytes(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        throw Error(QStringLiteral("无法写入演示文件：") + path);
}

Json css_field(const char* id, const char* name, const char* mode, const char* expression)
{
    return Json::object({{QStringLiteral("name"), QString::fromUtf8(name)},
                         {QStringLiteral("mode"), QString::fromUtf8(mode)},
                         {QStringLiteral("expression"), QString::fromUtf8(expression)},
                         {QStringLiteral("id"), QString::fromUtf8(id)}});
}

} // namespace

Json write_overview_demo(const QString& folder)
{
    const QDir root(folder);
    const QString pages = root.filePath(QStringLiteral("商品页"));
    if (!QDir().mkpath(pages))
        throw Error(QStringLiteral("无法创建演示文件夹：") + pages);
    for (const ShopPage& page : SHOP_PAGES)
        write_bytes(QDir(pages).filePath(QString::fromUtf8(page.name) + QStringLiteral(".html")),
                    shop_page(page, false));
    // Port 9 of the loopback address answers nothing: these checks fail at once.
    const QString list = root.filePath(QStringLiteral("合作店铺.txt"));
    write_bytes(list, "南山数码 新品页\thttp://127.0.0.1:9/shop/new\n"
                      "东湖家电 促销页\thttp://127.0.0.1:9/sale\n"
                      "西岭户外 清仓页\thttp://127.0.0.1:9/outlet\n"
                      "北港生鲜 今日特价\thttp://127.0.0.1:9/today\n");
    const Json config = validate_config(Json::object(
        {{config_key::VERSION, 1},
         {config_key::INPUTS, Json::array({QDir::toNativeSeparators(list), QDir::toNativeSeparators(pages)})},
         {config_key::OUTPUT, QDir::toNativeSeparators(root.filePath(QStringLiteral("监测记录")))},
         {config_key::OPTIONS, Json::object({{QStringLiteral("interval"), 600},
                                             {QStringLiteral("retries"), 0},
                                             // The pictures show the overview, not the notices.
                                             {QStringLiteral("desktop"), false},
                                             {QStringLiteral("sound"), false},
                                             {QStringLiteral("host_gap"), 0},
                                             {QStringLiteral("use_system_proxy"), false}})},
         {config_key::FIELDS, Json::array({css_field("demo-price", "商品价格", "css", ".price"),
                                           css_field("demo-stock", "库存状态", "css", ".stock"),
                                           css_field("demo-title", "页面标题", "title", "")})}}));

    // One round before the pictures: what the run in the pictures compares with.
    Json once = config;
    Json options = once[config_key::OPTIONS];
    options.insert(QStringLiteral("once"), true);
    once.insert(config_key::OPTIONS, options);
    UiBus bus;
    MonitorWorker worker(once, bus);
    QEventLoop loop;
    QObject::connect(&worker, &QThread::finished, &loop, &QEventLoop::quit);
    worker.start();
    loop.exec();
    if (worker.final_outcome() != RunOutcome::RoundDone)
        throw Error(QStringLiteral("演示任务的第一轮未完成：") + worker.final_reason());

    for (const ShopPage& page : SHOP_PAGES) {
        if (page.changed_price)
            write_bytes(QDir(pages).filePath(QString::fromUtf8(page.name) + QStringLiteral(".html")),
                        shop_page(page, true));
    }
    return config;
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
