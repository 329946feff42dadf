#include <gtest/gtest.h>

#include <QtGlobal>

#ifdef Q_OS_WIN

#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include <windows.h>

#include "cli/stop_handlers.h"

namespace lumivale::cli {
namespace {

// Ctrl+C and Ctrl+Break ask for the stop and return at once; other events are left to the system.
TEST(ConsoleStopEvent, KeysAskForTheStop)
{
    const StopHandlers handlers;
    struct Case
    {
        unsigned long type;
        bool handled;
    };
    for (const Case& c : {Case{CTRL_C_EVENT, true}, Case{CTRL_BREAK_EVENT, true}, Case{CTRL_LOGOFF_EVENT, false},
                          Case{CTRL_SHUTDOWN_EVENT, false}}) {
        SCOPED_TRACE(c.type);
        stop_signalled = 0;
        EXPECT_EQ(console_stop_event(c.type), c.handled);
        EXPECT_EQ(stop_signalled != 0, c.handled);
    }
}

// The system ends the process as soon as the handler of a closing console returns: it is held
// until the run has stopped, that is until the handlers go.
TEST(ConsoleStopEvent, ClosingConsoleIsHeldUntilTheStopIsDone)
{
    auto handlers = std::make_unique<StopHandlers>();
    stop_signalled = 0;
    std::promise<bool> promise;
    std::future<bool> returned = promise.get_future();
    std::thread closing([&promise] { promise.set_value(console_stop_event(CTRL_CLOSE_EVENT)); });
    while (!stop_signalled)
        std::this_thread::yield();
    // Still held while the handlers live (the hold lasts seconds; this only looks briefly).
    EXPECT_EQ(returned.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
    handlers.reset();
    EXPECT_TRUE(returned.get());
    closing.join();
}

} // namespace
} // namespace lumivale::cli

#endif
