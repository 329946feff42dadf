#pragma once

#include <functional>
#include <memory>

namespace lumivale::cli {

// While it lives, SIGINT and SIGTERM (Ctrl+C, Ctrl+Break and console close on Windows) call
// `on_stop` on a helper thread instead of ending the process, so a run or export can stop
// gracefully. `on_stop` must be thread-safe and may be called more than once. One at a time.
class StopSignals final
{
public:
    explicit StopSignals(std::function<void()> on_stop);
    ~StopSignals();
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

private:
    struct Watcher;
    std::unique_ptr<Watcher> watcher_;
};

} // namespace lumivale::cli
