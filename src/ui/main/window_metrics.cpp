#include "ui/main/window_metrics.h"

#include <algorithm>

namespace lumivale {

WindowMetrics window_metrics(const QSize& available)
{
    WindowMetrics m;
    m.tight = available.height() < 620;
    m.compact = m.tight || available.height() < 800;
    int minimum_cap = 540;
    int initial_cap = 780;
    if (m.tight) {
        m.root_margin = 7;
        m.root_spacing = 7;
        m.card_side = 10;
        m.card_top = 6;
        m.card_bottom = 6;
        m.card_spacing = 4;
        m.row_height = 24;
        m.table_minimum = 54;
        m.log_minimum = 35;
        minimum_cap = 440;
        initial_cap = 660;
    } else if (m.compact) {
        m.root_margin = 10;
        m.root_spacing = 10;
        m.card_top = 8;
        m.card_spacing = 6;
        m.row_height = 28;
        m.table_minimum = 72;
        m.log_minimum = 55;
        initial_cap = 660;
    }
    const int w = available.width();
    const int h = available.height();
    m.minimum_size = QSize(std::min(840, w - 20), std::min(minimum_cap, h - 50));
    m.initial_size = QSize(std::min(1120, w - 32), std::min(initial_cap, h - 48));
    return m;
}

} // namespace lumivale
