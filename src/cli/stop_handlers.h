#pragma once

#include <csignal>
#include <memory>

#include <QtGlobal>

namespace lumivale::cli {

// Set to 1 by the stop handlers, read and cleared by StopSignals' helper thread. A signal handler
// may touch nothing else.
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

#ifdef Q_OS_WIN
// The console control handler's work, as the system calls it on a thread of its own: true for a
// stop request (Ctrl+C, Ctrl+Break, console close). A console close returns only once the
// StopHandlers are gone (the stop is done) or after 4.5 s, since the system ends the process as
// soon as it returns.
bool console_stop_event(unsigned long type);
#endif

} // namespace lumivale::cli
