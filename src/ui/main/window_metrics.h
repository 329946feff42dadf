#pragma once

#include <QSize>

namespace lumivale {

// Everything about the main window that depends on the primary screen's available area.
struct WindowMetrics
{
    bool compact = false; // available height below 800
    bool tight = false;   // available height below 620; a tight window is compact too
    int root_margin = 16;
    int root_spacing = 14;
    int card_side = 12;
    int card_top = 12;
    int card_bottom = 10;
    int card_spacing = 9;
    int row_height = 32;     // field table rows
    int table_minimum = 104; // field table height
    int log_minimum = 100;   // live log height
    QSize minimum_size;
    QSize initial_size;
};

// The metrics for an available area (the screen less task bars).
WindowMetrics window_metrics(const QSize& available);

} // namespace lumivale
