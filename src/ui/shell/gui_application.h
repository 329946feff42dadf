#pragma once

#include <QApplication>

namespace lumivale {

// The Qt application whose event delivery hands failures that escape an event handler to
// exception_hook, once install_exception_hook has been called. The failed event is abandoned
// (notify returns false); the event loop goes on.
class Application final : public QApplication
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(Application)

public:
    Application(int& argc, char** argv);

    void install_exception_hook() { hook_installed_ = true; }
    bool notify(QObject* receiver, QEvent* event) override;

private:
    bool hook_installed_ = false;
};

} // namespace lumivale
