#include "ui/shell/gui_application.h"

#include <exception>

#include <QEvent>
#include <QStringList>

#include "app/call_stack.h"
#include "app/error.h"
#include "ui/shell/gui_crash_handler.h"

namespace lumivale {

namespace {

// Where the failure was caught; the stack below notify shows which delivery path it took.
QStringList delivery_trace(QObject* receiver, QEvent* event)
{
    QString target = receiver ? QString::fromLatin1(receiver->metaObject()->className()) : QStringLiteral("无");
    if (receiver && !receiver->objectName().isEmpty())
        target += QStringLiteral(" \"") + receiver->objectName() + QLatin1Char('"');
    QStringList trace{QStringLiteral("事件分发：接收者 ") + target + QStringLiteral("，事件类型 ") +
                      QString::number(event ? int(event->type()) : 0)};
    trace += call_stack(1);
    return trace;
}

} // namespace

Application::Application(int& argc, char** argv) : QApplication(argc, argv) {}

bool Application::notify(QObject* receiver, QEvent* event)
{
    if (!hook_installed_)
        return QApplication::notify(receiver, event);
    try {
        return QApplication::notify(receiver, event);
    } catch (const Cancelled&) {
        // A stop that reached the event loop is still only a stop: nothing to report.
    } catch (const Error& failure) {
        exception_hook(exception_kind(failure), failure.message(), delivery_trace(receiver, event));
    } catch (const std::exception& failure) {
        exception_hook(exception_kind(failure), exception_text(failure), delivery_trace(receiver, event));
    } catch (...) {
        const QString kind = current_exception_kind();
        exception_hook(kind, QStringLiteral("未知类型的异常：") + kind, delivery_trace(receiver, event));
    }
    return false;
}

} // namespace lumivale
