// Monitoring rounds end to end, next to a bare fetch round. A loopback keep-alive server (its own
// process) serves N pages of about 45 KB; a MonitorWorker with 16 fetch threads, no host spacing
// and one CSS field checks them round after round with the countdown skipped:
//   round 1: every value is new (baselines); round 2: nothing changed; round 3: 10 % changed.
// The bare round runs the same fetch threads over the same pages, fetching and extracting only
// (nothing recorded). Printed per stage: checks per second, the ratio to the bare round, CPU time of
// this process per check, connections the server accepted, resident memory; then the peak.
//
//   bench_rounds [--targets N] [--workers W] [--rounds R] [--dir FOLDER] [--no-bare]

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QStorageInfo>
#include <QTemporaryDir>

#include "app/clock.h"
#include "app/json.h"
#include "app/stop_flag.h"
#include "engine/worker_pool.h"
#include "engine/monitor_worker.h"
#include "engine/ui_bus.h"
#include "extract/compiled_rule.h"
#include "extract/task_config.h"
#include "targets/discovery.h"
#include "targets/fetch.h"
#include "targets/host_limiter.h"

#ifndef _WIN32
#include "page_server.h"
#include <sys/resource.h>

namespace {

using lumivale::Json;
using lumivale::bench::PageServer;

struct Settings
{
    int targets = 2000;
    int workers = 16;
    int rounds = 3;
    bool bare = true;
    QString dir;
};

double cpu_seconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double now_seconds()
{
    return lumivale::steady_clock().now();
}

// VmRSS or VmHWM of this process in MiB.
double memory_mib(const char* key)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(key))
            return line.mid(int(qstrlen(key))).trimmed().split(' ').value(0).toDouble() / 1024.0;
    }
    return -1;
}

struct Stage
{
    std::string name;
    int checks = 0;
    double seconds = 0;
    double cpu = 0;
    long long connections = 0;
    double rss = 0;
};

// Monotonic time whose waits return at once and move the time on by what they waited, so rounds
// follow each other without the interval.
class NoWaitClock final : public lumivale::Clock
{
public:
    double now() const override { return lumivale::steady_clock().now() + skipped_.load(); }
    bool wait(double seconds, const lumivale::StopFlag* stop) const override
    {
        if (seconds > 0)
            skipped_.store(skipped_.load() + seconds);
        return stop && stop->is_set();
    }

private:
    mutable std::atomic<double> skipped_{0};
};

Json task_config(const QString& list, const QString& output, int workers)
{
    return lumivale::validate_config(Json::object(
        {{QStringLiteral("version"), 1},
         {QStringLiteral("inputs"), Json::array({list})},
         {QStringLiteral("output"), output},
         {QStringLiteral("options"), Json::object({{QStringLiteral("interval"), 5},
                                                   {QStringLiteral("workers"), workers},
                                                   {QStringLiteral("host_gap"), 0},
                                                   {QStringLiteral("retries"), 0},
                                                   {QStringLiteral("use_system_proxy"), false}})},
         {QStringLiteral("fields"), Json::array({Json::object({{QStringLiteral("name"), QStringLiteral("价格")},
                                                               {QStringLiteral("mode"), QStringLiteral("css")},
                                                               {QStringLiteral("expression"), QStringLiteral("#price")},
                                                               {QStringLiteral("id"), QStringLiteral("price")}})})}}));
}

