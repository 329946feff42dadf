#include "ui/main/card_backdrop.h"

#include <algorithm>

#include <QGraphicsDropShadowEffect>
#include <QGraphicsPathItem>
#include <QGraphicsScene>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>

namespace lumivale {

namespace {

constexpr int CARD_RADIUS = 12;
constexpr int SHADOW_BLUR = 20;
constexpr int SHADOW_OFFSET_Y = 3;
// Cards of a window: a few sizes at once; older sizes are dropped past this.
constexpr size_t CACHED_SHADOWS = 6;

} // namespace

QImage blurred_card_shadow(const QSize& size, int radius, QPoint* origin)
{
    QGraphicsScene scene;
    QPainterPath path;
    path.addRoundedRect(QRectF(QPointF(0, 0), QSizeF(size)), radius, radius);
    auto* item = scene.addPath(path, Qt::NoPen, QBrush(Qt::white));
    auto* shadow = new QGraphicsDropShadowEffect;
    shadow->setBlurRadius(SHADOW_BLUR);
    shadow->setOffset(0, SHADOW_OFFSET_Y);
    shadow->setColor(QColor(34, 62, 100, 25));
    item->setGraphicsEffect(shadow);
    const QRect bounds = shadow->boundingRectFor(QRectF(QPointF(0, 0), QSizeF(size))).toAlignedRect();
    QImage image(bounds.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        scene.render(&painter, QRectF(image.rect()), QRectF(bounds));
    }
    if (origin)
        *origin = bounds.topLeft();
    return image;
}

QImage card_shadow(const QSize& size, int radius, QPoint* origin)
{
    // Blurring a window-wide card costs tens of milliseconds at start-up. Away from the corners a
    // card's shadow does not change along an edge, so the shadow of a small card, with its middle
    // row and column stretched, is the large one.
    // How far in from a corner the corner still shows in the shadow, with a margin.
    const int reach = radius + SHADOW_BLUR + SHADOW_OFFSET_Y + 8;
    const int side = 2 * reach + 1;
    if (size.width() <= side || size.height() <= side)
        return blurred_card_shadow(size, radius, origin);
    QPoint small_origin;
    const QImage small = blurred_card_shadow(QSize(side, side), radius, &small_origin);
    const int grow_x = size.width() - side;
    const int grow_y = size.height() - side;
    const int mid_x = reach - small_origin.x();
    const int mid_y = reach - small_origin.y();
    QImage image(small.width() + grow_x, small.height() + grow_y, QImage::Format_ARGB32_Premultiplied);
    // Each column and row of the small image is copied as it is, its middle ones repeated.
    for (int y = 0; y < image.height(); ++y) {
        const int from_y = y < mid_y ? y : (y <= mid_y + grow_y ? mid_y : y - grow_y);
        const auto* source = reinterpret_cast<const QRgb*>(small.constScanLine(from_y));
        auto* target = reinterpret_cast<QRgb*>(image.scanLine(y));
        std::copy(source, source + mid_x, target);
        std::fill(target + mid_x, target + mid_x + grow_x + 1, source[mid_x]);
        std::copy(source + mid_x + 1, source + small.width(), target + mid_x + grow_x + 1);
    }
    if (origin)
        *origin = small_origin;
    return image;
}

CardBackdrop::CardBackdrop(QWidget* parent) : QWidget(parent) {}

void CardBackdrop::paintEvent(QPaintEvent* event)
{
    QPainter painter(this);
    for (const QObject* child : children()) {
        const auto* card = qobject_cast<const QWidget*>(child);
        if (!card || !card->isVisible() || card->objectName() != QStringLiteral("card"))
            continue;
        auto shadow =
            std::find_if(shadows_.begin(), shadows_.end(), [card](const Shadow& s) { return s.size == card->size(); });
        if (shadow == shadows_.end()) {
            if (shadows_.size() >= CACHED_SHADOWS)
                shadows_.erase(shadows_.begin());
            Shadow made{card->size(), QPoint(), QImage()};
            made.image = card_shadow(card->size(), CARD_RADIUS, &made.origin);
            shadows_.push_back(made);
            shadow = shadows_.end() - 1;
        }
        const QPoint at = card->pos() + shadow->origin;
        if (event->rect().intersects(QRect(at, shadow->image.size())))
            painter.drawImage(at, shadow->image);
    }
}

} // namespace lumivale
