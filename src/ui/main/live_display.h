#pragma once

#include <vector>

#include <QString>
#include <QWidget>

#include "app/log_level.h"

class QLabel;
class QProgressBar;
class QTextEdit;

namespace lumivale {

struct LogItem;
struct WindowMetrics;

// The "进度及日志" card: the status badge, the progress bar with the round's figures, the live log
// (the newest 200 lines in the colours of their levels) and the viewers' buttons. It shows what it
// is told: the window wires the run control's reports and the task files' lines to it.
// "清空显示" clears the log view itself; the other buttons are reported as signals.
class LiveDisplay final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(LiveDisplay)

public:
    static constexpr int MAX_LINES = 200;

    explicit LiveDisplay(const WindowMetrics& metrics, QWidget* parent = nullptr);

    void show_status(const QString& text);
    // The bar and the figures of a round; a total of 0 means the sources are still being scanned.
    void show_progress(int done, int total, int round_no, int changes, int errors);
    // The display of a run being set up: 0 %, "准备中", "正在建立任务…".
    void show_starting();

    // Appends lines oldest first, one paragraph each. A reader of older lines keeps his place; a
    // view at the bottom (or within 4 px of it) follows the new lines.
    void append_logs(const std::vector<LogItem>& items);
    // One line of the window's own, stamped with the time now.
    void append_log(LogLevel level, const QString& message);

signals:
    void history_requested();
    void overview_requested();
    void notifications_requested();
    void open_output_requested();

private:
    QLabel* statistics_;
    QLabel* status_;
    QProgressBar* progress_;
    QTextEdit* log_;
};

// A whole number with a comma between groups of three digits: 1234567 → "1,234,567".
QString grouped_number(long long value);

} // namespace lumivale
