#pragma once

#include <optional>
#include <vector>

#include <QString>

#include "engine/history.h"
#include "extract/field_rule.h"
#include "ui/dialogs/worker_dialog.h"

class QLabel;
class QLayout;
class QPushButton;
class QwtPlot;
class QwtPlotCurve;
class QwtPlotMarker;

namespace lumivale {

// At most this many points are drawn at once; the rest are reduced by time buckets.
constexpr size_t TREND_DRAWN_POINTS = 4000;

// The level a rule compares values with, when its condition compares the value itself with a
// number (gt, ge, lt, le) and its operand reads as one; nothing otherwise.
std::optional<double> trend_threshold(const FieldRule& rule);

// The values of one field of one target over time, as a step line of the numbers they read as,
// with the rule's threshold. Reads the history on a HistoryWorker at once and never closes while
// it runs. The wheel zooms the time axis at the pointer, dragging pans it, a double click (or
// "还原视图") shows everything; the value axis follows the points in view.
class TrendDialog final : public HistoryReadDialog
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TrendDialog)

public:
    // `rule` is the task's current rule of that field name, when there is one.
    TrendDialog(const QString& output, const QString& locator, const QString& field,
                const std::optional<FieldRule>& rule, QWidget* parent = nullptr);
    ~TrendDialog() override;

    // What is drawn: indices into the points read, in time order.
    const std::vector<size_t>& drawn() const { return drawn_; }
    const FieldTrend& trend() const { return trend_; }

protected:
    void read_done(const HistoryResult& result) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The target and field heading with the view buttons.
    QLayout* build_tools();
    // The dashed line of the rule's threshold, when it has one.
    void draw_threshold();
    // Shows the whole time range.
    void show_all();
    // Draws the points in the visible time range, reduced, and fits the value axis to them.
    void redraw();
    void zoom(double at, double factor);
    bool show_point_tip(const QPoint& position, const QPoint& global);
    void export_png();
    // The target, field and threshold in one line, cut in the middle to the heading's width.
    void elide_heading();

    const QString output_;
    const QString locator_;
    const QString field_;
    std::optional<double> threshold_;
    QString threshold_text_;
    QLabel* heading_;
    QwtPlot* plot_;
    QwtPlotCurve* curve_;
    QwtPlotMarker* threshold_line_ = nullptr;
    QPushButton* reset_;
    QPushButton* export_;
    FieldTrend trend_;
    std::vector<size_t> drawn_;
    double drawn_from_ = 0;
    double drawn_to_ = 0;
};

} // namespace lumivale
