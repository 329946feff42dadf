#include <functional>
#include <memory>

#include <gtest/gtest.h>

#include <qwt_date_scale_engine.h>
#include <qwt_plot.h>
#include <qwt_plot_canvas.h>
#include <qwt_plot_curve.h>
#include <qwt_plot_marker.h>

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QHelpEvent>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QTableWidget>
#include <QTest>
#include <QTextBlock>
#include <QTextEdit>
#include <QTimer>
#include <QToolTip>
#include <QWheelEvent>

#include "app/json.h"
#include "engine/monitor_store.h"
#include "engine/sqlite_db.h"
#include "support/qt_print.h"
#include "support/stored_target.h"
#include "support/temp_dir.h"
#include "ui/dialogs/history_details_dialog.h"
#include "ui/dialogs/history_dialog.h"
#include "ui/dialogs/trend_dialog.h"
#include "ui/dialogs/trend_time_axis.h"
#include "ui/prompt_recorder.h"

namespace lumivale {
namespace {

QString str(const char* text)
{
    return QString::fromUtf8(text);
}

const QString SHOP = QStringLiteral("https://shop.example/p");

FieldRule rule(const QString& name, const QString& condition, const QString& operand)
{
    FieldRule made;
    made.name = name;
    made.condition = condition;
    made.operand = operand;
    return made;
}

QPushButton* button(QWidget* window, const QString& caption)
{
    for (QPushButton* candidate : window->findChildren<QPushButton*>()) {
        if (candidate->text() == caption)
            return candidate;
    }
    return nullptr;
}

QLabel* status_of(QWidget* window)
{
    return window->findChild<QLabel*>(QStringLiteral("hint"));
}

bool read_done(QWidget* window)
{
    return QTest::qWaitFor([&] { return status_of(window)->text() != str("正在读取…"); }, 30000);
}

// Runs `check` on the modal dialog the next click opens, then closes it.
void on_next_modal(std::function<void(QWidget*)> check)
{
    QTimer::singleShot(0, [check] {
        QWidget* modal = QApplication::activeModalWidget();
        ASSERT_NE(modal, nullptr);
        check(modal);
        modal->close();
    });
}

TEST(TrendThreshold, OnlyLevelConditionsWithANumberDrawALine)
{
    struct Case
    {
        const char* name;
        FieldRule rule;
        std::optional<double> level;
    };
    const Case cases[] = {
        {"at most", rule(str("价格"), QStringLiteral("le"), QStringLiteral("99")), 99},
        {"above, written as a price", rule(str("价格"), QStringLiteral("gt"), str("¥1,299.00")), 1299},
        {"at least", rule(str("价格"), QStringLiteral("ge"), QStringLiteral("-5")), -5},
        {"below", rule(str("价格"), QStringLiteral("lt"), QStringLiteral("0.5")), 0.5},
        {"movements are not levels", rule(str("价格"), QStringLiteral("percent"), QStringLiteral("5")), std::nullopt},
        {"nor are changes", rule(str("价格"), QStringLiteral("delta"), QStringLiteral("5")), std::nullopt},
        {"text conditions", rule(str("价格"), QStringLiteral("contains"), QStringLiteral("5")), std::nullopt},
        {"an operand that reads as no number", rule(str("价格"), QStringLiteral("le"), str("便宜")), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(trend_threshold(c.rule), c.level);
    }
}

class PriceHistory : public ::testing::Test
{
protected:
    PriceHistory()
    {
        MonitorStore store(dir.path());
        const Json shop = test::stored_target(QStringLiteral("shop"), SHOP);
        const QString price = str("价格");
        store.event(shop, QStringLiteral("baseline"), price, std::nullopt, str("¥120.00"));
        store.event(shop, QStringLiteral("change"), price, str("¥120.00"), str("¥110.00"));
        store.event(shop, QStringLiteral("change"), price, str("¥110.00"), str("暂时缺货"));
        store.event(shop, QStringLiteral("change"), price, str("暂时缺货"), str("¥90.00"), QString(), true);
        store.event(shop, QStringLiteral("error"), QString(), std::nullopt, std::nullopt, str("连续失败 1 次"));
        store.close();
        // One event a day, so the points stand apart on the time axis.
        SqliteDb db(QDir(MonitorStore::internal_folder(dir.path())).filePath(QStringLiteral("state.sqlite3")), false,
                    1000);
        db.exec("UPDATE events SET time = '2024-06-0' || seq || 'T10:00:00+08:00'");
    }

    test::TempDir dir;
    PromptRecorder prompts;
};

TEST_F(PriceHistory, TheButtonFollowsTheSelectedRowAndOpensItsChart)
{
    HistoryDialog history(dir.path());
    history.set_rules({rule(str("库存"), QStringLiteral("lt"), QStringLiteral("5")),
                       rule(str("价格"), QStringLiteral("le"), QStringLiteral("99"))});
    history.show();
    auto* table = history.findChild<QTableWidget*>();
    QPushButton* trend = button(&history, str("趋势图"));
    ASSERT_NE(trend, nullptr);
    EXPECT_EQ(trend->property("role").toString(), QStringLiteral("secondary"));
    EXPECT_EQ(trend->toolTip().split(QLatin1Char('\n')).size(), 3);
    ASSERT_TRUE(QTest::qWaitFor([&] { return table->rowCount() == 5; }, 30000));
    EXPECT_FALSE(trend->isEnabled()) << "nothing selected";
    table->selectRow(0);
    EXPECT_FALSE(trend->isEnabled()) << "a failure has no field";
    table->selectRow(1);
    ASSERT_TRUE(trend->isEnabled());

    bool checked = false;
    on_next_modal([&](QWidget* modal) {
        auto* chart = qobject_cast<TrendDialog*>(modal);
        ASSERT_NE(chart, nullptr);
        ASSERT_TRUE(read_done(chart));
        EXPECT_EQ(chart->windowTitle(), str("数值趋势 · 价格"));
        EXPECT_TRUE(status_of(chart)->text().contains(str("共 3 个数值"))) << status_of(chart)->text().toStdString();
        EXPECT_TRUE(status_of(chart)->text().contains(str("已略去 1 个不能读出唯一数字的值")));

        auto* plot = chart->findChild<QwtPlot*>();
        const QwtPlotItemList curves = plot->itemList(QwtPlotItem::Rtti_PlotCurve);
        ASSERT_EQ(curves.size(), 1);
        auto* curve = static_cast<QwtPlotCurve*>(curves[0]);
        EXPECT_EQ(curve->style(), QwtPlotCurve::Steps);
        EXPECT_NE(curve->symbol(), nullptr) << "points are marked";
        ASSERT_EQ(curve->dataSize(), 3u);
        EXPECT_EQ(curve->sample(0).y(), 120);
        EXPECT_EQ(curve->sample(2).y(), 90);
        EXPECT_EQ(qint64(curve->sample(0).x()),
                  QDateTime::fromString(QStringLiteral("2024-06-01T10:00:00+08:00"), Qt::ISODate).toMSecsSinceEpoch());
        const QwtPlotItemList markers = plot->itemList(QwtPlotItem::Rtti_PlotMarker);
        ASSERT_EQ(markers.size(), 1);
        EXPECT_EQ(static_cast<QwtPlotMarker*>(markers[0])->yValue(), 99);
        EXPECT_TRUE(static_cast<QwtPlotMarker*>(markers[0])->label().text().contains(str("数值小于等于 99")));
        const QwtInterval values = plot->axisInterval(QwtPlot::yLeft);
        EXPECT_TRUE(values.contains(90) && values.contains(120) && values.contains(99));

        // A tool tip names the time and value of the point under the pointer.
        QWidget* canvas = plot->canvas();
        const QPoint at(int(plot->transform(QwtPlot::xBottom, curve->sample(2).x())),
                        int(plot->transform(QwtPlot::yLeft, curve->sample(2).y())));
        QHelpEvent help(QEvent::ToolTip, at, canvas->mapToGlobal(at));
        QApplication::sendEvent(canvas, &help);
        EXPECT_EQ(QToolTip::text(),
                  str("时间：2024-06-04 10:00:00\n数值：90.00")
                      .replace(QStringLiteral("2024-06-04 10:00:00"),
                               QDateTime::fromString(QStringLiteral("2024-06-04T10:00:00+08:00"), Qt::ISODate)
                                   .toLocalTime()
                                   .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))));
        QToolTip::hideText();

        // The wheel zooms the time axis at the pointer; a double click shows everything again.
        const QwtInterval all = plot->axisInterval(QwtPlot::xBottom);
        QWheelEvent wheel(QPointF(at), QPointF(canvas->mapToGlobal(at)), QPoint(), QPoint(0, 240), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(canvas, &wheel);
        const QwtInterval zoomed = plot->axisInterval(QwtPlot::xBottom);
        EXPECT_LT(zoomed.width(), all.width() * 0.7);
        EXPECT_TRUE(zoomed.contains(curve->sample(2).x())) << "the point under the pointer stays in view";
        QTest::mouseDClick(canvas, Qt::LeftButton, {}, at);
        EXPECT_EQ(plot->axisInterval(QwtPlot::xBottom).width(), all.width());

        // Export: a PNG through the save-file dialog, ".png" added when missing.
        prompts.answer(dir.file(QStringLiteral("charts/price")));
        QDir().mkpath(dir.file(QStringLiteral("charts")));
        QTest::mouseClick(button(chart, str("导出 PNG")), Qt::LeftButton);
        ASSERT_EQ(prompts.asked.size(), 1u);
        EXPECT_EQ(prompts.asked[0].caption, str("导出趋势图"));
        EXPECT_EQ(prompts.asked[0].filter, str("PNG 图片 (*.png)"));
        EXPECT_TRUE(QFileInfo(prompts.asked[0].dir).fileName().startsWith(str("趋势图_价格_")));
        QImage image(dir.file(QStringLiteral("charts/price.png")), "PNG");
        EXPECT_FALSE(image.isNull());
        EXPECT_EQ(image.size(), plot->size() * plot->devicePixelRatioF());
        EXPECT_EQ(status_of(chart)->text(),
                  str("已导出图片：") + QDir::toNativeSeparators(dir.file(QStringLiteral("charts/price.png"))));
        checked = true;
    });
    QTest::mouseClick(trend, Qt::LeftButton);
    EXPECT_TRUE(checked);
}

TEST_F(PriceHistory, AChartWithoutARuleOrNumbersSaysSo)
{
    // No rule of that name: no threshold line.
    TrendDialog chart(dir.path(), SHOP, str("价格"), std::nullopt);
    chart.show();
    ASSERT_TRUE(read_done(&chart));
    EXPECT_TRUE(chart.findChild<QwtPlot*>()->itemList(QwtPlotItem::Rtti_PlotMarker).isEmpty());
    EXPECT_EQ(chart.drawn().size(), 3u);
    chart.close();

    TrendDialog empty(dir.path(), SHOP, str("库存"), rule(str("库存"), QStringLiteral("le"), QStringLiteral("1")));
    empty.show();
    ASSERT_TRUE(read_done(&empty));
    EXPECT_EQ(status_of(&empty)->text(), str("没有可以绘制的数值。"));
    EXPECT_FALSE(button(&empty, str("导出 PNG"))->isEnabled());
}

TEST(TrendChart, AHundredThousandEventsAreReadInTheBackgroundAndDrawnReduced)
{
    test::TempDir dir;
    {
        MonitorStore store(dir.path());
        store.close();
    }
    {
        SqliteDb db(QDir(MonitorStore::internal_folder(dir.path())).filePath(QStringLiteral("state.sqlite3")), false,
                    1000);
        db.exec("BEGIN");
        SqliteStatement insert = db.prepare("INSERT INTO events (time, target_id, kind, locator, field_name, payload, "
                                            "relbase, exported) VALUES (?1, 'shop', ?2, ?3, ?4, ?5, 'shop', 1)");
        const QDateTime start = QDateTime::fromString(QStringLiteral("2024-01-01T00:00:00+08:00"), Qt::ISODate);
        for (int i = 0; i < 100000; ++i) {
            const QString time = start.addSecs(i * 60LL).toOffsetFromUtc(8 * 3600).toString(Qt::ISODate);
            // Every thousandth value reads as no number.
            const QString value = i % 1000 == 999 ? str("缺货") : QStringLiteral("%1").arg(100 + (i * 37) % 50);
            const Json payload = Json::object({{QStringLiteral("time"), time},
                                               {QStringLiteral("type"), i ? str("change") : str("baseline")},
                                               {QStringLiteral("target"), SHOP},
                                               {QStringLiteral("field"), str("价格")},
                                               {QStringLiteral("new"), value}});
            insert.bind(1, time).bind(2, i ? str("change") : str("baseline")).bind(3, SHOP).bind(4, str("价格"));
            insert.bind(5, json_line(payload)).run();
            insert.reset();
        }
        db.exec("COMMIT");
    }

    TrendDialog chart(dir.path(), SHOP, str("价格"), rule(str("价格"), QStringLiteral("le"), QStringLiteral("99")));
    // The constructor returns before anything is read: the window shows at once.
    EXPECT_EQ(status_of(&chart)->text(), str("正在读取…"));
    EXPECT_TRUE(chart.trend().points.empty());
    chart.show();
    ASSERT_TRUE(read_done(&chart));
    EXPECT_EQ(chart.trend().points.size(), 99900u);
    EXPECT_EQ(chart.trend().left_out, 100);
    EXPECT_TRUE(status_of(&chart)->text().contains(str("已略去 100 个")));
    EXPECT_LE(chart.drawn().size(), TREND_DRAWN_POINTS);
    EXPECT_GT(chart.drawn().size(), TREND_DRAWN_POINTS / 2);

    // Zoomed in on a few hours, every point in view is drawn.
    auto* plot = chart.findChild<QwtPlot*>();
    const double from = double(chart.trend().points[50000].msecs);
    plot->setAxisScale(QwtPlot::xBottom, from, from + 3 * 3600 * 1000.0);
    plot->replot();
    ASSERT_TRUE(QTest::qWaitFor([&] { return chart.drawn().size() < 200; }, 5000));
    EXPECT_EQ(chart.drawn().front(), 49999u) << "the point before the view carries the line in";
}

TEST(TrendChart, ClosingWhileReadingStopsTheReadFirst)
{
    test::TempDir dir;
    TrendDialog chart(dir.path(), SHOP, str("价格"), std::nullopt);
    chart.show();
    // No database: the read fails with the browser's message.
    ASSERT_TRUE(read_done(&chart));
    EXPECT_EQ(status_of(&chart)->text(), str("读取失败：这个保存目录还没有监测记录，请先运行一次任务"));
    QTest::keyClick(&chart, Qt::Key_Escape);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !chart.isVisible(); }, 5000));
}

