#include "ui/main/window_metrics.h"

#include <algorithm>

namespace lumivale {

namespace {

// One row per screen class: regular, compact, tight.
struct ClassMetrics
{
    int root_margin, root_spacing, card_side, card_top, card_bottom, card_spacing;
    int row_height, table_minimum, log_minimum, minimum_cap, initial_cap;
};
constexpr ClassMetrics CLASSES[] = {
    {16, 14, 12, 12, 10, 9, 32, 104, 100, 540, 780},
    {10, 10, 12, 8, 10, 6, 28, 72, 55, 540, 660},
    {7, 7, 10, 6, 6, 4, 24, 54, 35, 440, 660},
};

} // namespace

WindowMetrics window_metrics(const QSize& available)
{
    WindowMetrics m;
    m.tight = available.height() < 620;
    m.compact = m.tight || available.height() < 800;
    const ClassMetrics& c = CLASSES[m.tight ? 2 : m.compact ? 1 : 0];
    m.root_margin = c.root_margin;
    m.root_spacing = c.root_spacing;
    m.card_side = c.card_side;
    m.card_top = c.card_top;
    m.card_bottom = c.card_bottom;
    m.card_spacing = c.card_spacing;
    m.row_height = c.row_height;
    m.table_minimum = c.table_minimum;
    m.log_minimum = c.log_minimum;
    m.minimum_size = QSize(std::min(840, available.width() - 20), std::min(c.minimum_cap, available.height() - 50));
    m.initial_size = QSize(std::min(1120, available.width() - 32), std::min(c.initial_cap, available.height() - 48));
    return m;
}

} // namespace lumivale
