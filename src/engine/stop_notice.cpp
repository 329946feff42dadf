#include "engine/stop_notice.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "app/error.h"
#include "app/stop_flag.h"
#include "extract/channel_config.h"
#include "notify/channel_sender.h"
#include "targets/fetch_options.h"

namespace lumivale {

std::vector<Delivery> send_directly(const std::vector<Channel>& channels, const QString& text,
                                    const FetchOptions& network, const Clock& clock, double grace)
{
    const QString late = QStringLiteral("未能在 %1 秒内送达").arg(grace);
    std::vector<Delivery> results(channels.size(), Delivery::failed(late));
    StopFlag cancel;
    std::mutex mutex;
    std::condition_variable changed;
    std::size_t done = 0;
    bool late_now = false;
    std::vector<std::thread> threads;
    threads.reserve(channels.size());
    for (std::size_t i = 0; i < channels.size(); ++i) {
        threads.emplace_back([&, i] {
            Delivery result = Delivery::failed(late);
            try {
                result = deliver_text(channels[i], text, network, cancel, clock);
            } catch (...) {
                // Cancelled at the end of the grace time: it stays "late".
            }
            std::lock_guard<std::mutex> lock(mutex);
            // What ends after the grace time (cancelled, or failing on the cancel) stays "late".
            if (!late_now)
                results[i] = std::move(result);
            ++done;
            changed.notify_all();
        });
    }
    {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait_for(lock, std::chrono::duration<double>(grace), [&] { return done == channels.size(); });
        late_now = true;
    }
    cancel.set();
    for (std::thread& thread : threads)
        thread.join();
    return results;
}

} // namespace lumivale
