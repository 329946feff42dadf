#include "ui/shell/screenshot_hook.h"

#include <functional>
#include <map>

#include <QMenu>
#include <QPushButton>
#include <QStringList>
#include <QTimer>

#include "app/json.h"
#include "extract/task_config.h"
#include "ui/main/main_window.h"

namespace lumivale {

namespace {

Json sample_field(const QString& name, const QString& mode, const QString& expression, const QString& condition,
                  const QString& operand, bool enabled = true)
{
    return Json::object({{QStringLiteral("name"), name},
                         {QStringLiteral("mode"), mode},
                         {QStringLiteral("expression"), expression},
                         {QStringLiteral("condition"), condition},
                         {QStringLiteral("operand"), operand},
                         {QStringLiteral("enabled"), enabled}});
}

void show_sample(MainWindow& window)
{
    window.apply_config(validate_config(Json::object(
        {{QStringLiteral("version"), 1},
         {QStringLiteral("inputs"),
          Json::array({QStringLiteral("https://www.example.com/product/1"),
                       QStringLiteral("https://www.example.com/product/2"), QStringLiteral("D:\\网址清单.txt")})},
         {QStringLiteral("output"), QStringLiteral("D:\\监测记录")},
         {QStringLiteral("recursive"), true},
         {QStringLiteral("fields"),
          Json::array({sample_field(QStringLiteral("商品价格"), QStringLiteral("css"), QStringLiteral(".price"),
                                    QStringLiteral("le"), QStringLiteral("99")),
                       sample_field(QStringLiteral("库存状态"), QStringLiteral("keyword"), QStringLiteral("库存"),
                                    QStringLiteral("contains"), QStringLiteral("有货")),
                       sample_field(QStringLiteral("页面标题"), QStringLiteral("title"), QString(),
                                    QStringLiteral("change"), QString()),
                       sample_field(QStringLiteral("公告标题"), QStringLiteral("css"), QStringLiteral(".notice h2"),
                                    QStringLiteral("change"), QString(), false)})}})));
    UiBus& bus = window.bus();
    bus.put_log(QStringLiteral("INFO"), QStringLiteral("第 1 轮开始：3 个目标"));
    bus.put_log(QStringLiteral("CHANGE"), QStringLiteral("商品 1 | 商品价格：120 → 90"));
    bus.put_log(QStringLiteral("WARNING"), QStringLiteral("商品 2 | 库存状态：未找到关键词“库存”"));
    bus.put_log(QStringLiteral("ERROR"), QStringLiteral("网址清单.txt | 无法读取文件"));
    window.update_progress(1234, 5000, 3, 1500, 2);
}

const std::map<QString, std::function<void(MainWindow&)>>& actions()
{
    static const std::map<QString, std::function<void(MainWindow&)>> table{
        {QStringLiteral("sample"), &show_sample},
        {QStringLiteral("notice"), [](MainWindow& w) { w.test_notice(); }},
        {QStringLiteral("notifications"), [](MainWindow& w) { w.show_notifications(); }},
        {QStringLiteral("batch"), [](MainWindow& w) { w.batch_sources(); }},
        {QStringLiteral("source_menu"), [](MainWindow& w) { w.widgets().source_button->showMenu(); }},
        {QStringLiteral("usage"), [](MainWindow& w) { w.show_usage(); }},
        {QStringLiteral("advanced"), [](MainWindow& w) { w.advanced_settings(); }},
        {QStringLiteral("field"), [](MainWindow& w) { w.add_field(); }},
        {QStringLiteral("history"), [](MainWindow& w) { w.show_history(); }},
    };
    return table;
}

} // namespace

void open_for_screenshot(MainWindow& window)
{
    const QStringList names =
        qEnvironmentVariable("LUMIVALE_SCREENSHOT_OPEN").split(QLatin1Char(','), Qt::SkipEmptyParts);
    int delay = 0;
    for (const QString& name : names) {
        const auto action = actions().find(name.trimmed());
        if (action == actions().end())
            continue;
        // Spaced out so each step sees the previous one on screen; modal steps run inside the
        // later steps' event loop.
        QTimer::singleShot(delay, &window, [&window, run = action->second] { run(window); });
        delay += 300;
    }
}

} // namespace lumivale
