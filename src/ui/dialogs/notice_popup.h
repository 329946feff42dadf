#pragma once

#include <QDialog>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QTimer>

class QLabel;

namespace lumivale {

// The in-program notice: a small tool window kept on top in the lower right corner of the
// working area, shown without taking the focus, hidden again after 12 s. Built hidden.
class NoticePopup final : public QDialog
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(NoticePopup)

public:
    static constexpr int HIDE_AFTER_MS = 12000;
    static constexpr int MAX_MESSAGE = 500;

    explicit NoticePopup(QWidget* parent = nullptr);

    // Shows the first 500 characters of `message` as plain text, places the popup and (re)starts
    // the 12 seconds.
    void display(const QString& message);

    QString message() const;
    const QTimer& hide_timer() const { return hide_timer_; }

signals:
    // "查看通知" was pressed; the popup has hidden itself.
    void show_notifications_requested();

private:
    QLabel* label_;
    QTimer hide_timer_;
};

// Top-left corner for a window of `size` 18 px in from the lower right corner of `available`.
QPoint popup_position(const QRect& available, const QSize& size);

} // namespace lumivale
