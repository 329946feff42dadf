#pragma once

#include <vector>

#include <QDialog>

class QTextEdit;

namespace lumivale {

struct Notice;

// The list of the newest 200 notices since the program started, one line each, whose tool tip
// names the target and its address. Built hidden; closing it only hides it, so its lines survive
// from one run to the next.
class NotificationCenter final : public QDialog
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(NotificationCenter)

public:
    static constexpr int MAX_LINES = 200;

    explicit NotificationCenter(QWidget* parent = nullptr);

    // Appends the line of one notice; the oldest line drops off past MAX_LINES.
    void append_event(const Notice& notice);
    // The same for several, in order, laid out once.
    void append_events(const std::vector<Notice>& notices);

    QTextEdit* view() const { return view_; }

protected:
    // A line's own tool tip (its target's name and address) over the view's.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QTextEdit* view_;
};

} // namespace lumivale
