#pragma once

#include <QStyle>

class QHBoxLayout;
class QLabel;
class QString;
class QVBoxLayout;
class QWidget;

namespace lumivale {

struct WindowMetrics;

// One of the main window's white cards: the frame, its vertical layout and its heading row.
struct Card
{
    QWidget* widget;
    QVBoxLayout* layout;
    QHBoxLayout* heading;
};

// Makes `widget` a card (object name "card", drawn by the style sheet; its shadow comes from the
// window's CardBackdrop) with the card margins and spacing of `metrics` and a heading row of the
// style's `icon` and the bold `title`. Whatever is added to the heading afterwards sits at its
// right end. The card's widgets take their font and style from `widget`.
Card make_card(QWidget* widget, const QString& title, QStyle::StandardPixmap icon, const WindowMetrics& metrics);

// A secondary label (object name "muted").
QLabel* muted_label(const QString& text);

} // namespace lumivale
