// Monitoring rounds end to end: a MonitorWorker over a list of loopback pages (16 workers, no host
// spacing, one CSS field), with the countdown between rounds skipped. Reports checks per second of
// the first round (baselines for every target) and the second (no change), CPU time per check and
// resident memory. The large list shows that memory stays flat: the store is the round's queue.

#include <benchmark/benchmark.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include <QByteArray>
#include <QFile>
#include <QTemporaryDir>

#include "app/clock.h"
#include "app/json.h"
#include "app/stop_flag.h"
#include "engine/monitor_worker.h"
#include "engine/ui_bus.h"
#include "extract/task_config.h"

#ifndef _WIN32
#include "loopback_page_server.h"
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

namespace {

using lumivale::bench::PageServer;
using lumivale::bench::process_cpu_seconds;

using lumivale::Json;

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

// Monotonic time whose waits return at once, so rounds follow each other without the interval.
class NoWaitClock final : public lumivale::Clock
{
public:
    double now() const override { return lumivale::steady_clock().now(); }
    bool wait(double, const lumivale::StopFlag* stop) const override { return stop && stop->is_set(); }
};

struct RoundFigures
{
    double seconds = 0;
    double cpu = 0;
    double rss_end = 0;
};

// Two rounds over `targets` pages; the worker is stopped when it starts waiting after round 2.
std::vector<RoundFigures> run_rounds(int targets, double* scan_seconds)
{
    const QByteArray body = "<!doctype html><html><head><meta charset=\"utf-8\"><title>商品</title></head>"
                            "<body><div class=\"item\"><span class=\"name\">示例商品</span>"
                            "<span class=\"price\">99.50</span></div></body></html>";
    PageServer server(8, body);
    QTemporaryDir dir;
    {
        QFile list(dir.filePath(QStringLiteral("list.txt")));
        list.open(QIODevice::WriteOnly);
        for (int i = 0; i < targets; ++i)
            list.write("http://127.0.0.1:" + QByteArray::number(server.port()) + "/item/" + QByteArray::number(i) +
                       "\n");
    }
    const Json config = lumivale::validate_config(Json::object(
        {{QStringLiteral("version"), 1},
         {QStringLiteral("inputs"), Json::array({dir.filePath(QStringLiteral("list.txt"))})},
         {QStringLiteral("output"), dir.filePath(QStringLiteral("out"))},
         {QStringLiteral("options"), Json::object({{QStringLiteral("interval"), 5},
                                                   {QStringLiteral("workers"), 16},
                                                   {QStringLiteral("host_gap"), 0},
                                                   {QStringLiteral("retries"), 0},
                                                   {QStringLiteral("use_system_proxy"), false}})},
         {QStringLiteral("fields"), Json::array({Json::object({{QStringLiteral("name"), QStringLiteral("价格")},
                                                               {QStringLiteral("mode"), QStringLiteral("css")},
                                                               {QStringLiteral("expression"), QStringLiteral(".price")},
                                                               {QStringLiteral("id"), QStringLiteral("price")}})})}}));

    lumivale::UiBus bus;
    NoWaitClock clock;
    lumivale::MonitorWorker worker(config, bus);
    worker.set_clock(clock);
    std::vector<RoundFigures> rounds;
    double round_start = 0;
    double cpu_start = 0;
    double scan_start = 0;
    const auto now = [] { return lumivale::steady_clock().now(); };
    QObject::connect(
        &worker, &lumivale::MonitorWorker::state, &worker,
        [&](const QString& state) {
            if (state == QStringLiteral("扫描中")) {
                scan_start = now();
            } else if (state == QStringLiteral("监测中")) {
                if (rounds.empty())
                    *scan_seconds = now() - scan_start;
                round_start = now();
                cpu_start = process_cpu_seconds() - server.cpu_seconds();
            } else if (state == QStringLiteral("等待下轮")) {
                rounds.push_back({now() - round_start, process_cpu_seconds() - server.cpu_seconds() - cpu_start,
                                  memory_mib("VmRSS:")});
                if (rounds.size() == 2)
                    worker.stop();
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
    if (worker.final_reason() != QStringLiteral("已停止") || rounds.size() != 2) {
        std::fprintf(stderr, "run ended with %s after %zu rounds\n", worker.final_reason().toUtf8().constData(),
                     rounds.size());
        std::exit(1);
    }
    return rounds;
}

void report(benchmark::State& state, int targets)
{
    double scan = 0;
    const std::vector<RoundFigures> rounds = run_rounds(targets, &scan);
    state.SetIterationTime(rounds[0].seconds + rounds[1].seconds);
    state.counters["scan_s"] = scan;
    state.counters["round1_checks/s"] = targets / rounds[0].seconds;
    state.counters["round2_checks/s"] = targets / rounds[1].seconds;
    state.counters["cpu_ms/check"] = 1000.0 * (rounds[0].cpu + rounds[1].cpu) / (2.0 * targets);
    state.counters["rss_round1_MiB"] = rounds[0].rss_end;
    state.counters["rss_round2_MiB"] = rounds[1].rss_end;
    state.counters["peak_MiB"] = memory_mib("VmHWM:");
}

void BM_Rounds2000(benchmark::State& state)
{
    for (auto _ : state)
        report(state, 2000);
}

void BM_Rounds100000(benchmark::State& state)
{
    for (auto _ : state)
        report(state, 100000);
}

} // namespace

BENCHMARK(BM_Rounds2000)->Unit(benchmark::kSecond)->Iterations(1)->UseManualTime();
BENCHMARK(BM_Rounds100000)->Unit(benchmark::kSecond)->Iterations(1)->UseManualTime();

#endif

BENCHMARK_MAIN();
