/*
 * Charts the numeric history of one field as a step line over time, with zoom, panning, point tips
 * and PNG export. The constructor builds the plot and starts a background read; read_done() stores
 * the result in `trend_` and shows the full range. After that, a change of the time axis leads to
 * redraw(), which picks the points in view and refits the value axis. `drawn_` holds indices into
 * `trend_.points` in the order of the curve's samples, which is how a tip finds its point again.
 * While there are no points, the view functions return without drawing.
 */
#include "ui/dialogs/trend_dialog.h"

#include <algorithm>
#include <cmath>

#include <qwt_date_scale_engine.h>
#include <qwt_plot.h>
#include <qwt_plot_canvas.h>
#include <qwt_plot_curve.h>
#include <qwt_plot_grid.h>
#include <qwt_plot_marker.h>
#include <qwt_plot_panner.h>
#include <qwt_scale_widget.h>
#include <qwt_symbol.h>

#include <QDateTime>
#include <QDir>
#include <QHBoxLayout>
#include <QHelpEvent>
#include <QLabel>
#include <QPalette>
#include <QPixmap>
#include <QPushButton>
#include <QSaveFile>
#include <QToolTip>
#include <QVBoxLayout>
#include <QWheelEvent>

#include "app/error.h"
#include "app/names.h"
#include "app/stop_flag.h"
#include "extract/number.h"
#include "ui/dialogs/form_helpers.h"
#include "ui/dialogs/history_worker.h"
#include "ui/dialogs/prompts.h"
#include "ui/dialogs/trend_time_axis.h"

