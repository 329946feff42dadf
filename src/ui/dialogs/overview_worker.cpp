#include "ui/dialogs/overview_worker.h"

#include "app/error.h"

namespace lumivale {

OverviewWorker::OverviewWorker(Job job, QObject* parent) : QThread(parent), job_(std::move(job))
{
    qRegisterMetaType<OverviewResult>();
}

OverviewWorker::~OverviewWorker()
{
    // A thread object must never be destroyed while its thread runs.
    stop();
    wait();
}

void OverviewWorker::stop()
{
    stop_event_.set();
}

void OverviewWorker::run()
{
    try {
        emit result(job_(stop_event_));
    } catch (const Cancelled&) {
    } catch (...) {
        if (!stop_event_.is_set())
            emit failed(current_failure_message());
    }
}

} // namespace lumivale
