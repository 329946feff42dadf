#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QFile>
#include <QString>
#include <QStringList>

#include "app/clock.h"
#include "app/json.h"
#include "engine/monitor_worker.h"
#include "engine/ui_bus.h"
#include "extract/task_config.h"
#include "support/task_document.h"

namespace lumivale::test {

// A field rule record with a fixed id, so runs on one directory share baselines.
inline Json field_record(const QString& id, const QString& name, const QString& mode,
                         const QString& expression = QString(), const QString& condition = QStringLiteral("change"),
                         const QString& operand = QString())
{
    return Json::object({{QStringLiteral("name"), name},
                         {QStringLiteral("mode"), mode},
                         {QStringLiteral("expression"), expression},
                         {QStringLiteral("condition"), condition},
                         {QStringLiteral("operand"), operand},
                         {QStringLiteral("id"), id}});
}

// A validated task; `options` override the defaults. Proxies stay off: tests talk to 127.0.0.1 only.
inline Json task_config(const QStringList& inputs, const QString& output, const std::vector<Json>& fields,
                        const Json& options = Json::object(), bool recursive = false, bool preserve = false)
{
    Json merged = Json::object({{QStringLiteral("once"), true},
                                {QStringLiteral("host_gap"), 0},
                                {QStringLiteral("retries"), 0},
                                {QStringLiteral("use_system_proxy"), false}});
    for (const Json::Member& member : options.members())
        merged.insert(member.first, member.second);
    return task_document(inputs, output, fields, merged, recursive, preserve);
}

// Everything a finished run showed: its signals in order, the bus and the worker's counters.
struct WorkerRun
{
    QString reason;
    int changes = 0;
    int errors = 0;
    std::vector<QString> states;
    std::vector<int> countdowns;
    std::vector<std::vector<int>> progress;
    std::vector<QString> ended;
    std::vector<LogItem> logs;
    std::vector<Json> alerts;

    bool logged(const QString& level, const QString& message) const
    {
        for (const LogItem& item : logs) {
            if (log_level_text(item.level) == level && item.message == message)
                return true;
        }
        return false;
    }
    // Like logged, with measured seconds ("0.0 秒") in the message compared as any decimal.
    bool logged_timed(const QString& level, const QString& message) const
    {
        QStringList parts = message.split(QStringLiteral("<S>"));
        for (QString& part : parts)
            part = QRegularExpression::escape(part);
        const QRegularExpression pattern(QLatin1Char('^') + parts.join(QStringLiteral("\\d+\\.\\d+")) +
                                         QLatin1Char('$'));
        for (const LogItem& item : logs) {
            if (log_level_text(item.level) == level && pattern.match(item.message).hasMatch())
                return true;
        }
        return false;
    }
    int count_level(const QString& level) const
    {
        int count = 0;
        for (const LogItem& item : logs)
            count += log_level_text(item.level) == level ? 1 : 0;
        return count;
    }
    int count_state(const QString& state) const
    {
        int count = 0;
        for (const QString& text : states)
            count += text == state ? 1 : 0;
        return count;
    }
};

struct WorkerHooks
{
    const Clock* clock = nullptr;
    // The wall time instead of the clock's own.
    std::function<double()> wall_clock;
    // Called on the worker thread as the signal is emitted.
    std::function<void(MonitorWorker&, const QString&)> on_state;
    std::function<void(MonitorWorker&, int)> on_countdown;
    // The disk the output files go through, when not the real one.
    std::shared_ptr<OutputFiles> output_files;
};

// A clock with the wall time a test gives it.
class GivenWallClock final : public Clock
{
public:
    GivenWallClock(const Clock& clock, std::function<double()> wall) : clock_(clock), wall_(std::move(wall)) {}
    double now() const override { return clock_.now(); }
    double wall() const override { return wall_(); }
    bool wait(double seconds, const StopFlag* stop) const override { return clock_.wait(seconds, stop); }
    bool wait(double seconds, Wakeup& wakeup) const override { return clock_.wait(seconds, wakeup); }

private:
    const Clock& clock_;
    std::function<double()> wall_;
};

// Runs one worker on its own thread to the end and collects what it reported.
inline WorkerRun run_worker(const Json& config, const WorkerHooks& hooks = {})
{
    UiBus bus;
    WorkerRun run;
    std::mutex mutex;
    const GivenWallClock given_wall(hooks.clock ? *hooks.clock : steady_clock(), hooks.wall_clock);
    {
        MonitorWorker worker(config, bus);
        if (hooks.wall_clock)
            worker.set_clock(given_wall);
        else if (hooks.clock)
            worker.set_clock(*hooks.clock);
        if (hooks.output_files)
            worker.set_output_files(hooks.output_files);
        QObject::connect(
            &worker, &MonitorWorker::state, &worker,
            [&](const QString& text) {
                {
                    std::lock_guard<std::mutex> lock(mutex);
                    run.states.push_back(text);
                }
                if (hooks.on_state)
                    hooks.on_state(worker, text);
            },
            Qt::DirectConnection);
        QObject::connect(
            &worker, &MonitorWorker::countdown, &worker,
            [&](int seconds) {
                {
                    std::lock_guard<std::mutex> lock(mutex);
                    run.countdowns.push_back(seconds);
                }
                if (hooks.on_countdown)
                    hooks.on_countdown(worker, seconds);
            },
            Qt::DirectConnection);
        QObject::connect(
            &worker, &MonitorWorker::progress, &worker,
            [&](int done, int total, int round, int changes, int errors) {
                std::lock_guard<std::mutex> lock(mutex);
                run.progress.push_back({done, total, round, changes, errors});
            },
            Qt::DirectConnection);
        QObject::connect(
            &worker, &MonitorWorker::ended, &worker,
            [&](const QString& reason) {
                std::lock_guard<std::mutex> lock(mutex);
                run.ended.push_back(reason);
            },
            Qt::DirectConnection);
        worker.start();
        worker.wait();
        // QThread::wait synchronises inside Qt, where ThreadSanitizer cannot see it; the slots'
        // own lock, taken once more, orders their work before the worker and its slots go.
        {
            std::lock_guard<std::mutex> lock(mutex);
        }
        run.reason = worker.final_reason();
        run.changes = worker.changes();
        run.errors = worker.errors();
    }
    while (auto item = bus.take_log())
        run.logs.push_back(*item);
    while (auto alert = bus.take_alert())
        run.alerts.push_back(*alert);
    return run;
}

inline void write_file(const QString& path, const QByteArray& content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(content);
}

inline QByteArray read_file(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The payloads of a change journal, in file order.
inline std::vector<Json> journal(const QString& path)
{
    std::vector<Json> payloads;
    for (const QByteArray& line : read_file(path).split('\n')) {
        if (!line.isEmpty())
            payloads.push_back(parse_json(QString::fromUtf8(line)));
    }
    return payloads;
}

} // namespace lumivale::test
