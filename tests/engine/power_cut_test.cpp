#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <set>

#include <QDir>
#include <QFileInfo>

#include "app/error.h"
#include "app/json.h"
#include "app/output_names.h"
#include "engine/monitor_store.h"
#include "engine/output_writer.h"
#include "engine/sqlite_db.h"
#include "engine/worker_support.h"
#include "support/cut_disk.h"
#include "support/qt_print.h"
#include "support/skip_clock.h"
#include "support/temp_dir.h"

namespace lumivale {
namespace {

using test::CutDisk;

const QString TORN_WARNING = QStringLiteral("变化记录末尾有不完整的一行，已截去：");

struct Event
{
    QString relbase;
    QString payload;
    bool exported = false;
};

// What the state database holds after a run.
struct Database
{
    std::map<long long, Event> events;
    // Output base of every target, by target id.
    std::map<QString, QString> relbases;
    // Stored values by target id, then field id.
    std::map<QString, std::map<QString, Json>> baselines;
};

Database read_database(const QString& out)
{
    Database db;
    SqliteDb sqlite(MonitorStore::database_path(out), true, 10000);
    auto events = sqlite.prepare("SELECT seq, relbase, payload, exported FROM events");
    while (events.step())
        db.events[events.integer(0)] = {events.text(1), events.text(2), events.integer(3) == 1};
    auto outputs = sqlite.prepare("SELECT target_id, relbase FROM outputs");
    while (outputs.step())
        db.relbases[outputs.text(0)] = outputs.text(1);
    auto baselines = sqlite.prepare("SELECT target_id, field_id, value FROM baselines");
    while (baselines.step())
        db.baselines[baselines.text(0)][baselines.text(1)] = parse_json(baselines.text(2));
    return db;
}

std::optional<Json> parsed(const QByteArray& bytes)
{
    try {
        return parse_json(QString::fromUtf8(bytes));
    } catch (const Error&) {
        return std::nullopt;
    }
}

// The lines of a journal that end with a line feed.
QStringList whole_lines(const QByteArray& bytes)
{
    QStringList lines;
    for (const QByteArray& line : bytes.left(bytes.lastIndexOf('\n') + 1).split('\n')) {
        if (!line.isEmpty())
            lines << QString::fromUtf8(line);
    }
    return lines;
}

QByteArray page(int value)
{
    return "<html><body><span class=\"price\">" + QByteArray::number(value) + "</span></body></html>";
}

struct Variant
{
    const char* name;
    CutDisk::Sync sync;
    CutDisk::Tear tear;
};

void PrintTo(const Variant& variant, std::ostream* out)
{
    *out << variant.name;
}

class PowerCut : public ::testing::TestWithParam<Variant>
{
protected:
    QString out() const { return dir.file(QStringLiteral("out")); }
    QString path_of(const QString& relbase, const QString& suffix) const
    {
        return QDir::cleanPath(root + QLatin1Char('/') + relbase + suffix);
    }

    void write_pages(int value)
    {
        for (const QString& name : {QStringLiteral("pages/a.html"), QStringLiteral("pages/sub/b.html")})
            test::write_file(dir.file(name), page(value));
    }

    Json task(bool once) const
    {
        const Json price = test::field_record(QStringLiteral("p"), QStringLiteral("价格"), QStringLiteral("css"),
                                              QStringLiteral(".price"));
        // Preserved folders: one target's files go into a folder the run makes.
        return test::task_config({dir.file(QStringLiteral("pages"))}, out(), {price},
                                 Json::object({{QStringLiteral("once"), once}, {QStringLiteral("interval"), 5}}), true,
                                 true);
    }

