#pragma once

#include <vector>

#include <QImage>
#include <QWidget>

namespace lumivale {

// The soft shadow of a white card of `size` with `radius` corners (blur 20, offset (0, 3), colour
// RGBA (34, 62, 100, 25)), with the card itself in white. `origin` receives where the image's
// top-left corner lies relative to the card's.
QImage card_shadow(const QSize& size, int radius, QPoint* origin);
// The same shadow blurred at the card's full size: what card_shadow stands for, at many times the cost.
QImage blurred_card_shadow(const QSize& size, int radius, QPoint* origin);

// The main window's central widget: paints the shadow of each child card (object name "card")
// behind it. Painting them here rather than through a graphics effect on each card keeps a child's
// repaint from drawing the shadow a second time over itself, and spares re-rendering a whole card
// off screen whenever one of its controls changes.
class CardBackdrop final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(CardBackdrop)

public:
    explicit CardBackdrop(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    struct Shadow
    {
        QSize size;
        QPoint origin;
        QImage image;
    };
    // The cached shadows of the sizes seen last, one per card at most.
    std::vector<Shadow> shadows_;
};

} // namespace lumivale
