#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "app/error.h"
#include "app/json.h"
#include "engine/commit_batcher.h"
#include "engine/monitor_store.h"
#include "engine/sqlite_db.h"
#include "support/qt_print.h"
#include "support/temp_dir.h"

#ifndef Q_OS_WIN
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace lumivale {
namespace {

Json target(const QString& id)
{
    return Json::object({
        {QStringLiteral("id"), id},
        {QStringLiteral("locator"), QString(QStringLiteral("https://example.com/") + id)},
        {QStringLiteral("kind"), QStringLiteral("url")},
        {QStringLiteral("origin"), QString()},
        {QStringLiteral("relative"), QStringLiteral(".")},
        {QStringLiteral("label"), id},
    });
}

// Committed events and how many of them are marked journalled, read through a connection of its own.
std::pair<long long, long long> committed_events(const test::TempDir& dir)
{
    SqliteDb db(QDir(dir.path()).filePath(QStringLiteral("_pellory/state.sqlite3")), true, 1000);
    auto rows = db.prepare("SELECT COUNT(*), COALESCE(SUM(exported), 0) FROM events");
    rows.step();
    return {rows.integer(0), rows.integer(1)};
}

// A check of `id` with one error event in the open transaction, its latest-values file and its line.
RecordedCheck record(MonitorStore& store, const QString& id)
{
    store.event(target(id), QStringLiteral("error"));
    return RecordedCheck{LatestFile{store.output_path(id + QStringLiteral(".pq-latest.json")), id.toUtf8()},
                         QStringLiteral("done ") + id};
}

struct Batch
{
    QStringList done;
    int checks;
};

TEST(CommitBatcher, CommitsTheChecksBeforeTheirFilesAndCountsThemOnceWritten)
{
    test::TempDir dir;
    MonitorStore store(dir.path());
    std::vector<std::pair<long long, long long>> at_hand_over;
    std::vector<Batch> written;
    CommitBatcher::Hooks hooks;
    hooks.before_files = [&] {
        at_hand_over.push_back(committed_events(dir));
        EXPECT_FALSE(QFileInfo::exists(dir.file(QStringLiteral("a.pq-latest.json"))));
    };
    hooks.written = [&](const QStringList& done, int checks) {
        // Counted only with every file of the batch on disk.
        for (const QString& name : {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")}) {
            EXPECT_TRUE(QFileInfo::exists(dir.file(name + QStringLiteral(".pq-latest.json"))));
            EXPECT_TRUE(QFileInfo::exists(dir.file(name + QStringLiteral(".pq-changes.jsonl"))));
        }
        written.push_back({done, checks});
    };
    CommitBatcher batcher(store, 8, hooks);
    EXPECT_TRUE(batcher.idle());
    EXPECT_FALSE(batcher.can_save());

    for (const QString& id : {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")})
        batcher.add(record(store, id));
    // A stopped fetch has nothing to write, yet it counts as handled.
    batcher.add(RecordedCheck{});
    EXPECT_TRUE(batcher.can_save());
    EXPECT_EQ(committed_events(dir).first, 0);
    batcher.save();
    batcher.finish();

    EXPECT_TRUE(batcher.idle());
    ASSERT_EQ(at_hand_over.size(), 1u);
    EXPECT_EQ(at_hand_over[0], (std::pair<long long, long long>{3, 0}));
    ASSERT_EQ(written.size(), 1u);
    EXPECT_EQ(written[0].done,
              (QStringList{QStringLiteral("done a"), QStringLiteral("done b"), QStringLiteral("done c")}));
    EXPECT_EQ(written[0].checks, 4);
    // The journal marks are committed by the end of the round.
    EXPECT_EQ(committed_events(dir), (std::pair<long long, long long>{3, 3}));
    QFile latest(dir.file(QStringLiteral("b.pq-latest.json")));
    ASSERT_TRUE(latest.open(QIODevice::ReadOnly));
    EXPECT_EQ(latest.readAll(), QByteArray("b"));
}

// The writer is held by journals that are named pipes: appending to one waits in its open until
// the test reads it.
TEST(CommitBatcher, WhileTheWriterIsFullChecksShareTheNextCommitAndTooManyWaitForIt)
{
#ifdef Q_OS_WIN
    GTEST_SKIP() << "named pipes in a folder are a POSIX facility";
#else
    test::TempDir dir;
    MonitorStore store(dir.path());
    QStringList pipes;
    for (int i = 0; i < CommitBatcher::WRITING_BATCHES; ++i) {
        const QString id = QStringLiteral("held%1").arg(i);
        ASSERT_EQ(store.output_base(target(id)), id);
        pipes << store.output_path(id + QStringLiteral(".pq-changes.jsonl"));
        ASSERT_EQ(::mkfifo(QFile::encodeName(pipes.last()).constData(), 0600), 0);
    }
    std::atomic<bool> reading{false};
    std::atomic<int> wakes{0};
    std::vector<Batch> written;
    CommitBatcher::Hooks hooks;
    hooks.written = [&](const QStringList& done, int checks) {
        EXPECT_TRUE(reading.load());
        written.push_back({done, checks});
    };
    hooks.wake = [&] { ++wakes; };
    CommitBatcher batcher(store, 2, hooks);

    for (int i = 0; i < CommitBatcher::WRITING_BATCHES; ++i) {
        batcher.add(record(store, QStringLiteral("held%1").arg(i)));
        batcher.save();
    }
    // The writer is full: one check below the limit waits in memory, uncommitted.
    batcher.add(record(store, QStringLiteral("x")));
    batcher.save();
    EXPECT_FALSE(batcher.can_save());
    EXPECT_EQ(committed_events(dir).first, CommitBatcher::WRITING_BATCHES);
    EXPECT_FALSE(QFileInfo::exists(dir.file(QStringLiteral("x.pq-latest.json"))));

    QStringList lines;
    std::thread reader([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        reading = true;
        for (const QString& pipe : pipes) {
            const int fd = ::open(QFile::encodeName(pipe).constData(), O_RDONLY);
            QByteArray text;
            char buffer[4096];
            for (ssize_t n; fd >= 0 && (n = ::read(fd, buffer, sizeof buffer)) > 0;)
                text.append(buffer, int(n));
            if (fd >= 0)
                ::close(fd);
            lines << QString::fromUtf8(text);
        }
    });
    // At the limit with the writer full: waits until a batch is written, then commits both
    // waiting checks at once.
    batcher.add(record(store, QStringLiteral("y")));
    batcher.save();
    EXPECT_TRUE(reading.load());
    batcher.finish();
    reader.join();

    // Batches on different writer threads may finish in any order: the shared one is found by its checks.
    ASSERT_EQ(written.size(), 5u);
    const auto shared = std::find_if(written.begin(), written.end(), [](const Batch& b) { return b.checks == 2; });
    ASSERT_NE(shared, written.end());
    EXPECT_EQ(shared->done, (QStringList{QStringLiteral("done x"), QStringLiteral("done y")}));
    for (const Batch& batch : written)
        EXPECT_TRUE(&batch == &*shared || batch.checks == 1);
    EXPECT_GE(wakes.load(), 5);
    EXPECT_EQ(committed_events(dir), (std::pair<long long, long long>{6, 6}));
    for (const QString& line : lines)
        EXPECT_TRUE(line.endsWith(QStringLiteral("}\n"))) << line.toStdString();
#endif
}

TEST(CommitBatcher, FailuresEndTheRound)
{
    {
        SCOPED_TRACE("the output folder is no longer the one the run opened");
        test::TempDir dir;
        MonitorStore store(dir.path());
        CommitBatcher::Hooks hooks;
        hooks.before_files = [] { throw Error(QStringLiteral("保存目录已被移走")); };
        CommitBatcher batcher(store, 8, hooks);
        batcher.add(record(store, QStringLiteral("a")));
        EXPECT_THROW(batcher.save(), Error);
        // The rows are durable; no file is written by name.
        EXPECT_EQ(committed_events(dir), (std::pair<long long, long long>{1, 0}));
        EXPECT_FALSE(QFileInfo::exists(dir.file(QStringLiteral("a.pq-latest.json"))));
        EXPECT_FALSE(QFileInfo::exists(dir.file(QStringLiteral("a.pq-changes.jsonl"))));
    }
    {
        SCOPED_TRACE("a file of the batch cannot be written");
        test::TempDir dir;
        MonitorStore store(dir.path());
        ASSERT_TRUE(QDir().mkpath(dir.file(QStringLiteral("a.pq-latest.json/in-the-way"))));
        int written = 0;
        CommitBatcher::Hooks hooks;
        hooks.written = [&](const QStringList&, int) { ++written; };
        CommitBatcher batcher(store, 8, hooks);
        batcher.add(record(store, QStringLiteral("a")));
        batcher.save();
        EXPECT_THROW(batcher.finish(), Error);
        EXPECT_EQ(written, 0);
    }
}

} // namespace
} // namespace lumivale
