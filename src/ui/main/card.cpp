#include "ui/main/card.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>
#include <QWidget>

#include "ui/main/window_metrics.h"

namespace lumivale {

Card make_card(QWidget* widget, const QString& title, QStyle::StandardPixmap icon, const WindowMetrics& metrics)
{
    widget->setObjectName(QStringLiteral("card"));
    widget->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // Style sheets draw an object-named plain widget's background only with this attribute.
    widget->setAttribute(Qt::WA_StyledBackground);

    auto* layout = new QVBoxLayout(widget);
    layout->setContentsMargins(metrics.card_side, metrics.card_top, metrics.card_side, metrics.card_bottom);
    layout->setSpacing(metrics.card_spacing);

    auto* heading = new QHBoxLayout;
    auto* icon_label = new QLabel;
    icon_label->setPixmap(widget->style()->standardIcon(icon).pixmap(20, 20));
    heading->addWidget(icon_label);
    auto* title_label = new QLabel(title);
    title_label->setObjectName(QStringLiteral("cardTitle"));
    QFont title_font = widget->font();
    if (title_font.pointSizeF() > 0)
        title_font.setPointSizeF(title_font.pointSizeF() + 1);
    title_font.setBold(true);
    title_label->setFont(title_font);
    heading->addWidget(title_label);
    heading->addStretch(1);
    layout->addLayout(heading);
    return {widget, layout, heading};
}

QLabel* muted_label(const QString& text)
{
    auto* label = new QLabel(text);
    label->setObjectName(QStringLiteral("muted"));
    return label;
}

} // namespace lumivale