QTextEdit* edit(QWidget* window, const char* name)
{
    return window->findChild<QTextEdit*>(QString::fromLatin1(name));
}

// The text of the fragments of `view` drawn with a background, each tagged "-" when struck out.
QStringList marks(QTextEdit* view)
{
    QStringList found;
    for (QTextBlock block = view->document()->begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            if (fragment.charFormat().hasProperty(QTextFormat::BackgroundBrush))
                found << (fragment.charFormat().fontStrikeOut() ? QStringLiteral("-") : QStringLiteral("+")) +
                             fragment.text();
        }
    }
    return found;
}

Json change(const Json& old_value, const Json& new_value, const QString& kind = QStringLiteral("change"))
{
    return Json::object({{QStringLiteral("time"), QStringLiteral("2024-06-04T10:00:00+08:00")},
                         {QStringLiteral("type"), kind},
                         {QStringLiteral("target"), SHOP},
                         {QStringLiteral("field"), str("价格")},
                         {QStringLiteral("old"), old_value},
                         {QStringLiteral("new"), new_value},
                         {QStringLiteral("event_id"), 4}});
}

TEST(TrendTimeAxis, FormatsFollowTheTickStepInWholeUnits)
{
    const QDateTime from(QDate(2026, 12, 15), QTime(16, 16, 21));
    const QDateTime next_year(QDate(2027, 1, 3), QTime(8, 0));
    struct Case
    {
        QwtDate::IntervalType step;
        QDateTime to;
        const char* format;
    };
    const Case cases[] = {
        {QwtDate::Millisecond, from, "HH:mm:ss"},  {QwtDate::Second, from, "HH:mm:ss"},
        {QwtDate::Minute, from, "MM-dd HH:mm"},    {QwtDate::Hour, next_year, "MM-dd HH:mm"},
        {QwtDate::Day, from.addDays(10), "MM-dd"}, {QwtDate::Week, from.addDays(20), "yyyy-MM-dd"},
        {QwtDate::Month, next_year, "yyyy-MM"},    {QwtDate::Year, from.addYears(9), "yyyy"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.step));
        EXPECT_EQ(trend_time_format(from, c.to, c.step), QString::fromLatin1(c.format));
    }
}

