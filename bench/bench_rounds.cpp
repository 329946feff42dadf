// Monitoring rounds end to end, next to a bare fetch round. A loopback keep-alive server (its own
// process) serves N pages of about 45 KB; a MonitorWorker with 16 fetch threads, no host spacing
// and one CSS field checks them round after round with the countdown skipped:
//   round 1: every value is new (baselines); round 2: nothing changed; round 3: 10 % changed.
// The bare round runs the same fetch threads over the same pages, fetching and extracting only
// (nothing recorded). Printed per stage: checks per second, the ratio to the bare round, CPU time of
// this process per check, connections the server accepted, resident memory; then the peak. Beside
// them the bound of a steady round on this disk: the same number of latest-values files replaced
// through the worker's file writer and nothing else.
//
// With --urlwatch, urlwatch (at its defaults, one "css" filter a job, its cache and its report on
// the same disk) checks the same pages in three passes that alternate with the worker's rounds:
// each pass runs right after the worker's round of the same kind, and the 10 % of pages that change
// change once for both. Printed per pass: seconds, its CPU per check, what its report counted, and
// how many times faster the worker's round was.
//
// With --file-by-file the worker forces each output file on its own even where one sync of the file
// system would force them all (what it does on file systems not known to).
//
//   bench_rounds [--targets N] [--workers W] [--rounds R] [--dir FOLDER] [--no-bare] [--file-by-file]
//                [--urlwatch PROGRAM]

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QStorageInfo>
#include <QTemporaryDir>

#include "app/clock.h"
#include "app/json.h"
#include "app/stop_flag.h"
#include "engine/fetch_queue.h"
#include "engine/monitor_worker.h"
#include "app/file_sync.h"
#include "engine/output_files.h"
#include "engine/output_writer.h"
#include "engine/ui_bus.h"
#include "engine/worker_pool.h"
#include "extract/compiled_rule.h"
#include "extract/task_config.h"
#include "targets/discovery.h"
#include "targets/fetch.h"
#include "targets/fetch_options.h"
#include "targets/host_limiter.h"

#ifndef _WIN32
#include "page_server.h"
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

extern char** environ;