// Fetch and extract every page on `workers` threads, as the worker's pool does, recording nothing.
Stage bare_round(const Settings& settings, const PageServer& server, const Json& config)
{
    const Json options = config[QStringLiteral("options")];
    std::vector<lumivale::CompiledRule> fields;
    for (const Json& record : config[QStringLiteral("fields")].items())
        fields.push_back(lumivale::compile_rule(lumivale::FieldRule::from_record(record)));
    lumivale::StopFlag stop;
    lumivale::HostLimiter limiter(0);
    lumivale::WorkerPool pool(settings.workers);
    Stage stage{"bare fetch round", settings.targets};
    const long long connections = server.connections();
    const double cpu = cpu_seconds();
    const double start = now_seconds();
    int next = 0;
    int failures = 0;
    std::unordered_map<lumivale::WorkerPool::Ticket, std::shared_ptr<Json>> in_flight;
    const std::size_t capacity = std::size_t(2 * settings.workers);
    while (next < settings.targets || !in_flight.empty()) {
        while (next < settings.targets && in_flight.size() < capacity) {
            const Json target =
                lumivale::target_record(QStringLiteral("http://127.0.0.1:%1/item/%2").arg(server.port()).arg(next));
            auto slot = std::make_shared<Json>();
            in_flight.emplace(pool.submit([slot, target, &fields, &options, &stop, &limiter] {
                *slot = lumivale::fetch_fields(target, fields, options, stop, &limiter);
            }),
                              slot);
            ++next;
        }
        for (const auto ticket : pool.wait_finished(0.15)) {
            const auto found = in_flight.find(ticket);
            if (!(*found->second)[QStringLiteral("values")].is_object())
                ++failures;
            in_flight.erase(found);
        }
    }
    stage.seconds = now_seconds() - start;
    stage.cpu = cpu_seconds() - cpu;
    stage.connections = server.connections() - connections;
    if (failures > 0)
        std::fprintf(stderr, "bare round: %d failures\n", failures);
    pool.shutdown();
    stage.rss = memory_mib("VmRSS:");
    return stage;
}

std::vector<Stage> worker_rounds(const Settings& settings, PageServer& server, const Json& config, double* scan)
{
    static const char* const NAMES[] = {"first round (all baselines)", "steady round (no change)",
                                        "round with 10% changed"};
    lumivale::UiBus bus;
    NoWaitClock clock;
    lumivale::MonitorWorker worker(config, bus);
    worker.set_clock(clock);
    std::vector<Stage> stages;
    double round_start = 0;
    double cpu_start = 0;
    double scan_start = 0;
    long long connections_start = 0;
    QObject::connect(
        &worker, &lumivale::MonitorWorker::state, &worker,
        [&](const QString& state) {
            if (state == QStringLiteral("扫描中")) {
                scan_start = now_seconds();
            } else if (state == QStringLiteral("监测中")) {
                *scan += now_seconds() - scan_start;
                round_start = now_seconds();
                cpu_start = cpu_seconds();
                connections_start = server.connections();
            } else if (state == QStringLiteral("等待下轮")) {
                Stage stage;
                stage.name = NAMES[std::min<std::size_t>(stages.size(), 2)];
                stage.checks = settings.targets;
                stage.seconds = now_seconds() - round_start;
                stage.cpu = cpu_seconds() - cpu_start;
                stage.connections = server.connections() - connections_start;
                stage.rss = memory_mib("VmRSS:");
                stages.push_back(stage);
                if (int(stages.size()) >= settings.rounds) {
                    worker.stop();
                } else if (stages.size() == 2) {
                    // Every tenth page shows a new price in the next round.
                    for (int i = 0; i < settings.targets; i += 10)
                        server.change(i);
                }
            }
        },
        Qt::DirectConnection);
    // Drained as the window would, so the bus stays at its bound.
    std::atomic<bool> draining{true};
    std::thread drain([&] {
        while (draining) {
            while (bus.take_log() || bus.take_alert()) {
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(150));
        }
    });
    worker.start();
    worker.wait();
    draining = false;
    drain.join();
    if (worker.final_reason() != QStringLiteral("已停止") || int(stages.size()) != settings.rounds) {
        std::fprintf(stderr, "run ended with %s after %zu rounds\n", worker.final_reason().toUtf8().constData(),
                     stages.size());
        std::exit(1);
    }
    return stages;
}

void print_stage(const Stage& stage, const Stage* bare, const char* goal)
{
    const double rate = stage.checks / stage.seconds;
    char ratio[32] = "";
    if (bare)
        std::snprintf(ratio, sizeof ratio, "%5.0f %%", 100.0 * rate / (bare->checks / bare->seconds));
    std::printf("%-30s %9.0f %8s %-8s %9.3f %9.1f %8lld %8.1f\n", stage.name.c_str(), rate, ratio, goal,
                1000.0 * stage.cpu / stage.checks, stage.seconds, stage.connections, stage.rss);
}

