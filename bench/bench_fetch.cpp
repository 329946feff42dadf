// A round of fetches against a loopback keep-alive server (its own process): 2000 pages of about
// 45 KB, 16 workers, no host spacing. Reports fetches per second, the CPU time of this process per
// fetch and the connections the server accepted. For comparison, the same URLs fetched by
// `curl --parallel --parallel-max 16` when curl is installed.

#include <benchmark/benchmark.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "app/json.h"
#include "app/stop_flag.h"
#include "extract/compiled_rule.h"
#include "extract/task_config.h"
#include "targets/discovery.h"
#include "targets/fetch.h"
#include "targets/fetch_options.h"
#include "targets/host_limiter.h"

#ifndef _WIN32
#include "page_server.h"
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

namespace {

using lumivale::bench::PageServer;

// Forked in main before Google Benchmark or any fetch starts a thread.
std::unique_ptr<PageServer> server;

double process_cpu_seconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

constexpr int FETCHES = 2000;
constexpr int WORKERS = 16;

double children_cpu_seconds()
{
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

std::vector<lumivale::Json> page_targets(int port)
{
    std::vector<lumivale::Json> targets;
    for (int i = 0; i < FETCHES; ++i)
        targets.push_back(lumivale::target_record(QStringLiteral("http://127.0.0.1:%1/item/%2").arg(port).arg(i)));
    return targets;
}

void report(benchmark::State& state, double seconds, double cpu, int failures, long long connections)
{
    state.counters["connections"] = double(connections);
    state.counters["fetches/s"] = FETCHES / seconds;
    state.counters["cpu_ms/fetch"] = 1000.0 * cpu / FETCHES;
    state.counters["cpu_cores"] = cpu / seconds;
    state.counters["failures"] = failures;
}

// `extract_title`: fetch_fields with one title field (a monitoring round), else fetch_document only.
void round_of_fetches(benchmark::State& state, bool extract_title)
{
    lumivale::Json record = lumivale::DEFAULT_OPTIONS();
    record.insert(QStringLiteral("use_system_proxy"), false);
    const lumivale::FetchOptions options = lumivale::read_fetch_options(record);
    const std::vector<lumivale::CompiledRule> fields = {lumivale::compile_rule(lumivale::FieldRule())};
    for (auto _ : state) {
        state.PauseTiming();
        const std::vector<lumivale::Json> targets = page_targets(server->port());
        lumivale::StopFlag stop;
        lumivale::HostLimiter limiter(0);
        std::atomic<int> next{0};
        std::atomic<int> failures{0};
        const long long connections = server->connections();
        state.ResumeTiming();

        const double cpu_before = process_cpu_seconds();
        const auto start = std::chrono::steady_clock::now();
        std::vector<std::thread> workers;
        for (int w = 0; w < WORKERS; ++w) {
            workers.emplace_back([&] {
                for (int i = next++; i < FETCHES; i = next++) {
                    if (extract_title) {
                        const lumivale::FetchResult result =
                            lumivale::fetch_fields(targets[size_t(i)], fields, options, stop, &limiter);
                        if (!result.fetched())
                            ++failures;
                    } else {
                        try {
                            lumivale::fetch_document(targets[size_t(i)], options, stop, &limiter);
                        } catch (const std::exception&) {
                            ++failures;
                        }
                    }
                }
            });
        }
        for (std::thread& worker : workers)
            worker.join();
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.PauseTiming();
        const double cpu = process_cpu_seconds() - cpu_before;
        report(state, seconds, cpu, failures, server->connections() - connections);
        state.ResumeTiming();
    }
}

void BM_FetchDocumentRound(benchmark::State& state)
{
    round_of_fetches(state, false);
}

void BM_FetchFieldsRound(benchmark::State& state)
{
    round_of_fetches(state, true);
}

// The same 2000 URLs through the curl program, as a reference for the transfer cost alone.
void BM_CurlParallelReference(benchmark::State& state)
{
    if (std::system("curl --version > /dev/null 2>&1") != 0) {
        state.SkipWithError("curl is not installed");
        return;
    }
    for (auto _ : state) {
        state.PauseTiming();
        QTemporaryDir dir;
        const QString config = dir.filePath(QStringLiteral("urls.cfg"));
        {
            QFile file(config);
            file.open(QIODevice::WriteOnly);
            for (int i = 0; i < FETCHES; ++i)
                file.write("url = \"http://127.0.0.1:" + QByteArray::number(server->port()) + "/item/" +
                           QByteArray::number(i) + "\"\noutput = \"/dev/null\"\n");
        }
        const QByteArray command = "curl --silent --parallel --parallel-max " + QByteArray::number(WORKERS) +
                                   " --noproxy '*' --compressed -K '" + config.toUtf8() + "'";
        const long long connections = server->connections();
        state.ResumeTiming();
        const double cpu_before = children_cpu_seconds();
        const auto start = std::chrono::steady_clock::now();
        const int status = std::system(command.constData());
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.PauseTiming();
        report(state, seconds, children_cpu_seconds() - cpu_before, status == 0 ? 0 : FETCHES,
               server->connections() - connections);
        state.ResumeTiming();
    }
}

} // namespace

BENCHMARK(BM_FetchDocumentRound)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_FetchFieldsRound)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_CurlParallelReference)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

#endif // _WIN32

int main(int argc, char** argv)
{
#ifndef _WIN32
    server = std::make_unique<PageServer>(FETCHES);
#endif
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
#ifndef _WIN32
    server.reset();
#endif
    return 0;
}