namespace {

using lumivale::Json;
using lumivale::bench::PageServer;

struct Settings
{
    int targets = 2000;
    int workers = 16;
    int rounds = 3;
    bool bare = true;
    // The worker forces each file on its own even where one sync of the file system would do.
    bool file_by_file = false;
    QString dir;
    std::string urlwatch;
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

// CPU time of the children this process has waited for.
double children_cpu_seconds()
{
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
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
    double wall() const override { return lumivale::steady_clock().wall() + skipped_.load(); }
    // The bench's task has no remote channels: nothing sleeps on a call.
    bool wait(double seconds, lumivale::Wakeup& wakeup) const override { return wakeup.take(seconds); }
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

// One urlwatch pass as the peer runs it from a timer: all jobs, its cache and its report on disk.
struct PeerPass
{
    std::string name;
    double seconds = 0;
    double cpu = 0;
    int fresh = 0;
    int changed = 0;
    int failed = 0;
};

class Urlwatch final
{
public:
    Urlwatch(std::string program, const QString& folder, int port, int pages)
        : program_(std::move(program)), folder_(folder.toStdString())
    {
        QDir().mkpath(folder);
        QFile urls(QDir(folder).filePath(QStringLiteral("urls.yaml")));
        if (!urls.open(QIODevice::WriteOnly))
            fail("cannot write urls.yaml");
        QByteArray jobs;
        for (int i = 0; i < pages; ++i) {
            jobs += (i ? "---\n" : "") + QByteArray("name: \"item ") + QByteArray::number(i) + "\"\n" +
                    "url: \"http://127.0.0.1:" + QByteArray::number(port) + "/item/" + QByteArray::number(i) +
                    "\"\nfilter:\n  - css: \"#price\"\n";
        }
        urls.write(jobs);
        urls.close();
        // Its first start writes the default configuration; that is not part of any pass.
        if (run({"--features"}, folder_ + "/features.txt") != 0)
            fail("urlwatch --features failed");
    }

    // Runs one pass; exits the benchmark when urlwatch fails.
    PeerPass pass(const std::string& name)
    {
        PeerPass result{name};
        const std::string report = folder_ + "/report-" + std::to_string(++passes_) + ".txt";
        const double cpu = children_cpu_seconds();
        const double start = now_seconds();
        const int status = run({}, report);
        result.seconds = now_seconds() - start;
        result.cpu = children_cpu_seconds() - cpu;
        if (status != 0)
            fail("urlwatch failed");
        // The text report numbers its entries "01. NEW: item 7", "02. CHANGED: ...", "03. ERROR: ...".
        QFile text(QString::fromStdString(report));
        if (text.open(QIODevice::ReadOnly)) {
            for (const QByteArray& line : text.readAll().split('\n')) {
                const int dot = line.indexOf(". ");
                const QByteArray kind = dot > 0 ? line.mid(dot + 2, line.indexOf(':', dot) - dot - 2) : QByteArray();
                result.fresh += kind == "NEW";
                result.changed += kind == "CHANGED";
                result.failed += kind == "ERROR";
            }
        }
        return result;
    }

    std::string version() const
    {
        std::string text;
        if (FILE* pipe = ::popen((program_ + " --version").c_str(), "r")) {
            char line[128] = "";
            if (std::fgets(line, sizeof line, pipe))
                text = line;
            ::pclose(pipe);
        }
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
            text.pop_back();
        return text;
    }

private:
    [[noreturn]] static void fail(const char* what)
    {
        std::fprintf(stderr, "%s\n", what);
        std::exit(1);
    }

    // Runs urlwatch on this folder's files with its home there, stdout into `output`; the exit status.
    int run(const std::vector<std::string>& extra, const std::string& output)
    {
        std::vector<std::string> args = {program_,
                                         "--urls",
                                         folder_ + "/urls.yaml",
                                         "--config",
                                         folder_ + "/urlwatch.yaml",
                                         "--cache",
                                         folder_ + "/cache.db"};
        args.insert(args.end(), extra.begin(), extra.end());
        std::vector<std::string> env;
        for (char** entry = environ; *entry; ++entry) {
            const std::string item = *entry;
            if (item.rfind("HOME=", 0) != 0 && item.rfind("XDG_", 0) != 0)
                env.push_back(item);
        }
        for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"})
            env.push_back(std::string(name) + "=" + folder_);
        std::vector<char*> argv;
        for (std::string& arg : args)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        std::vector<char*> envp;
        for (std::string& item : env)
            envp.push_back(item.data());
        envp.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        pid_t child = -1;
        const int spawned = posix_spawnp(&child, program_.c_str(), &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        if (spawned != 0)
            return -1;
        int status = 0;
        if (::waitpid(child, &status, 0) != child)
            return -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    std::string program_;
    std::string folder_;
    int passes_ = 0;
};

// Fetch and extract every page on `workers` threads through the worker's fetch queue, recording
// nothing.
Stage bare_round(const Settings& settings, const PageServer& server, const Json& config)
{
    const lumivale::FetchOptions options = lumivale::read_fetch_options(config[QStringLiteral("options")]);
    std::vector<lumivale::CompiledRule> fields;
    for (const Json& record : config[QStringLiteral("fields")].items())
        fields.push_back(lumivale::compile_rule(lumivale::FieldRule::from_record(record)));
    lumivale::StopFlag stop;
    lumivale::HostLimiter limiter(0);
    lumivale::WorkerPool pool(settings.workers);
    lumivale::FetchQueue queue(
        pool, [&](const Json& target) { return lumivale::fetch_fields(target, fields, options, stop, &limiter); },
        2 * settings.workers);
    Stage stage{"bare fetch round", settings.targets};
    const long long connections = server.connections();
    const double cpu = cpu_seconds();
    const double start = now_seconds();
    int next = 0;
    int failures = 0;
    while (next < settings.targets || !queue.empty()) {
        for (; next < settings.targets && queue.room() > 0; ++next)
            queue.submit(
                lumivale::target_record(QStringLiteral("http://127.0.0.1:%1/item/%2").arg(server.port()).arg(next)));
        for (const lumivale::FetchResult& result : queue.collect(0.15))
            failures += result.fetched() ? 0 : 1;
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

const char* const ROUND_NAMES[] = {"first round (all baselines)", "steady round (no change)", "round with 10% changed"};

// The worker's rounds; with a peer, each round is followed by the peer's pass of the same kind.
// The bound of a steady round: every latest-values file replaced once through the worker's file
// writer, in the worker's batches (2 x workers files) with as many batches pending as it allows,
// after a first pass has created them. Files of the size the worker writes, in a folder of their own.
Stage replace_bound(const Settings& settings, const QString& folder, lumivale::DiskSync sync, const char* name)
{
    constexpr int PENDING = 4;
    QDir().mkpath(folder);
    const QByteArray bytes(600, 'x');
    const int batch_size = 2 * settings.workers;
    // As many writer threads as the store's.
    lumivale::OutputWriter writer(8, lumivale::disk_output_files(sync));
    Stage stage{name, settings.targets};
    for (int pass = 0; pass < 2; ++pass) {
        const double cpu = cpu_seconds();
        const double start = now_seconds();
        int pending = 0;
        const auto take = [&](double wait) {
            for (const auto& finished : writer.wait_finished(wait)) {
                if (finished.failure)
                    std::rethrow_exception(finished.failure);
                --pending;
            }
        };
        for (int first = 0; first < settings.targets; first += batch_size) {
            lumivale::OutputBatch batch;
            for (int i = first; i < std::min(settings.targets, first + batch_size); ++i)
                batch.latest.push_back({QDir(folder).filePath(QStringLiteral("t%1.pq-latest.json").arg(i)), bytes});
            while (pending >= PENDING)
                take(1.0);
            writer.submit(std::move(batch));
            ++pending;
        }
        while (pending > 0)
            take(1.0);
        stage.seconds = now_seconds() - start;
        stage.cpu = cpu_seconds() - cpu;
    }
    stage.rss = memory_mib("VmRSS:");
    return stage;
}

std::vector<Stage> worker_rounds(const Settings& settings, PageServer& server, const Json& config, double* scan,
                                 Urlwatch* peer, std::vector<PeerPass>* peer_passes)
{
    lumivale::UiBus bus;
    NoWaitClock clock;
    lumivale::MonitorWorker worker(config, bus);
    worker.set_clock(clock);
    if (settings.file_by_file)
        worker.set_output_files(lumivale::disk_output_files(lumivale::DiskSync::FileByFile));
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
                stage.name = ROUND_NAMES[std::min<std::size_t>(stages.size(), 2)];
                stage.checks = settings.targets;
                stage.seconds = now_seconds() - round_start;
                stage.cpu = cpu_seconds() - cpu_start;
                stage.connections = server.connections() - connections_start;
                stage.rss = memory_mib("VmRSS:");
                stages.push_back(stage);
                if (peer)
                    peer_passes->push_back(peer->pass(stage.name));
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
        else if (arg == "--file-by-file")
            settings.file_by_file = true;
        else if (arg == "--urlwatch")
            settings.urlwatch = value();
        else {
            std::fprintf(stderr,
                         "usage: %s [--targets N] [--workers W] [--rounds 1-3] [--dir FOLDER] [--no-bare]"
                         " [--file-by-file] [--urlwatch PROGRAM]\n",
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
    std::unique_ptr<Urlwatch> peer;
    if (!settings.urlwatch.empty())
        peer = std::make_unique<Urlwatch>(settings.urlwatch, QDir(root).filePath(QStringLiteral("urlwatch")),
                                          server.port(), settings.targets);
    std::vector<PeerPass> peer_passes;
    const std::vector<Stage> rounds = worker_rounds(settings, server, config, &scan, peer.get(), &peer_passes);
    if (settings.bare) {
        // A second bare round after the worker: the machine's load may have moved meanwhile, so
        // the ratios compare with the mean rate of the two.
        again = bare_round(settings, server, config);
        again.name = "bare fetch round (after)";
        print_stage(bare, nullptr, "");
        print_stage(again, nullptr, "");
    }
    // Both ways of forcing a batch to disk where this disk has both; the worker takes the second.
    const bool by_file_system = lumivale::sync_forces_file_data({root}) && !settings.file_by_file;
    print_stage(replace_bound(settings, QDir(root).filePath(QStringLiteral("bound-files")),
                              lumivale::DiskSync::FileByFile,
                              by_file_system ? "replace only, file by file" : "replace only, the bound"),
                nullptr, "");
    if (by_file_system)
        print_stage(replace_bound(settings, QDir(root).filePath(QStringLiteral("bound-syncfs")),
                                  lumivale::DiskSync::ByFileSystem, "replace only, the bound"),
                    nullptr, "");
    Stage mean = bare;
    mean.seconds = 2.0 / (1.0 / bare.seconds + 1.0 / again.seconds);
    static const char* const GOALS[] = {">=30%", ">=50%", ">=40%"};
    for (std::size_t i = 0; i < rounds.size(); ++i)
        print_stage(rounds[i], settings.bare ? &mean : nullptr, GOALS[i]);
    std::printf("scans: %.1f s in all; peak memory (VmHWM) %.1f MiB (goal < 40); goal cpu per steady check <= 0.5 ms;"
                " connections per round <= %d\n",
                scan, memory_mib("VmHWM:"), settings.workers);
    if (peer) {
        std::printf("\n%s, its defaults, passes alternating with the rounds above\n", peer->version().c_str());
        std::printf("%-30s %9s %9s %9s %6s %8s %6s %9s %-6s\n", "pass", "seconds", "checks/s", "cpu ms/ck", "new",
                    "changed", "errors", "we are", "goal");
        static const char* const PEER_GOALS[] = {">=8x", ">=12x", ">=12x"};
        for (std::size_t i = 0; i < peer_passes.size() && i < rounds.size(); ++i) {
            const PeerPass& pass = peer_passes[i];
            std::printf("%-30s %9.1f %9.0f %9.3f %6d %8d %6d %8.1fx %-6s\n", pass.name.c_str(), pass.seconds,
                        settings.targets / pass.seconds, 1000.0 * pass.cpu / settings.targets, pass.fresh, pass.changed,
                        pass.failed, pass.seconds / rounds[i].seconds, PEER_GOALS[i]);
        }
    }
    return 0;
}

#else
int main()
{
    return 0;
}
#endif
