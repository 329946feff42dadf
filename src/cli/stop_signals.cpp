#include "cli/stop_signals.h"

#include <utility>

#include <QtGlobal>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <cerrno>
#include <csignal>
#include <thread>

#include <sys/socket.h>
#include <unistd.h>
#endif

namespace lumivale::cli {

namespace {

std::function<void()>* active_callback = nullptr;

#ifdef Q_OS_WIN

BOOL WINAPI console_handler(DWORD type)
{
    switch (type) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
        // Windows runs this on a thread of its own; the callback is thread-safe.
        if (active_callback)
            (*active_callback)();
        return TRUE;
    default:
        return FALSE;
    }
}

#else

// The handler may only do async-signal-safe work: it writes one byte; a thread does the rest.
int signal_write_fd = -1;
constexpr char SIGNAL_BYTE = 's';
constexpr char QUIT_BYTE = 'q';

extern "C" void on_signal(int)
{
    const int saved = errno;
    if (signal_write_fd >= 0) {
        const char byte = SIGNAL_BYTE;
        [[maybe_unused]] const ssize_t written = ::write(signal_write_fd, &byte, 1);
    }
    errno = saved;
}

int pair_fds[2] = {-1, -1};
struct sigaction previous_int;
struct sigaction previous_term;
std::thread* reader = nullptr;

#endif

} // namespace

StopSignals::StopSignals(std::function<void()> on_stop)
{
    active_callback = new std::function<void()>(std::move(on_stop));
#ifdef Q_OS_WIN
    SetConsoleCtrlHandler(console_handler, TRUE);
#else
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, pair_fds) != 0)
        return;
    signal_write_fd = pair_fds[0];
    reader = new std::thread([read_fd = pair_fds[1]] {
        for (;;) {
            char byte = 0;
            const ssize_t got = ::read(read_fd, &byte, 1);
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0 || byte == QUIT_BYTE)
                return;
            (*active_callback)();
        }
    });
    struct sigaction action = {};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, &previous_int);
    sigaction(SIGTERM, &action, &previous_term);
#endif
}

StopSignals::~StopSignals()
{
#ifdef Q_OS_WIN
    SetConsoleCtrlHandler(console_handler, FALSE);
#else
    if (reader) {
        sigaction(SIGINT, &previous_int, nullptr);
        sigaction(SIGTERM, &previous_term, nullptr);
        const char byte = QUIT_BYTE;
        [[maybe_unused]] const ssize_t written = ::write(pair_fds[0], &byte, 1);
        reader->join();
        delete reader;
        reader = nullptr;
        signal_write_fd = -1;
        ::close(pair_fds[0]);
        ::close(pair_fds[1]);
        pair_fds[0] = pair_fds[1] = -1;
    }
#endif
    delete active_callback;
    active_callback = nullptr;
}

} // namespace lumivale::cli
