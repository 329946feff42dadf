#pragma once

#include <csignal>
#include <memory>

namespace lumivale::cli {

// Set to 1 by the stop handlers, read and cleared by StopSignals' helper thread. A handler may
// touch nothing else.
extern volatile std::sig_atomic_t stop_signalled;

// While it lives, the process's stop requests (SIGINT and SIGTERM; on Windows Ctrl+C, Ctrl+Break
// and console close) set stop_signalled instead of ending the process; the destructor puts back
// the handling that was there before. One at a time.
class StopHandlers final
{
public:
    StopHandlers();
    ~StopHandlers();
    StopHandlers(const StopHandlers&) = delete;
    StopHandlers& operator=(const StopHandlers&) = delete;

private:
    struct Previous;
    std::unique_ptr<Previous> previous_;
};

} // namespace lumivale::cli
