#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <set>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "app/error.h"
#include "app/file_sync.h"
#include "engine/output_writer.h"
#include "support/qt_print.h"
#include "support/temp_dir.h"

namespace lumivale {
namespace {

QByteArray read_all(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

void write_file(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// Temporary files left anywhere below `folder`.
QStringList leftovers(const QString& folder)
{
    QStringList found;
    for (const QString& sub : {QString(), QStringLiteral("sub")}) {
        for (const QString& name :
             QDir(QDir(folder).filePath(sub)).entryList({QStringLiteral(".pq-*")}, QDir::Files | QDir::Hidden))
            found << name;
    }
    return found;
}

std::vector<OutputWriter::Finished> wait_for(OutputWriter& writer, std::size_t count)
{
    std::vector<OutputWriter::Finished> all;
    while (all.size() < count) {
        for (OutputWriter::Finished& finished : writer.wait_finished(5.0))
            all.push_back(std::move(finished));
    }
    return all;
}

// Both ways where the test's disk has both.
std::vector<DiskSync> strategies()
{
    std::vector<DiskSync> all = {DiskSync::FileByFile};
    if (sync_forces_file_data({QDir::tempPath()}))
        all.push_back(DiskSync::ByFileSystem);
    return all;
}

const char* name_of(DiskSync sync)
{
    return sync == DiskSync::FileByFile ? "file by file" : "file system";
}

// Latest-values files replace or create their files (a new subfolder too), journals keep what they
// had and gain the lines; no temporary file stays; several batches each finish once.
TEST(OutputWriter, BatchesReplaceFilesAndExtendJournals)
{
    for (const DiskSync sync : strategies()) {
        SCOPED_TRACE(name_of(sync));
        test::TempDir dir;
        write_file(dir.file(QStringLiteral("甲.pq-latest.json")), "old latest");
        write_file(dir.file(QStringLiteral("甲.pq-changes.jsonl")), "{\"event_id\": 1}\n");
        std::atomic<int> heard{0};
        auto writer = std::make_unique<OutputWriter>(3, disk_output_files(sync));
        writer->set_listener([&heard] { ++heard; });

        OutputBatch first;
        first.latest = {{dir.file(QStringLiteral("甲.pq-latest.json")), "new 甲"},
                        {dir.file(QStringLiteral("sub/乙.pq-latest.json")), "new 乙"}};
        first.journals = {{dir.file(QStringLiteral("甲.pq-changes.jsonl")), "{\"event_id\": 2}\n{\"event_id\": 3}\n"},
                          {dir.file(QStringLiteral("sub/乙.pq-changes.jsonl")), "{\"event_id\": 4}\n"}};
        OutputBatch second;
        second.latest = {{dir.file(QStringLiteral("丙.pq-latest.json")), "new 丙"}};
        const std::set<OutputWriter::Ticket> tickets = {writer->submit(std::move(first)),
                                                        writer->submit(std::move(second)), writer->submit({})};

        std::set<OutputWriter::Ticket> finished;
        for (const OutputWriter::Finished& done : wait_for(*writer, 3)) {
            EXPECT_FALSE(done.failure);
            EXPECT_TRUE(finished.insert(done.ticket).second);
        }
        EXPECT_EQ(finished, tickets);
        // A batch is handed out before its listener call returns: the count is final once the
        // writer's threads have ended.
        writer.reset();
        EXPECT_EQ(heard.load(), 3);
        EXPECT_EQ(read_all(dir.file(QStringLiteral("甲.pq-latest.json"))), QByteArray("new 甲"));
        EXPECT_EQ(read_all(dir.file(QStringLiteral("sub/乙.pq-latest.json"))), QByteArray("new 乙"));
        EXPECT_EQ(read_all(dir.file(QStringLiteral("丙.pq-latest.json"))), QByteArray("new 丙"));
        EXPECT_EQ(read_all(dir.file(QStringLiteral("甲.pq-changes.jsonl"))),
                  QByteArray("{\"event_id\": 1}\n{\"event_id\": 2}\n{\"event_id\": 3}\n"));
        EXPECT_EQ(read_all(dir.file(QStringLiteral("sub/乙.pq-changes.jsonl"))), QByteArray("{\"event_id\": 4}\n"));
        EXPECT_TRUE(leftovers(dir.path()).isEmpty()) << leftovers(dir.path()).join(QLatin1Char(' ')).toStdString();
    }
}

// A batch with a file that cannot be written finishes with that file's failure; files that cannot
// be replaced keep their old content and no temporary file stays.
TEST(OutputWriter, AFileThatFailsFailsItsBatch)
{
    struct Case
    {
        const char* name;
        // Prepares the obstacle and returns the batch that runs into it.
        OutputBatch (*make)(const test::TempDir& dir);
        const char* message_start;
    };
    const Case cases[] = {
        {"a folder where the latest-values file goes",
         [](const test::TempDir& dir) {
             QDir().mkpath(dir.file(QStringLiteral("甲.pq-latest.json/inside")));
             OutputBatch batch;
             batch.latest = {{dir.file(QStringLiteral("乙.pq-latest.json")), "new 乙"},
                             {dir.file(QStringLiteral("甲.pq-latest.json")), "new 甲"}};
             return batch;
         },
         "无法替换文件："},
        {"a file where the subfolder goes",
         [](const test::TempDir& dir) {
             write_file(dir.file(QStringLiteral("sub")), "a file");
             OutputBatch batch;
             batch.latest = {{dir.file(QStringLiteral("sub/甲.pq-latest.json")), "new 甲"}};
             return batch;
         },
         "无法创建文件夹："},
        {"a folder where the journal goes",
         [](const test::TempDir& dir) {
             QDir().mkpath(dir.file(QStringLiteral("甲.pq-changes.jsonl")));
             OutputBatch batch;
             batch.latest = {{dir.file(QStringLiteral("乙.pq-latest.json")), "new 乙"}};
             batch.journals = {{dir.file(QStringLiteral("甲.pq-changes.jsonl")), "{\"event_id\": 1}\n"}};
             return batch;
         },
         "无法写入变化记录："},
    };
    for (const DiskSync sync : strategies()) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(name_of(sync)) + ": " + c.name);
            test::TempDir dir;
            OutputWriter writer(2, disk_output_files(sync));
            writer.submit(c.make(dir));
            const std::vector<OutputWriter::Finished> done = wait_for(writer, 1);
            ASSERT_TRUE(done[0].failure);
            try {
                std::rethrow_exception(done[0].failure);
            } catch (const Error& failure) {
                EXPECT_TRUE(failure.message().startsWith(QString::fromUtf8(c.message_start)))
                    << failure.message().toStdString();
            }
            EXPECT_TRUE(QFileInfo(dir.file(QStringLiteral("甲.pq-latest.json"))).isDir() ||
                        !QFileInfo::exists(dir.file(QStringLiteral("甲.pq-latest.json"))));
            EXPECT_TRUE(leftovers(dir.path()).isEmpty()) << leftovers(dir.path()).join(QLatin1Char(' ')).toStdString();
        }
    }
}

// A journal that ends inside a line is cut back to its last line feed before the append, and the
// batch names it once; whole journals are appended to as they are.
TEST(OutputWriter, ATornJournalLineIsCutOffBeforeTheAppend)
{
    struct Case
    {
        const char* name;
        QByteArray before;
        QByteArray kept;
    };
    const QByteArray line1 = "{\"event_id\": 1}\n";
    const QByteArray line2 = "{\"event_id\": 2}\n";
    const Case cases[] = {
        {"half a line after whole ones", line1 + line2 + "{\"event_id\": 3, \"ti", line1 + line2},
        {"only half a line", "{\"event_id\": 3, \"ti", ""},
        // The last line feed lies further back than one read reaches.
        {"a fragment longer than one read", line1 + QByteArray(200 * 1024, 'x'), line1},
        {"a line that lost only its line feed", line1 + "{\"event_id\": 3}", line1},
        {"whole lines", line1 + line2, line1 + line2},
        {"empty", "", ""},
    };
    const QByteArray appended = "{\"event_id\": 3}\n{\"event_id\": 4}\n";
    for (const DiskSync sync : strategies()) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(name_of(sync)) + ": " + c.name);
            test::TempDir dir;
            const QString journal = dir.file(QStringLiteral("甲.pq-changes.jsonl"));
            write_file(journal, c.before);
            OutputWriter writer(2, disk_output_files(sync));
            OutputBatch batch;
            batch.journals = {{journal, appended}};
            writer.submit(std::move(batch));
            const std::vector<OutputWriter::Finished> done = wait_for(writer, 1);
            EXPECT_FALSE(done[0].failure);
            EXPECT_EQ(read_all(journal), c.kept + appended);
            const QStringList expected = c.kept == c.before
                                             ? QStringList()
                                             : QStringList{QStringLiteral("变化记录末尾有不完整的一行，已截去：") +
                                                           QDir::toNativeSeparators(journal)};
            EXPECT_EQ(done[0].warnings, expected);
        }
    }
}

} // namespace
} // namespace lumivale
