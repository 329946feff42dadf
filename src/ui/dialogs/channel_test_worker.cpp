#include "ui/dialogs/channel_test_worker.h"

#include "app/clock.h"
#include "app/error.h"
#include "notify/channel_sender.h"

namespace lumivale {

ChannelTestWorker::ChannelTestWorker(Channel channel, FetchOptions network, QObject* parent)
    : QThread(parent), channel_(std::move(channel)), network_(std::move(network))
{
}

ChannelTestWorker::~ChannelTestWorker()
{
    stop();
    wait();
}

void ChannelTestWorker::run()
{
    try {
        const Delivery result = deliver_test(channel_, network_, stop_event_, steady_clock());
        emit done(result.ok, result.error);
    } catch (const Cancelled&) {
        // Stopped: nobody waits for the answer.
    } catch (...) {
        emit done(false, current_failure_message());
    }
}

} // namespace lumivale
