// Screenshots of the history browser, its details dialog (with a marked change) and the trend
// chart over a generated output directory. Built and run by history_shots.sh; not part of the program.
#include <functional>

#include <QDateTime>
#include <QDir>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>

#include "app/json.h"
#include "engine/monitor_store.h"
#include "engine/sqlite_db.h"
#include "extract/field_rule.h"
#include "ui/dialogs/history_dialog.h"
#include "ui/shell/gui_application.h"
#include "ui/shell/gui_startup.h"

using namespace lumivale;

namespace {

const QString NOTICE_BEFORE = QStringLiteral(
    "上海市公共资源交易中心受采购人委托，就办公设备采购项目进行公开招标。本项目采购预算为人民币伍佰万元整。"
    "投标截止时间为2024年6月1日上午9时30分，逾期送达的投标文件将被拒收。\n"
    "开标地点：上海市公共资源交易中心第三开标室。\n"
    "联系人：李女士，电话：021-12345678。");
const QString NOTICE_AFTER = QStringLiteral(
    "上海市公共资源交易中心受采购人委托，就办公设备采购项目进行公开招标。本项目采购预算调整为人民币肆佰捌拾万元整。"
    "投标截止时间延至2024年6月8日上午9时30分，逾期送达的投标文件将被拒收。\n"
    "开标地点：上海市公共资源交易中心第三开标室。\n"
    "联系人：王先生，电话：021-87654321。");
const QString PRICE_FIELD = QStringLiteral("到手价");

// A price falling from 120 to 90 over the last week, with one check that read no price.
void record_week(const QString& output)
{
    const QStringList prices = {
        QStringLiteral("¥120.00"), QStringLiteral("¥118.00"),  QStringLiteral("¥119.00"), QStringLiteral("¥115.00"),
        QStringLiteral("¥112.00"), QStringLiteral("暂时缺货"), QStringLiteral("¥113.00"), QStringLiteral("¥108.00"),
        QStringLiteral("¥105.00"), QStringLiteral("¥106.00"),  QStringLiteral("¥101.00"), QStringLiteral("¥98.00"),
        QStringLiteral("¥96.00"),  QStringLiteral("¥97.00"),   QStringLiteral("¥93.00"),  QStringLiteral("¥90.00")};
    const Json target = Json::object(
        {{QStringLiteral("id"), QStringLiteral("t0")},
         {QStringLiteral("locator"),
          QStringLiteral("https://shop.example.com/item/100012345678.html?spm=a1z10.1-c.w4004-2345678901.2.3f4e5a6b")},
         {QStringLiteral("kind"), QStringLiteral("url")},
         {QStringLiteral("origin"), QStringLiteral("/data/来源/网址清单.txt")},
         {QStringLiteral("relative"), QString()},
         {QStringLiteral("label"),
          QStringLiteral("京东自营 华为 Mate 60 Pro 12GB+512GB 雅川青 官方旗舰店商品详情页")}});
    std::vector<long long> ids;
    {
        MonitorStore store(output);
        std::optional<QString> old;
        for (const QString& price : prices) {
            const bool first = !old;
            ids.push_back(store
                              .event(target, first ? QStringLiteral("baseline") : QStringLiteral("change"), PRICE_FIELD,
                                     old, price,
                                     first ? QStringLiteral("建立首次基准") : QStringLiteral("字段值发生变化"),
                                     price == QStringLiteral("¥98.00"))[QStringLiteral("event_id")]
                              .as_int64());
            old = price;
        }
        store.close();
    }
    // Spread over the week before now, about twice a day.
    SqliteDb db(QDir(MonitorStore::internal_folder(output)).filePath(QStringLiteral("state.sqlite3")), false, 5000);
    const QDateTime end = QDateTime::currentDateTime();
    for (size_t i = 0; i < ids.size(); ++i) {
        const qint64 back = (qint64(ids.size() - 1 - i) * 7 * 24 * 3600) / qint64(ids.size() - 1) + (i % 3) * 1800;
        const QString time = end.addSecs(-back).toOffsetFromUtc(end.offsetFromUtc()).toString(Qt::ISODate);
        SqliteStatement read = db.prepare("SELECT payload FROM events WHERE seq = ?1");
        read.bind(1, ids[i]);
        read.step();
        Json payload = parse_json(read.text(0));
        payload.insert(QStringLiteral("time"), time);
        db.prepare("UPDATE events SET time = ?1, payload = ?2 WHERE seq = ?3")
            .bind(1, time)
            .bind(2, json_line(payload))
            .bind(3, ids[i])
            .run();
    }
}

// A few hundred events with Chinese names, long values and every kind.
void record(const QString& output)
{
    MonitorStore store(output);
    const QStringList names = {QStringLiteral("京东自营 华为 Mate 60 Pro 12GB+512GB 雅川青 官方旗舰店商品详情页"),
                               QStringLiteral("上海市公共资源交易中心 政府采购公告"), QStringLiteral("库存接口")};
    const QStringList locators = {
        QStringLiteral("https://shop.example.com/item/100012345678.html?spm=a1z10.1-c.w4004-2345678901.2.3f4e5a6b"),
        QStringLiteral("https://notice.example.org/公告/2024/政府采购/第38号"),
        QStringLiteral("https://api.example.net/v2/stock")};
    for (int i = 0; i < 320; ++i) {
        const int t = i % 3;
        const Json target = Json::object({{QStringLiteral("id"), QStringLiteral("t%1").arg(t)},
                                          {QStringLiteral("locator"), locators[t]},
                                          {QStringLiteral("kind"), QStringLiteral("url")},
                                          {QStringLiteral("origin"), QStringLiteral("/data/来源/网址清单.txt")},
                                          {QStringLiteral("relative"), QString()},
                                          {QStringLiteral("label"), names[t]}});
        const Json meta = Json::object({{QStringLiteral("status"), 200},
                                        {QStringLiteral("bytes"), 18234 + i},
                                        {QStringLiteral("elapsed"), 0.412},
                                        {QStringLiteral("final_url"), locators[t]},
                                        {QStringLiteral("attempts"), 1}});
        switch (i % 8) {
        case 0:
            store.event(target, QStringLiteral("baseline"), QStringLiteral("价格"), std::nullopt,
                        QStringLiteral("¥%1.00").arg(6999 - i), QStringLiteral("建立首次基准"), false, meta);
            break;
        case 5:
            store.event(target, QStringLiteral("error"), QString(), std::nullopt, std::nullopt,
                        QStringLiteral("连续失败 %1 次：连接超时（10 秒内没有收到数据）").arg(i % 4 + 1));
            break;
        case 6:
            store.event(target, QStringLiteral("recovered"), QString(), std::nullopt, std::nullopt,
                        QStringLiteral("恢复正常：上次失败后重新取得页面"), false, meta);
            break;
        case 7:
            store.event(target, QStringLiteral("change"), QStringLiteral("公告正文"), NOTICE_BEFORE, NOTICE_AFTER,
                        QStringLiteral("字段值发生变化"), true, meta);
            break;
        default:
            store.event(target, QStringLiteral("change"), i % 2 ? QStringLiteral("价格") : QStringLiteral("库存状态"),
                        i % 2 ? QStringLiteral("¥%1.00").arg(7000 - i) : QStringLiteral("有货"),
                        i % 2 ? QStringLiteral("¥%1.00").arg(6990 - i) : QStringLiteral("缺货，预计 3 天内补货"),
                        QStringLiteral("字段值发生变化"), i % 3 == 0, meta);
        }
    }
    store.close();
    record_week(output);
}

void shoot(const QString& path)
{
    QProcess::execute(QStringLiteral("import"), {QStringLiteral("-window"), QStringLiteral("root"), path});
}

} // namespace