// Labels of the ticks Qwt's date engine places over spans from seconds to years, and of ticks off
// whole seconds (as a zoom can leave them): whole units, distinct, in the form of the span.
TEST(TrendTimeAxis, TicksAreLabelledInWholeUnitsFittingTheSpan)
{
    const QDateTime start(QDate(2026, 12, 15), QTime(16, 16, 21, 350));
    const double from = double(start.toMSecsSinceEpoch());
    struct Case
    {
        const char* name;
        double span_ms;
        const char* label;
    };
    const Case cases[] = {
        {"ten seconds", 10e3, R"(^16:16:\d\d$)"},
        {"ten minutes", 600e3, R"(^12-15 16:\d\d$)"},
        {"five hours", 5 * 3600e3, R"(^12-15 (1[6-9]|2[01]):\d\d$)"},
        {"three days", 3 * 86400e3, R"(^12-1[5-8]( \d\d:00)?$)"},
        {"sixty days", 60 * 86400e3, R"(^(2026|2027)-\d\d-\d\d$)"},
        {"two years", 730 * 86400e3, R"(^20(26|27|28)-\d\d$)"},
        {"twenty years", 7300 * 86400e3, R"(^20[234]\d$)"},
    };
    QwtDateScaleEngine engine(Qt::LocalTime);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TrendTimeScaleDraw draw;
        draw.setScaleDiv(engine.divideScale(from, from + c.span_ms, 8, 0));
        const QList<double> ticks = draw.scaleDiv().ticks(QwtScaleDiv::MajorTick);
        ASSERT_GE(ticks.size(), 2);
        QStringList labels;
        for (const double tick : ticks)
            labels << draw.label(tick).text();
        EXPECT_EQ(labels.removeDuplicates(), 0) << labels.join(QLatin1Char(' ')).toStdString();
        for (const QString& label : labels)
            EXPECT_TRUE(QRegularExpression(QString::fromLatin1(c.label)).match(label).hasMatch())
                << label.toStdString();
    }

    TrendTimeScaleDraw draw;
    draw.setScaleDiv(QwtScaleDiv(from - 5e3, from + 25e3, QList<double>(), QList<double>(),
                                 QList<double>{from, from + 10e3, from + 20e3}));
    EXPECT_EQ(draw.label(from).text(), QStringLiteral("16:16:21"));
    EXPECT_EQ(draw.label(from + 10e3).text(), QStringLiteral("16:16:31"));
}

