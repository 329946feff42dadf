// Discovery of a 1,000,000-line TXT list: lines per second and memory. The list is streamed, so
// the resident size must stay flat whatever the number of lines.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>

#include <QFile>
#include <QTemporaryDir>

#include "app/json.h"
#include "app/stop_flag.h"
#include "targets/discovery.h"

namespace {

constexpr int LINES = 1000000;

// Resident memory in MiB (Linux), or -1 where /proc is missing.
double resident_mib()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    const QList<QByteArray> lines = status.readAll().split('\n');
    for (const QByteArray& line : lines) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
    }
    return -1;
}

QString write_list(const QTemporaryDir& dir)
{
    const QString path = dir.filePath(QStringLiteral("清单.txt"));
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    QByteArray block;
    for (int i = 1; i <= LINES; ++i) {
        if (i % 10 == 0)
            block += "商品 " + QByteArray::number(i) + "\t";
        block +=
            "https://shop" + QByteArray::number(i % 997) + ".example.com/item/" + QByteArray::number(i) + "?ref=list\n";
        if (block.size() > (1 << 20)) {
            file.write(block);
            block.clear();
        }
    }
    file.write(block);
    return path;
}

void BM_DiscoverTxtList(benchmark::State& state)
{
    QTemporaryDir dir;
    const QString list = write_list(dir);
    for (auto _ : state) {
        const double before = resident_mib();
        double peak = before;
        lumivale::StopFlag stop;
        int reports = 0;
        lumivale::TargetSequence targets = lumivale::discover_targets(
            {list}, false, false, dir.path(), &stop, [&](lumivale::LogLevel, const QString&) { ++reports; });
        long long count = 0;
        const auto start = std::chrono::steady_clock::now();
        while (const auto target = targets.next()) {
            benchmark::DoNotOptimize(target);
            if (++count % 20000 == 0)
                peak = std::max(peak, resident_mib());
        }
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.counters["lines/s"] = double(count) / seconds;
        state.counters["targets"] = double(count);
        state.counters["reports"] = reports;
        state.counters["rss_before_MiB"] = before;
        state.counters["rss_peak_MiB"] = peak;
        state.counters["rss_growth_MiB"] = peak - before;
    }
}

} // namespace

BENCHMARK(BM_DiscoverTxtList)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

BENCHMARK_MAIN();