// history_shots OUTPUT_DIR PNG_PREFIX [ROW]
int main(int argc, char** argv)
{
    Application app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() < 3)
        return 2;
    const QString output = args[1];
    const QString prefix = args[2];
    const int row = args.size() > 3 ? args[3].toInt() : 0;
    if (!QFileInfo::exists(QDir(MonitorStore::internal_folder(output)).filePath(QStringLiteral("state.sqlite3"))))
        record(output);

    HistoryDialog* dialog = nullptr;
    const auto window = open_main_window([&] {
        auto made = std::make_unique<HistoryDialog>(output);
        FieldRule price;
        price.name = PRICE_FIELD;
        price.mode = QStringLiteral("css");
        price.expression = QStringLiteral(".price");
        price.condition = QStringLiteral("le");
        price.operand = QStringLiteral("99");
        made->set_rules({price});
        dialog = made.get();
        return made;
    });
    if (!window)
        return 1;
    auto* table = dialog->findChild<QTableWidget*>();
    auto first_row = [table](const QString& field) {
        for (int row = 0; row < table->rowCount(); ++row) {
            if (table->item(row, 3)->text() == field)
                return row;
        }
        return 0;
    };
    // Opens a modal window with `open`, shoots it once it has settled, closes it, then goes on.
    std::function<void(std::function<void()>, QString, std::function<void()>)> modal_shot =
        [](std::function<void()> open, QString path, std::function<void()> then) {
            QTimer::singleShot(1500, [path, then] {
                QWidget* modal = QApplication::activeModalWidget();
                shoot(path);
                if (modal)
                    modal->close();
                QTimer::singleShot(0, then);
            });
            open();
        };
    auto open_details = [table](int at) {
        return [table, at] {
            table->selectRow(at);
            emit table->cellDoubleClicked(at, 0);
        };
    };
    QTimer::singleShot(2000, [&] {
        shoot(prefix + QStringLiteral("-table.png"));
        modal_shot(open_details(row), prefix + QStringLiteral("-details.png"), [&] {
            modal_shot(open_details(first_row(QStringLiteral("公告正文"))), prefix + QStringLiteral("-diff.png"), [&] {
                const int price_row = first_row(PRICE_FIELD);
                modal_shot(
                    [&, price_row] {
                        table->selectRow(price_row);
                        for (QPushButton* button : dialog->findChildren<QPushButton*>()) {
                            if (button->text() == QStringLiteral("趋势图"))
                                button->click();
                        }
                    },
                    prefix + QStringLiteral("-trend.png"), [] { QCoreApplication::quit(); });
            });
        });
    });
    return QApplication::exec();
}
