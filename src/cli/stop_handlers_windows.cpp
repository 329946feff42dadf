#include "cli/stop_handlers.h"

#include <QtGlobal>

// Windows: a console control handler, which the system runs on a thread of its own.
#ifdef Q_OS_WIN

#include <windows.h>

namespace lumivale::cli {

namespace {

// Set while no StopHandlers lives, that is once the stop they asked for has been carried out.
HANDLE handlers_gone = nullptr;

// How long a closing console is held for the stop: the system ends the process after 5 seconds.
constexpr DWORD CLOSE_WAIT_MS = 4500;

BOOL WINAPI on_console_event(DWORD type)
{
    return console_stop_event(type) ? TRUE : FALSE;
}

} // namespace

bool console_stop_event(unsigned long type)
{
    switch (type) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
        stop_signalled = 1;
        return true;
    case CTRL_CLOSE_EVENT:
        // The system ends the process as soon as the handler returns: hold it until the run has
        // stopped and saved what it had.
        stop_signalled = 1;
        if (handlers_gone)
            WaitForSingleObject(handlers_gone, CLOSE_WAIT_MS);
        return true;
    default:
        return false;
    }
}

// Nothing to keep: removing the handler restores the previous behaviour.
struct StopHandlers::Previous
{
};

StopHandlers::StopHandlers() : previous_(std::make_unique<Previous>())
{
    // One event for the process, made by the first handlers.
    if (!handlers_gone)
        handlers_gone = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    else
        ResetEvent(handlers_gone);
    SetConsoleCtrlHandler(on_console_event, TRUE);
}

StopHandlers::~StopHandlers()
{
    SetConsoleCtrlHandler(on_console_event, FALSE);
    // A close still being held goes on now.
    if (handlers_gone)
        SetEvent(handlers_gone);
}

} // namespace lumivale::cli

#endif
