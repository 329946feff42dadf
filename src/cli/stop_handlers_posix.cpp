#include "cli/stop_handlers.h"

#include <QtGlobal>

// Every system but Windows: signal handlers.
#ifndef Q_OS_WIN

namespace lumivale::cli {

namespace {

extern "C" void on_stop_signal(int)
{
    stop_signalled = 1;
}

} // namespace

struct StopHandlers::Previous
{
    struct sigaction interrupt = {};
    struct sigaction terminate = {};
};

StopHandlers::StopHandlers() : previous_(std::make_unique<Previous>())
{
    struct sigaction action = {};
    action.sa_handler = on_stop_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, &previous_->interrupt);
    sigaction(SIGTERM, &action, &previous_->terminate);
}

StopHandlers::~StopHandlers()
{
    sigaction(SIGINT, &previous_->interrupt, nullptr);
    sigaction(SIGTERM, &previous_->terminate, nullptr);
}

} // namespace lumivale::cli

#endif
