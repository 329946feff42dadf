#include "cli/stop_signals.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>

#include "cli/stop_handlers.h"

namespace lumivale::cli {

volatile std::sig_atomic_t stop_signalled = 0;

namespace {

// How often the helper thread looks at the flag: a stop is honoured within this.
constexpr std::chrono::milliseconds POLL{50};

} // namespace

// The helper thread that turns the handlers' flag into calls of `on_stop`.
struct StopSignals::Watcher
{
    std::function<void()> on_stop;
    std::mutex mutex;
    std::condition_variable quit_changed;
    bool quit = false;
    std::unique_ptr<StopHandlers> handlers;
    std::thread thread;

    explicit Watcher(std::function<void()> callback) : on_stop(std::move(callback))
    {
        stop_signalled = 0;
        handlers = std::make_unique<StopHandlers>();
        thread = std::thread([this] { watch(); });
    }

    ~Watcher()
    {
        handlers.reset();
        {
            std::lock_guard<std::mutex> lock(mutex);
            quit = true;
        }
        quit_changed.notify_all();
        thread.join();
    }

    void watch()
    {
        std::unique_lock<std::mutex> lock(mutex);
        while (!quit_changed.wait_for(lock, POLL, [this] { return quit; })) {
            if (stop_signalled) {
                stop_signalled = 0;
                lock.unlock();
                on_stop();
                lock.lock();
            }
        }
    }
};

StopSignals::StopSignals(std::function<void()> on_stop) : watcher_(std::make_unique<Watcher>(std::move(on_stop))) {}

StopSignals::~StopSignals() = default;

} // namespace lumivale::cli
