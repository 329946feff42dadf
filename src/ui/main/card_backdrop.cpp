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
// Cards of a window: a few sizes at once; older sizes are dropped past this.
constexpr size_t CACHED_SHADOWS = 6;

} // namespace

QImage card_shadow(const QSize& size, int radius, QPoint* origin)
{
    // Qt's own drop shadow, rendered once into an image instead of on every repaint.
    QGraphicsScene scene;
    QPainterPath path;
    path.addRoundedRect(QRectF(QPointF(0, 0), QSizeF(size)), radius, radius);
    auto* item = scene.addPath(path, Qt::NoPen, QBrush(Qt::white));
    auto* shadow = new QGraphicsDropShadowEffect;
    shadow->setBlurRadius(20);
    shadow->setOffset(0, 3);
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
