#include "ui/dialogs/history_worker.h"

#include <exception>

#include "app/error.h"
#include "engine/history.h"

namespace lumivale {

namespace {

HistoryWorker::Job page_or_export(const QString& output, const QString& kind, const QString& search, long long before,
                                  const QString& export_path, const QString& target_id)
{
    HistoryFilter filter;
    filter.kind = kind;
    filter.search = search;
    filter.before = before;
    filter.target_id = target_id;
    return [output, filter, export_path](const StopFlag& stop) {
        HistoryResult result;
        if (export_path.isEmpty()) {
            HistoryPage page = read_history_page(output, filter, stop);
            result.rows = std::move(page.rows);
            result.more = page.more;
        } else {
            result.shape = HistoryResult::Shape::exported;
            result.count = export_history_csv(output, filter, export_path, stop);
            result.export_path = export_path;
        }
        return result;
    };
}

} // namespace

HistoryWorker::HistoryWorker(const QString& output, const QString& kind, const QString& search, long long before,
                             const QString& export_path, QObject* parent, const QString& target_id)
    : HistoryWorker(page_or_export(output, kind, search, before, export_path, target_id), parent)
{
}

HistoryWorker::HistoryWorker(Job job, QObject* parent) : QThread(parent), job_(std::move(job))
{
    qRegisterMetaType<HistoryResult>();
}

HistoryWorker::~HistoryWorker()
{
    // A thread object must never be destroyed while its thread runs.
    stop();
    wait();
}

void HistoryWorker::stop()
{
    stop_event_.set();
}

void HistoryWorker::run()
{
    try {
        // A run that got through reports even when a stop came late: its export is on disk.
        emit result(job_(stop_event_));
    } catch (const Cancelled&) {
    } catch (...) {
        if (!stop_event_.is_set())
            emit failed(current_failure_message());
    }
}

} // namespace lumivale
