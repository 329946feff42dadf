#pragma once
// Ends the process right after the first top-level window has painted, so that a process timer
// (hyperfine) measures start to first paint. With LUMIVALE_STARTUP_STEPS set it also prints the
// milliseconds since process start at QApplication and at the first paint, to stderr.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QTimer>
#include <QWidget>

namespace first_paint {

inline double process_ms()
{
    // CLOCK_BOOTTIME minus the process's start time would need /proc; the process CPU clock is
    // not wall time. The monotonic time at the static initialiser is close enough to exec.
    static const auto start = std::chrono::steady_clock::now();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

inline void step(const char* what)
{
    if (std::getenv("LUMIVALE_STARTUP_STEPS"))
        std::fprintf(stderr, "%8.2f ms  %s\n", process_ms(), what);
}

class Probe : public QObject
{
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint && !done_) {
            // Any widget of a shown window: the repaint pass that paints it paints the window.
            auto* widget = qobject_cast<QWidget*>(watched);
            if (widget && widget->window()->isVisible()) {
                done_ = true;
                // Runs after the whole repaint pass, when the backing store has been flushed.
                QTimer::singleShot(0, [] {
                    step("first paint");
                    std::fflush(nullptr);
                    std::_Exit(0);
                });
            }
        }
        return false;
    }

private:
    bool done_ = false;
};

inline void install()
{
    step("QApplication");
    QCoreApplication::instance()->installEventFilter(new Probe(QCoreApplication::instance()));
    // A start that never paints fails the measurement instead of hanging it.
    QTimer::singleShot(30000, [] {
        std::fprintf(stderr, "no window painted within 30 s\n");
        std::_Exit(3);
    });
}

// Call first thing in main: the probe installs itself when the application object is made.
inline void arm()
{
    process_ms();
    qAddPreRoutine(install);
}

} // namespace first_paint
