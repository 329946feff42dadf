#include "ui/dialogs/notice_popup.h"

#include <algorithm>

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>
#include <QWindow>

#include "app/text.h"
#include "ui/dialogs/form_helpers.h"

namespace lumivale {

QPoint popup_position(const QRect& available, const QSize& size)
{
    return {available.right() - size.width() - 18, available.bottom() - size.height() - 18};
}

NoticePopup::NoticePopup(QWidget* parent) : QDialog(parent, Qt::Tool | Qt::WindowStaysOnTopHint)
{
    setAttribute(Qt::WA_ShowWithoutActivating);
    setWindowTitle(QStringLiteral("网页监测提醒"));
    resize(390, 160);

    auto* layout = new QVBoxLayout(this);
    label_ = new QLabel;
    label_->setWordWrap(true);
    label_->setTextFormat(Qt::PlainText);
    label_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    layout->addWidget(label_, 1);

    auto* row = new QHBoxLayout;
    row->addStretch(1);
    row->addWidget(make_button(
        QStringLiteral("查看通知"),
        [this] {
            hide();
            emit show_notifications_requested();
        },
        QStringLiteral("打开通知列表查看详细变化"), QStringLiteral("secondary"), QStringLiteral("查看触发提醒的价格"),
        QStringLiteral("此提示会在 12 秒后自动收起")));
    row->addWidget(make_button(
        QStringLiteral("关闭提示"), [this] { hide(); }, QStringLiteral("关闭本次提示窗口"), QStringLiteral("secondary"),
        QStringLiteral("点击关闭"), QStringLiteral("不会停止监测")));
    layout->addLayout(row);

    hide_timer_.setSingleShot(true);
    hide_timer_.setInterval(HIDE_AFTER_MS);
    connect(&hide_timer_, &QTimer::timeout, this, &QWidget::hide);
}

void NoticePopup::display(const QString& message)
{
    label_->setText(cut_code_points(message, MAX_MESSAGE));
    // Placed by the size it will show at: a long message may need more than the initial size, and
    // wrapped lines need more height at the width it has.
    const int width = std::max(this->width(), minimumSizeHint().width());
    const int height =
        layout()->hasHeightForWidth() ? layout()->totalHeightForWidth(width) : minimumSizeHint().height();
    resize(size().expandedTo(QSize(width, height)));
    // A window's position is that of its frame: placed by its outer size, title bar included, so the
    // buttons never slip under the task bar. The native window knows its frame once it exists.
    winId();
    const QMargins frame = windowHandle() ? windowHandle()->frameMargins() : QMargins();
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(popup_position(screen->availableGeometry(), size().grownBy(frame)));
    show();
    hide_timer_.start();
}

QString NoticePopup::message() const
{
    return label_->text();
}

} // namespace lumivale
