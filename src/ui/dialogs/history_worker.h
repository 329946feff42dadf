#pragma once

#include <functional>
#include <vector>

#include <QMetaType>
#include <QString>
#include <QThread>

#include "app/json.h"
#include "app/stop_flag.h"
#include "engine/history.h"

namespace lumivale {

// What one history read produced: a page of payloads (newest first, `more` when older matching
// events exist), a finished export (the path written and the number of events), or the trend of
// one field.
struct HistoryResult
{
    enum class Shape { page, exported, trend };
    Shape shape = Shape::page;
    std::vector<Json> rows;
    bool more = false;
    QString export_path;
    long long count = 0;
    FieldTrend trend;
};

// One background read of an output directory's history, on a read-only connection of its own that
// opens and closes inside run(). Reports through queued signals: `result`, or `failed` with the
// user's message; a stop reports nothing. Only the stop flag is shared with the GUI thread.
class HistoryWorker final : public QThread
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(HistoryWorker)

public:
    // The work of one run on the worker thread: returns the result, or throws Error or Cancelled.
    using Job = std::function<HistoryResult(const StopFlag& stop)>;

    // A page query (`export_path` empty; `before` 0 for the newest page) or an export of every
    // matching event to `export_path` (which ignores `before`); a `target_id` keeps that target's only.
    HistoryWorker(const QString& output, const QString& kind, const QString& search, long long before,
                  const QString& export_path, QObject* parent, const QString& target_id = QString());
    // Any other read over the history, run the same way.
    HistoryWorker(Job job, QObject* parent);
    ~HistoryWorker() override;

    // Thread-safe; the running statement is interrupted and the run ends silently.
    void stop();

signals:
    void result(const lumivale::HistoryResult& result);
    void failed(const QString& message);

protected:
    void run() override;

private:
    const Job job_;
    StopFlag stop_event_;
};

} // namespace lumivale

Q_DECLARE_METATYPE(lumivale::HistoryResult)