Settings parse(int argc, char** argv)
{
    Settings settings;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const auto value = [&]() -> const char* {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "%s needs a value\n", arg.c_str());
                std::exit(2);
            }
            return argv[++i];
        };
        if (arg == "--targets")
            settings.targets = std::atoi(value());
        else if (arg == "--workers")
            settings.workers = std::atoi(value());
        else if (arg == "--rounds")
            settings.rounds = std::max(1, std::min(3, std::atoi(value())));
        else if (arg == "--dir")
            settings.dir = QString::fromLocal8Bit(value());
        else if (arg == "--no-bare")
            settings.bare = false;
        else {
            std::fprintf(stderr, "usage: %s [--targets N] [--workers W] [--rounds 1-3] [--dir FOLDER] [--no-bare]\n",
                         argv[0]);
            std::exit(2);
        }
    }
    return settings;
}

} // namespace

int main(int argc, char** argv)
{
    const Settings settings = parse(argc, argv);
    // Forked before any thread of ours exists.
    PageServer server(settings.targets);

    std::unique_ptr<QTemporaryDir> temporary;
    QString root = settings.dir;
    if (root.isEmpty()) {
        temporary = std::make_unique<QTemporaryDir>();
        root = temporary->path();
    } else {
        temporary = std::make_unique<QTemporaryDir>(QDir(root).filePath(QStringLiteral("bench-XXXXXX")));
        root = temporary->path();
    }
    const QString list = QDir(root).filePath(QStringLiteral("list.txt"));
    {
        QFile file(list);
        if (!file.open(QIODevice::WriteOnly)) {
            std::fprintf(stderr, "cannot write %s\n", list.toLocal8Bit().constData());
            return 1;
        }
        QByteArray text;
        for (int i = 0; i < settings.targets; ++i)
            text += "http://127.0.0.1:" + QByteArray::number(server.port()) + "/item/" + QByteArray::number(i) + "\n";
        file.write(text);
    }
    const Json config = task_config(list, QDir(root).filePath(QStringLiteral("out")), settings.workers);

    const QStorageInfo storage(root);
    std::printf("%d targets, %d fetch threads, pages of about 45 KB, one CSS field; output on %s (%s)\n",
                settings.targets, settings.workers, storage.device().constData(), storage.fileSystemType().constData());
    std::printf("%-30s %9s %8s %-8s %9s %9s %8s %8s\n", "stage", "checks/s", "of bare", "goal", "cpu ms/ck", "seconds",
                "conns", "rss MiB");

    Stage bare;
    Stage again;
    if (settings.bare)
        bare = bare_round(settings, server, config);
    double scan = 0;
    const std::vector<Stage> rounds = worker_rounds(settings, server, config, &scan);
    if (settings.bare) {
        // A second bare round after the worker: the machine's load may have moved meanwhile, so
        // the ratios compare with the mean rate of the two.
        again = bare_round(settings, server, config);
        again.name = "bare fetch round (after)";
        print_stage(bare, nullptr, "");
        print_stage(again, nullptr, "");
    }
    Stage mean = bare;
    mean.seconds = 2.0 / (1.0 / bare.seconds + 1.0 / again.seconds);
    static const char* const GOALS[] = {">=30%", ">=50%", ">=40%"};
    for (std::size_t i = 0; i < rounds.size(); ++i)
        print_stage(rounds[i], settings.bare ? &mean : nullptr, GOALS[i]);
    std::printf("scans: %.1f s in all; peak memory (VmHWM) %.1f MiB (goal < 40); goal cpu per steady check <= 0.5 ms;"
                " connections per round <= %d\n",
                scan, memory_mib("VmHWM:"), settings.workers);
    return 0;
}

#else
int main()
{
    return 0;
}
#endif