    // Two rounds on an empty output folder: every value is new, then every value changes.
    void cut_run()
    {
        test::SkipClock clock;
        test::WorkerHooks hooks;
        hooks.clock = &clock;
        hooks.output_files = disk;
        int waits = 0;
        hooks.on_state = [&](MonitorWorker& worker, const QString& state) {
            if (state != QStringLiteral("等待下轮"))
                return;
            if (++waits == 1)
                write_pages(2);
            else
                worker.stop();
        };
        write_pages(1);
        test::run_worker(task(false), hooks);
    }

    // A fresh output folder on a disk whose power fails after `operations` changes (never when 0).
    void start(int operations)
    {
        QDir(out()).removeRecursively();
        QDir().mkpath(out());
        root = QFileInfo(out()).canonicalFilePath();
        disk = std::make_shared<CutDisk>(root, GetParam().sync);
        if (operations > 0)
            disk->cut_after(operations, GetParam().tear);
    }

    // What survived a cut: every line marked journalled is whole in its journal, and every
    // latest-values file parses and shows no value newer than the database's.
    void check_survivors()
    {
        const Database db = read_database(out());
        const std::map<QString, QByteArray> files = disk->files();
        for (const auto& [seq, event] : db.events) {
            if (!event.exported)
                continue;
            const auto journal = files.find(path_of(event.relbase, CHANGES_SUFFIX));
            EXPECT_TRUE(journal != files.end() && whole_lines(journal->second).contains(event.payload))
                << "event " << seq << " is marked journalled but its line is not on disk";
        }
        for (const auto& [target, relbase] : db.relbases) {
            const auto latest = files.find(path_of(relbase, LATEST_SUFFIX));
            if (latest == files.end())
                continue;
            const std::optional<Json> record = parsed(latest->second);
            ASSERT_TRUE(record) << latest->first.toStdString() << ": " << latest->second.toStdString();
            for (const Json& field : (*record)[QStringLiteral("fields")].items()) {
                const QString id = field[QStringLiteral("id")].as_string();
                ASSERT_TRUE(db.baselines.count(target) && db.baselines.at(target).count(id));
                EXPECT_LE(field[QStringLiteral("value")].as_string().toInt(),
                          db.baselines.at(target).at(id).as_string().toInt())
                    << latest->first.toStdString() << " is newer than the database";
            }
        }
    }

    // After the recovery run: every event is journalled, every journal holds exactly its
    // target's events (repeats only as exact copies) in whole lines, every latest-values file
    // shows the stored values, and nothing else lies in the folder.
    void check_recovered()
    {
        const Database db = read_database(out());
        const std::map<QString, QByteArray> files = disk->files();
        std::set<QString> expected_files;
        std::map<QString, std::map<long long, QString>> expected_lines;
        for (const auto& [seq, event] : db.events) {
            EXPECT_TRUE(event.exported) << seq;
            expected_lines[event.relbase][seq] = event.payload;
        }
        ASSERT_EQ(db.relbases.size(), 2u);
        for (const auto& [target, relbase] : db.relbases) {
            SCOPED_TRACE(relbase.toStdString());
            const QString journal_path = path_of(relbase, CHANGES_SUFFIX);
            const QString latest_path = path_of(relbase, LATEST_SUFFIX);
            expected_files.insert(journal_path);
            expected_files.insert(latest_path);

            const QByteArray journal = files.count(journal_path) ? files.at(journal_path) : QByteArray();
            EXPECT_TRUE(journal.endsWith('\n')) << journal.toStdString();
            std::map<long long, QString> lines;
            long long highest = 0;
            for (const QString& line : whole_lines(journal)) {
                const std::optional<Json> payload = parsed(line.toUtf8());
                ASSERT_TRUE(payload) << "broken line: " << line.toStdString();
                const long long id = (*payload)[QStringLiteral("event_id")].as_int64();
                if (id <= highest) {
                    EXPECT_EQ(lines[id], line) << "a repeat that differs";
                } else {
                    lines[id] = line;
                    highest = id;
                }
            }
            EXPECT_EQ(lines, expected_lines[relbase]);

            const std::optional<Json> latest = parsed(files.count(latest_path) ? files.at(latest_path) : QByteArray());
            ASSERT_TRUE(latest);
            for (const Json& field : (*latest)[QStringLiteral("fields")].items())
                EXPECT_TRUE(field[QStringLiteral("value")] ==
                            db.baselines.at(target).at(field[QStringLiteral("id")].as_string()));
        }
        std::set<QString> present;
        for (const auto& file : files)
            present.insert(file.first);
        EXPECT_EQ(present, expected_files);
    }

