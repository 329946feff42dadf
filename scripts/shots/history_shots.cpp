// Screenshots of the history browser and its details dialog over a generated output directory.
// Built and run by history_shots.sh; not part of the program.
#include <QDir>
#include <QProcess>
#include <QTableWidget>
#include <QTimer>

#include "app/gui_application.h"
#include "app/gui_startup.h"
#include "app/json.h"
#include "engine/monitor_store.h"
#include "ui/dialogs/history_dialog.h"

using namespace lumivale;

namespace {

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
            store.event(
                target, QStringLiteral("change"), QStringLiteral("公告正文"),
                QStringLiteral("本项目采购预算为人民币伍佰万元整，投标截止时间为2024年6月1日上午9时30分。").repeated(4),
                QStringLiteral("本项目采购预算调整为人民币肆佰捌拾万元整，投标截止时间延至2024年6月8日上午9时30分。\n"
                               "联系人：王先生，电话：010-12345678。")
                    .repeated(3),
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
        dialog = made.get();
        return made;
    });
    if (!window)
        return 1;
    QTimer::singleShot(2000, [&] {
        shoot(prefix + QStringLiteral("-table.png"));
        QTimer::singleShot(1000, [&] {
            QWidget* details = QApplication::activeModalWidget();
            shoot(prefix + QStringLiteral("-details.png"));
            if (details)
                details->close();
            QTimer::singleShot(0, [] { QCoreApplication::quit(); });
        });
        auto* table = dialog->findChild<QTableWidget*>();
        table->selectRow(row);
        emit table->cellDoubleClicked(row, 0);
    });
    return QApplication::exec();
}
