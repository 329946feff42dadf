#include "ui/shell/gui_crash_handler.h"

#include <utility>

#include <QApplication>
#include <QMessageBox>
#include <QMetaObject>
#include <QThread>

#include "ui/shell/crash_log.h"

namespace lumivale {

namespace {

CriticalBox& critical_box()
{
    static CriticalBox box;
    return box;
}

void show_failure_box(const QString& message)
{
    show_critical(QApplication::activeWindow(), QStringLiteral("程序异常"),
                  message + QStringLiteral("\n") + QStringLiteral("详细信息已写入本地异常日志。"));
}

} // namespace

CriticalBox set_critical_box(CriticalBox box)
{
    return std::exchange(critical_box(), std::move(box));
}

void show_critical(QWidget* parent, const QString& title, const QString& text)
{
    if (critical_box())
        critical_box()(parent, title, text);
    else
        QMessageBox::critical(parent, title, text);
}

void exception_hook(const QString& kind, const QString& message, const QStringList& trace)
{
    write_crash_log(kind, message, trace);
    QCoreApplication* app = QCoreApplication::instance();
    if (!app)
        return;
    if (QThread::currentThread() == app->thread())
        show_failure_box(message);
    else
        // Widgets belong to the GUI thread.
        QMetaObject::invokeMethod(
            app, [message] { show_failure_box(message); }, Qt::QueuedConnection);
}

} // namespace lumivale