namespace lumivale {

namespace {

const QColor LINE_COLOR(0x1f, 0x6f, 0xd1);
const QColor THRESHOLD_COLOR(0xd1, 0x3b, 0x3b);
// Tool tips answer within this many pixels of a point.
constexpr double POINT_REACH = 10;
// The smallest time span a zoom shows, in milliseconds.
constexpr double MIN_SPAN = 60 * 1000.0;

QString local_time(long long msecs)
{
    return QDateTime::fromMSecsSinceEpoch(msecs).toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

// An unknown key is shown as it stands. The constructor asks only after trend_threshold() has
// found the entry.
QString condition_label(const QString& key)
{
    const ConditionEntry* entry = find_condition(key);
    return entry ? entry->label : key;
}

} // namespace

std::optional<double> trend_threshold(const FieldRule& rule)
{
    // Only conditions that compare the value itself with a level; moves and percentages do not.
    const ConditionEntry* entry = find_condition(rule.condition);
    const auto level_kinds = {ConditionKind::Greater, ConditionKind::GreaterOrEqual, ConditionKind::Less,
                              ConditionKind::LessOrEqual};
    // A missing entry is tested first, since its kind is read next.
    if (!entry || std::find(level_kinds.begin(), level_kinds.end(), entry->kind) == level_kinds.end())
        return std::nullopt;
    // An operand that raises Error gives no threshold, just like one that is not a finite number;
    // an infinite level would ruin the value range that redraw() works out from it.
    try {
        bool ok = false;
        const double level = parse_number(rule.operand).to_text().toDouble(&ok);
        if (ok && std::isfinite(level))
            return level;
    } catch (const Error&) {
    }
    return std::nullopt;
}

TrendDialog::TrendDialog(const QString& output, const QString& locator, const QString& field,
                         const std::optional<FieldRule>& rule, QWidget* parent)
    : HistoryReadDialog(QStringLiteral("正在停止读取…"), parent), output_(output), locator_(locator), field_(field),
      heading_(new QLabel(this)), plot_(new QwtPlot(this)), curve_(new QwtPlotCurve(field))
{
    setWindowTitle(QStringLiteral("数值趋势 · ") + field_);
    if (rule) {
        // `threshold_text_` is filled only along with `threshold_`, so its users test `threshold_`
        // first.
        threshold_ = trend_threshold(*rule);
        if (threshold_)
            threshold_text_ = condition_label(rule->condition) + QLatin1Char(' ') + rule->operand.trimmed();
    }
    QLayout* tools = build_tools();

    // Qwt takes its size hint (long axis labels before any data) as the minimum, which could
    // push the window past the screen; a fixed minimum keeps fit_dialog's size.
    plot_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    plot_->setMinimumSize(320, 200);
    plot_->setCanvasBackground(Qt::white);
    if (auto* canvas = qobject_cast<QwtPlotCanvas*>(plot_->canvas())) {
        canvas->setFrameStyle(QFrame::Box | QFrame::Plain);
        canvas->setLineWidth(1);
        // A plain light frame instead of the sunken default.
        QPalette palette = canvas->palette();
        palette.setColor(QPalette::WindowText, QColor(0xc8, 0xce, 0xd6));
        canvas->setPalette(palette);
    }
    // Axis changes do not repaint by themselves; redraw() and zoom() call replot() once their
    // settings are complete.
    plot_->setAutoReplot(false);
    // The plot takes ownership of the scale draw and the scale engine.
    plot_->setAxisScaleDraw(QwtPlot::xBottom, new TrendTimeScaleDraw);
    plot_->setAxisScaleEngine(QwtPlot::xBottom, new QwtDateScaleEngine(Qt::LocalTime));
    plot_->setAxisTitle(QwtPlot::xBottom, QStringLiteral("时间（本地）"));
    plot_->setAxisTitle(QwtPlot::yLeft, field_);
    plot_->setAxisMaxMinor(QwtPlot::xBottom, 0);

    // Attached items belong to the plot and are deleted with it; this holds for the grid, the
    // curve and the threshold marker.
    auto* grid = new QwtPlotGrid;
    grid->setMajorPen(QColor(0xe3, 0xe6, 0xeb), 1, Qt::SolidLine);
    grid->attach(plot_);

    // A value holds until the next check changes it: a step line, level first, then the jump.
    curve_->setStyle(QwtPlotCurve::Steps);
    // Qwt's default step for a vertical-oriented curve jumps first; ours holds the old value first.
    curve_->setCurveAttribute(QwtPlotCurve::Inverted, true);
    curve_->setPen(LINE_COLOR, 2);
    curve_->setRenderHint(QwtPlotItem::RenderAntialiased);
    curve_->setSymbol(new QwtSymbol(QwtSymbol::Ellipse, Qt::white, QPen(LINE_COLOR, 2), QSize(7, 7)));
    curve_->attach(plot_);
    draw_threshold();

    // Dragging pans the time axis; the value axis follows what is in view.
    auto* panner = new QwtPlotPanner(plot_->canvas());
    panner->setOrientations(Qt::Horizontal);
    // Installed after the panner's own filter, so eventFilter() sees canvas events first and must
    // pass on the presses and moves that the panner needs.
    plot_->canvas()->installEventFilter(this);
    plot_->canvas()->setCursor(Qt::OpenHandCursor);
    // Queued: the new time range is known only once the plot has laid out its axes.
    connect(plot_->axisWidget(QwtPlot::xBottom), &QwtScaleWidget::scaleDivChanged, this, &TrendDialog::redraw,
            Qt::QueuedConnection);
    tip(plot_, QStringLiteral("查看所选字段的数值随时间的变化"),
        QStringLiteral("滚轮缩放时间，按住左键拖动平移，双击还原"),
        QStringLiteral("只画出能读出唯一数字的值；指向圆点可看时间和数值"));

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(tools);
    layout->addWidget(plot_, 1);
    layout->addWidget(status_line());
    fit_dialog(this, 960, 600);

    // Started last, when the widgets read_done() fills exist. The lambda holds copies of the three
    // strings, so the read touches no member of the dialog.
    start_read(new HistoryWorker(
        [output, locator, field](const StopFlag& stop) {
            HistoryResult result;
            result.shape = HistoryResult::Shape::trend;
            result.trend = read_field_trend(output, locator, field, stop);
            return result;
        },
        this));
}

// A worker still running is stopped and awaited by its own destructor, as the dialog's child.
TrendDialog::~TrendDialog() = default;

QLayout* TrendDialog::build_tools()
{
    // A long address must not widen the window; the label is cut to fit and shows all on hover.
    heading_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    heading_->setMinimumWidth(1);
    // The label gets its text in elide_heading(), on its first resize, and not here.
    heading_->installEventFilter(this);
    // One arg() call with both values fills the places in a single pass, so a "%2" inside the
    // locator stays literal.
    heading_->setToolTip(QStringLiteral("目标：%1\n字段：%2").arg(locator_, field_));
    heading_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    reset_ = make_button(
        QStringLiteral("还原视图"), [this] { show_all(); }, QStringLiteral("显示全部时间范围"),
        QStringLiteral("secondary"), QStringLiteral("缩放查看细节后点击"), QStringLiteral("双击图表也可还原"));
    export_ = make_button(
        QStringLiteral("导出 PNG"), [this] { export_png(); }, QStringLiteral("把当前图表保存为 PNG 图片"),
        QStringLiteral("secondary"), QStringLiteral("导出价格走势发给同事"), QStringLiteral("按窗口中看到的样子保存"));
    // Enter must not press either button, and neither has anything to work on until read_done()
    // finds points.
    for (QPushButton* button : {reset_, export_}) {
        button->setAutoDefault(false);
        button->setEnabled(false);
    }
    auto* tools = new QHBoxLayout;
    tools->addWidget(heading_, 1);
    tools->addWidget(reset_);
    tools->addWidget(export_);
    return tools;
}

void TrendDialog::draw_threshold()
{
    if (!threshold_)
        return;
    threshold_line_ = new QwtPlotMarker(QStringLiteral("阈值"));
    threshold_line_->setLineStyle(QwtPlotMarker::HLine);
    threshold_line_->setLinePen(THRESHOLD_COLOR, 1.5, Qt::DashLine);
    // A horizontal line needs only a y value; redraw() includes this level in the value range, so
    // the line stays in view.
    threshold_line_->setYValue(*threshold_);
    QwtText label(QStringLiteral("阈值：") + threshold_text_);
    label.setColor(THRESHOLD_COLOR);
    threshold_line_->setLabel(label);
    threshold_line_->setLabelAlignment(Qt::AlignRight | Qt::AlignTop);
    threshold_line_->attach(plot_);
}

// Points must come in ascending time: the first and last are taken as the ends of the range, and
// redraw() searches them by bisection. Without points the buttons stay disabled.
void TrendDialog::read_done(const HistoryResult& result)
{
    trend_ = result.trend;
    const QString left_out =
        trend_.left_out > 0 ? QStringLiteral("已略去 %1 个不能读出唯一数字的值。").arg(trend_.left_out) : QString();
    if (trend_.points.empty()) {
        status_line()->setText(QStringLiteral("没有可以绘制的数值。") + left_out);
        return;
    }
    status_line()->setText(
        QStringLiteral("共 %1 个数值，%2 至 %3。%4滚轮缩放，拖动平移，双击还原。")
            .arg(trend_.points.size())
            .arg(local_time(trend_.points.front().msecs), local_time(trend_.points.back().msecs), left_out));
    reset_->setEnabled(true);
    export_->setEnabled(true);
    show_all();
}

void TrendDialog::show_all()
{
    if (trend_.points.empty())
        return;
    const double first = double(trend_.points.front().msecs);
    const double last = double(trend_.points.back().msecs);
    // A margin keeps the first and last points off the frame; a single time gets an hour each side.
    const double margin = last > first ? (last - first) * 0.03 : 3600 * 1000.0;
    plot_->setAxisScale(QwtPlot::xBottom, first - margin, last + margin);
    // Clearing the remembered range forces a redraw even when the axis already shows everything,
    // in which case no scale change would be signalled.
    drawn_to_ = drawn_from_ = 0;
    redraw();
}

// Runs directly from show_all() and queued after a scale change. An axis range just set is
// readable only after replot(), so the direct call may still work on the old range; its replot()
// then signals the change and the queued call draws the new one.
void TrendDialog::redraw()
{
    if (trend_.points.empty())
        return;
    const QwtInterval range = plot_->axisInterval(QwtPlot::xBottom);
    // Replotting below leaves the time range alone, so a repeated call for the same range ends
    // here.
    if (range.minValue() == drawn_from_ && range.maxValue() == drawn_to_ && !drawn_.empty())
        return;
    drawn_from_ = range.minValue();
    drawn_to_ = range.maxValue();

    // The points in view, and one on each side, so the line runs on to the edges.
    const auto& points = trend_.points;
    const auto before = [](const TrendPoint& p, double t) { return double(p.msecs) < t; };
    // With points at 10, 20, 30, 40 and 50 and a view of 25 to 45, the searches give 2 and 4;
    // widened to 1 and 5 (exclusive), they take in 20 to 50.
    size_t from = size_t(std::lower_bound(points.begin(), points.end(), drawn_from_, before) - points.begin());
    size_t to = size_t(std::lower_bound(points.begin(), points.end(), drawn_to_, before) - points.begin());
    // Even a view wholly before or after the data keeps one point: `from` steps back from the end,
    // or `to` moves up to 1.
    from = from > 0 ? from - 1 : 0;
    to = std::min(points.size(), to + 1);
    drawn_ = reduce_trend(points, from, to, TREND_DRAWN_POINTS);

    QVector<QPointF> samples;
    samples.reserve(int(drawn_.size()));
    // Starting at the threshold keeps its line visible however far the values lie from it.
    double low = threshold_ ? *threshold_ : points[drawn_.front()].value;
    double high = low;
    for (const size_t index : drawn_) {
        samples.append(QPointF(double(points[index].msecs), points[index].value));
        low = std::min(low, points[index].value);
        high = std::max(high, points[index].value);
    }
    // Sample k stands for `drawn_[k]`; show_point_tip() relies on this order.
    curve_->setSamples(samples);
    // Dense lines keep small marks, so the line itself stays readable.
    const int mark = drawn_.size() > 300 ? 4 : 7;
    // The curve owns its symbol and deletes the previous one.
    curve_->setSymbol(
        new QwtSymbol(QwtSymbol::Ellipse, Qt::white, QPen(LINE_COLOR, mark > 4 ? 2 : 1), QSize(mark, mark)));
    // Values from 90 to 110 get a pad of 1.6. A flat line at 200 gets 10, and one at 0 gets 1, so
    // the axis never has zero height.
    const double pad = high > low ? (high - low) * 0.08 : std::max(1.0, std::abs(high) * 0.05);
    plot_->setAxisScale(QwtPlot::yLeft, low - pad, high + pad);
    plot_->replot();
}

// Scales the distances from `at` to both edges, so the time under the pointer stays in place: 0 to
// 100 zoomed at 25 by 0.8 becomes 5 to 85.
void TrendDialog::zoom(double at, double factor)
{
    const QwtInterval range = plot_->axisInterval(QwtPlot::xBottom);
    double from = at - (at - range.minValue()) * factor;
    double to = at + (range.maxValue() - at) * factor;
    // At the smallest span the view is centred on `at` instead.
    if (to - from < MIN_SPAN) {
        from = at - MIN_SPAN / 2;
        to = at + MIN_SPAN / 2;
    }
    plot_->setAxisScale(QwtPlot::xBottom, from, to);
    // Applies the new range, and the scale change it signals queues redraw() to choose points and
    // refit the value axis.
    plot_->replot();
}

bool TrendDialog::show_point_tip(const QPoint& position, const QPoint& global)
{
    double distance = 0;
    // `distance` is in pixels, measured from the canvas position; -1 stands for a curve without
    // samples.
    const int sample = curve_->dataSize() > 0 ? curve_->closestPoint(position, &distance) : -1;
    if (sample < 0 || distance > POINT_REACH || size_t(sample) >= drawn_.size())
        return false;
    // From sample to `drawn_` to the full list, as the curve may hold a thinned-out selection. The
    // tip shows the point's own number text, not the plotted double.
    const TrendPoint& point = trend_.points[drawn_[size_t(sample)]];
    QToolTip::showText(global, QStringLiteral("时间：%1\n数值：%2").arg(local_time(point.msecs), point.number),
                       plot_->canvas());
    return true;
}

bool TrendDialog::eventFilter(QObject* watched, QEvent* event)
{
    // The resize is not consumed; it goes on to the base class below.
    if (watched == heading_ && event->type() == QEvent::Resize)
        elide_heading();
    if (watched != plot_->canvas() || trend_.points.empty())
        return QDialog::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::Wheel: {
        auto* wheel = static_cast<QWheelEvent*>(event);
        // One wheel notch is 120 units. A notch forward scales the span by 0.8, two by 0.64, and
        // one back by 1.25. Purely sideways scrolling gives 0 and leaves the view alone.
        const double steps = wheel->angleDelta().y() / 120.0;
        if (steps != 0)
            zoom(plot_->invTransform(QwtPlot::xBottom, int(wheel->position().x())), std::pow(0.8, steps));
        return true;
    }
    case QEvent::MouseButtonDblClick:
        show_all();
        return true;
    case QEvent::ToolTip: {
        auto* help = static_cast<QHelpEvent*>(event);
        // Away from a point, the plot's general help is shown instead.
        if (!show_point_tip(help->pos(), help->globalPos()))
            QToolTip::showText(help->globalPos(), plot_->toolTip(), plot_->canvas());
        return true;
    }
    default:
        return QDialog::eventFilter(watched, event);
    }
}

// Starts from the full text each time, so a widened label regains what was cut. Cutting in the
// middle keeps the start of the target and the end of the line readable.
void TrendDialog::elide_heading()
{
    QString text = QStringLiteral("目标：%1　字段：%2").arg(locator_, field_);
    if (threshold_)
        text += QStringLiteral("　阈值：") + threshold_text_;
    heading_->setText(heading_->fontMetrics().elidedText(text, Qt::ElideMiddle, heading_->contentsRect().width()));
}

void TrendDialog::export_png()
{
    const QString proposed =
        QStringLiteral("趋势图_%1_%2.png")
            .arg(clean_name(field_, 40), QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd_HHmmss")));
    QString path = ask_save_file(this, QStringLiteral("导出趋势图"), QDir(output_).filePath(proposed),
                                 QStringLiteral("PNG 图片 (*.png)"));
    if (path.isEmpty())
        return;
    if (!path.endsWith(QStringLiteral(".png"), Qt::CaseInsensitive))
        path += QStringLiteral(".png");
    // Written whole or not at all: an earlier file of that name survives a failure.
    QSaveFile file(path);
    // Takes the plot widget as it stands, with the current zoom and threshold line.
    const QPixmap image = plot_->grab();
    // The order matters: commit() puts the new file in place only after the image has been written
    // in full, and an earlier failure skips it.
    if (!file.open(QIODevice::WriteOnly) || !image.save(&file, "PNG") || !file.commit()) {
        show_message(this, BoxKind::warning, QStringLiteral("导出失败"),
                     QStringLiteral("无法保存图片：%1（%2）").arg(QDir::toNativeSeparators(path), file.errorString()));
        return;
    }
    status_line()->setText(QStringLiteral("已导出图片：") + QDir::toNativeSeparators(path));
}

} // namespace lumivale
