// The check a run makes before each batch of saved checks and each round, that its output folder,
// internal folder, database and lock are still the ones it opened: one stat per path. Compare the
// time per check with the time of a batch (bench_rounds): a batch commits and syncs its files.

#include <benchmark/benchmark.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "engine/output_identity.h"

namespace {

void BM_OutputIdentityCheck(benchmark::State& state)
{
    QTemporaryDir dir;
    // A path as deep as an output folder under a user's documents.
    const QString output = dir.filePath(QStringLiteral("用户/文档/监测/价格任务"));
    const QString internal = output + QStringLiteral("/_pellory");
    QDir().mkpath(internal);
    const QStringList files = {internal + QStringLiteral("/state.sqlite3"), internal + QStringLiteral("/monitor.lock")};
    for (const QString& path : files) {
        QFile file(path);
        file.open(QIODevice::WriteOnly);
    }
    const lumivale::OutputIdentity identity(output, {output, internal}, files);
    for (auto _ : state)
        identity.check();
}

} // namespace

BENCHMARK(BM_OutputIdentityCheck)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