    // Journals that end inside a line now.
    std::set<QString> torn_journals() const
    {
        std::set<QString> torn;
        for (const auto& [path, bytes] : disk->files()) {
            if (path.endsWith(CHANGES_SUFFIX) && !bytes.isEmpty() && !bytes.endsWith('\n'))
                torn.insert(QDir::toNativeSeparators(path));
        }
        return torn;
    }

    // Power back: a run of one round on what survived, which must end as usual and tell of every
    // torn journal once.
    void recover()
    {
        const std::set<QString> torn = torn_journals();
        disk->restore_power();
        write_pages(3);
        test::WorkerHooks hooks;
        hooks.output_files = disk;
        const test::WorkerRun run = test::run_worker(task(true), hooks);
        EXPECT_EQ(run.reason, QStringLiteral("本轮完成"));
        std::multiset<QString> told;
        for (const LogItem& item : run.logs) {
            if (item.message.startsWith(TORN_WARNING)) {
                EXPECT_EQ(item.level, LogLevel::Warning);
                told.insert(item.message.mid(TORN_WARNING.size()));
            }
        }
        EXPECT_EQ(told, std::multiset<QString>(torn.begin(), torn.end()));
    }

    test::TempDir dir;
    QString root;
    std::shared_ptr<CutDisk> disk;
};

// The power fails after each operation on the output files in turn, during a run's first and
// second rounds; what survives and what the next run makes of it keep every invariant.
TEST_P(PowerCut, EveryCutKeepsTheInvariants)
{
    start(0);
    cut_run();
    const int operations = disk->operations();
    ASSERT_GT(operations, 10);
    // Batches form as results arrive, so a run's count varies a little.
    for (int cut = 1; cut <= operations + 2; ++cut) {
        SCOPED_TRACE("power cut after operation " + std::to_string(cut) + " of about " + std::to_string(operations));
        start(cut);
        cut_run();
        check_survivors();
        recover();
        check_recovered();
        if (HasFailure())
            break;
    }
}

// A journal torn by hand as a cut would leave it (its last line half written, the line's event not
// yet marked journalled): the next run cuts the fragment off, says so once in the run log and on
// the bus, and writes the event again whole.
TEST(AfterACut, TheNextRunRepairsATornJournal)
{
    test::TempDir dir;
    const QString out = dir.file(QStringLiteral("out"));
    const Json price = test::field_record(QStringLiteral("p"), QStringLiteral("价格"), QStringLiteral("css"),
                                          QStringLiteral(".price"));
    const Json task = test::task_config({dir.file(QStringLiteral("a.html"))}, out, {price});
    test::write_file(dir.file(QStringLiteral("a.html")), page(1));
    ASSERT_EQ(test::run_worker(task).reason, QStringLiteral("本轮完成"));
    test::write_file(dir.file(QStringLiteral("a.html")), page(2));
    ASSERT_EQ(test::run_worker(task).reason, QStringLiteral("本轮完成"));

    const QString journal = out + QStringLiteral("/a.pq-changes.jsonl");
    const QByteArray whole = test::read_file(journal);
    const int last = whole.lastIndexOf('\n', whole.size() - 2) + 1;
    const long long torn_id = parse_json(QString::fromUtf8(whole.mid(last)))[QStringLiteral("event_id")].as_int64();
    test::write_file(journal, whole.left(last + (whole.size() - last) / 2));
    {
        SqliteDb db(MonitorStore::database_path(out), false, 10000);
        db.prepare("UPDATE events SET exported = 0 WHERE seq = ?1").bind(1, torn_id).run();
    }

    test::write_file(dir.file(QStringLiteral("a.html")), page(3));
    const test::WorkerRun run = test::run_worker(task);
    EXPECT_EQ(run.reason, QStringLiteral("本轮完成"));
    const QString warning = TORN_WARNING + QDir::toNativeSeparators(journal);
    EXPECT_EQ(run.count_level(QStringLiteral("WARNING")), 1);
    EXPECT_TRUE(run.logged(QStringLiteral("WARNING"), warning));
    EXPECT_EQ(
        test::read_file(MonitorStore::internal_folder(out) + QStringLiteral("/运行日志.log")).count(warning.toUtf8()),
        1);

    const Database db = read_database(out);
    const QByteArray repaired = test::read_file(journal);
    EXPECT_TRUE(repaired.startsWith(whole.left(last)));
    QStringList expected;
    for (const auto& [seq, event] : db.events) {
        EXPECT_TRUE(event.exported) << seq;
        expected << event.payload;
    }
    // Whole lines only, the torn event once, after the lines before it.
    EXPECT_TRUE(repaired.endsWith('\n'));
    EXPECT_EQ(whole_lines(repaired), expected);
}

// Temporary files that a cut left beside latest-values files, in the output folder and in the
// folders of preserved sources, go when the store opens; files of the same look that are not ours stay.
TEST(AfterACut, OpeningTheStoreRemovesLeftTemporaryFiles)
{
    test::TempDir dir;
    {
        MonitorStore store(dir.path(), true);
        const Json target = Json::object({{QStringLiteral("id"), QStringLiteral("t")},
                                          {QStringLiteral("locator"), QStringLiteral("https://example.com/t")},
                                          {QStringLiteral("kind"), QStringLiteral("url")},
                                          {QStringLiteral("origin"), QString()},
                                          {QStringLiteral("relative"), QStringLiteral("sub")},
                                          {QStringLiteral("label"), QStringLiteral("t")}});
        store.add_target(target);
        ASSERT_EQ(store.output_base(target), QStringLiteral("sub") + QDir::separator() + QStringLiteral("t"));
        store.close();
    }
    const QStringList ours = {QStringLiteral(".pq-0123456789abcdef.tmp"),
                              QStringLiteral("sub/.pq-fedcba9876543210.tmp")};
    const QStringList others = {QStringLiteral(".pq-export-0123456789abcdef.tmp"), QStringLiteral(".pq-notes.tmp"),
                                QStringLiteral("sub/.pq-0123456789ABCDEF.tmp"),
                                QStringLiteral("other/.pq-0123456789abcdef.tmp"),
                                QStringLiteral("sub/t.pq-latest.json")};
    for (const QString& name : ours + others)
        test::write_file(dir.file(name), "x");

    MonitorStore store(dir.path(), true);
    for (const QString& name : ours)
        EXPECT_FALSE(QFileInfo::exists(dir.file(name))) << name.toStdString();
    for (const QString& name : others)
        EXPECT_TRUE(QFileInfo::exists(dir.file(name))) << name.toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Disks, PowerCut,
    ::testing::Values(Variant{"SyncForcesData", CutDisk::Sync::ForcesData, CutDisk::Tear::DropUnforced},
                      Variant{"SyncForcesDataTornWrites", CutDisk::Sync::ForcesData, CutDisk::Tear::KeepHalf},
                      Variant{"SyncKeepsNothing", CutDisk::Sync::KeepsNothing, CutDisk::Tear::DropUnforced},
                      Variant{"SyncKeepsNothingTornWrites", CutDisk::Sync::KeepsNothing, CutDisk::Tear::KeepHalf}),
    [](const ::testing::TestParamInfo<Variant>& info) { return std::string(info.param.name); });

} // namespace
} // namespace lumivale
