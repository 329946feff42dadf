#include "cli/stop_handlers.h"

#include <QtGlobal>

// Windows: a console control handler, which the system runs on a thread of its own.
#ifdef Q_OS_WIN

#include <windows.h>

namespace lumivale::cli {

namespace {

BOOL WINAPI on_console_event(DWORD type)
{
    switch (type) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
        stop_signalled = 1;
        return TRUE;
    default:
        return FALSE;
    }
}

} // namespace

// Nothing to keep: removing the handler restores the previous behaviour.
struct StopHandlers::Previous
{
};

StopHandlers::StopHandlers() : previous_(std::make_unique<Previous>())
{
    SetConsoleCtrlHandler(on_console_event, TRUE);
}

StopHandlers::~StopHandlers()
{
    SetConsoleCtrlHandler(on_console_event, FALSE);
}

} // namespace lumivale::cli

#endif
