#pragma once

#include <functional>
#include <memory>
#include <vector>

#include <QMetaType>
#include <QString>
#include <QThread>

#include "app/stop_flag.h"
#include "ui/dialogs/overview_model.h"

namespace lumivale {

// What one background job of the overview produced: a read (a snapshot and its order for the view
// it was made for) or a finished CSV export (its path and the number of targets written).
struct OverviewResult
{
    std::shared_ptr<const OverviewSnapshot> snapshot;
    std::vector<int> order;
    OverviewView view;
    QString export_path;
    long long count = 0;
};

// One background job of the overview window: a read through a read-only connection of its own,
// opened and closed inside run(), or an export. Reports through queued signals: `result`, or
// `failed` with the user's message; a stop reports nothing. Only the stop flag and the immutable
// snapshots are shared with the window's thread.
class OverviewWorker final : public QThread
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(OverviewWorker)

public:
    // The work on the worker's thread: returns the result, or throws Error or Cancelled.
    using Job = std::function<OverviewResult(const StopFlag& stop)>;

    OverviewWorker(Job job, QObject* parent);
    ~OverviewWorker() override;

    // Thread-safe; a running statement is interrupted and the job ends silently.
    void stop();

signals:
    void result(const lumivale::OverviewResult& result);
    void failed(const QString& message);

protected:
    void run() override;

private:
    const Job job_;
    StopFlag stop_event_;
};

} // namespace lumivale

Q_DECLARE_METATYPE(lumivale::OverviewResult)