TEST(HistoryDetails, AChangeShowsItsValuesWithTheChangedTextMarked)
{
    HistoryDetailsDialog dialog(change(str("库存：有货，¥120.00"), str("库存：缺货，¥90.00")));
    dialog.resize(760, 540);
    dialog.show();
    QTextEdit* old_view = edit(&dialog, "old_value");
    QTextEdit* new_view = edit(&dialog, "new_value");
    ASSERT_NE(old_view, nullptr);
    ASSERT_NE(new_view, nullptr);
    EXPECT_EQ(old_view->toPlainText(), str("库存：有货，¥120.00"));
    EXPECT_EQ(marks(old_view), (QStringList{str("-有"), str("-12")}));
    EXPECT_EQ(marks(new_view), (QStringList{str("+缺"), str("+9")}));
    EXPECT_TRUE(old_view->isReadOnly() && new_view->isReadOnly());
    EXPECT_EQ(old_view->toolTip().split(QLatin1Char('\n')).size(), 3);
    // The full payload stays below, unchanged.
    EXPECT_EQ(parse_json(edit(&dialog, "payload")->toPlainText())[QStringLiteral("event_id")].as_int64(), 4);

    // Side by side when wide, one above the other when narrow.
    QApplication::processEvents();
    EXPECT_EQ(old_view->mapTo(&dialog, QPoint()).y(), new_view->mapTo(&dialog, QPoint()).y());
    EXPECT_LT(old_view->mapTo(&dialog, QPoint()).x(), new_view->mapTo(&dialog, QPoint()).x());
    dialog.resize(480, 540);
    QApplication::processEvents();
    EXPECT_LT(old_view->mapTo(&dialog, QPoint()).y(), new_view->mapTo(&dialog, QPoint()).y());
    EXPECT_EQ(old_view->mapTo(&dialog, QPoint()).x(), new_view->mapTo(&dialog, QPoint()).x());
}

TEST(HistoryDetails, MissingValuesAndOtherEvents)
{
    HistoryDetailsDialog appeared(change(Json(), str("有货")));
    EXPECT_EQ(edit(&appeared, "old_value")->toPlainText(), str("（字段缺失）"));
    EXPECT_EQ(marks(edit(&appeared, "new_value")), QStringList{str("+有货")});

    HistoryDetailsDialog emptied(change(str("有货"), QString()));
    EXPECT_EQ(edit(&emptied, "new_value")->toPlainText(), str("（空文本）"));
    EXPECT_EQ(marks(edit(&emptied, "old_value")), QStringList{str("-有货")});

    // A baseline has nothing to compare: only the payload.
    HistoryDetailsDialog baseline(change(Json(), str("有货"), QStringLiteral("baseline")));
    EXPECT_EQ(edit(&baseline, "old_value"), nullptr);
    ASSERT_NE(edit(&baseline, "payload"), nullptr);
}

} // namespace
} // namespace lumivale
