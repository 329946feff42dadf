#include <gtest/gtest.h>

#include <map>
#include <vector>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "app/error.h"
#include "app/json.h"
#include "app/paths.h"
#include "app/stop_flag.h"
#include "engine/monitor_store.h"
#include "engine/sqlite_db.h"
#include "support/links.h"
#include "support/manual_clock.h"
#include "support/temp_dir.h"

namespace lumivale {
namespace {

Json target(const QString& id, const QString& label, const QString& relative = QStringLiteral("."))
{
    return Json::object({
        {QStringLiteral("id"), id},
        {QStringLiteral("locator"), QString(QStringLiteral("https://example.com/") + id)},
        {QStringLiteral("kind"), QStringLiteral("url")},
        {QStringLiteral("origin"), QString()},
        {QStringLiteral("relative"), relative},
        {QStringLiteral("label"), label},
    });
}

QStringList journal_lines(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

TEST(MonitorStore, SuffixesNeverGoDownNorReuseNames)
{
    test::TempDir dir;
    MonitorStore store(dir.path());
    EXPECT_EQ(store.output_base(target(QStringLiteral("a"), QStringLiteral("价格"))), QStringLiteral("价格"));
    EXPECT_EQ(store.output_base(target(QStringLiteral("b"), QStringLiteral("价格"))), QStringLiteral("价格_2"));
    EXPECT_EQ(store.output_base(target(QStringLiteral("c"), QStringLiteral("价格"))), QStringLiteral("价格_3"));
    // Asking again returns the allocated base.
    EXPECT_EQ(store.output_base(target(QStringLiteral("b"), QStringLiteral("价格"))), QStringLiteral("价格_2"));
    EXPECT_EQ(store.output_base(target(QStringLiteral("d"), QStringLiteral("价格"))), QStringLiteral("价格_4"));
}

TEST(MonitorStore, FilesOnDiskWithoutARowAreNotReused)
{
    test::TempDir dir;
    QFile stray(dir.file(QStringLiteral("page.pq-changes.jsonl")));
    ASSERT_TRUE(stray.open(QIODevice::WriteOnly));
    stray.write("old\n");
    stray.close();
    MonitorStore store(dir.path());
    EXPECT_EQ(store.output_base(target(QStringLiteral("a"), QStringLiteral("page"))), QStringLiteral("page_2"));
}

TEST(MonitorStore, LayoutsAndSubfolders)
{
    test::TempDir dir;
    const QChar sep = QDir::separator();
    {
        MonitorStore flat(dir.path(), false);
        EXPECT_EQ(flat.output_base(target(QStringLiteral("a"), QStringLiteral("x"), QStringLiteral("sub"))),
                  QStringLiteral("x"));
    }
    MonitorStore store(dir.path(), true);
    // Another layout of the same target gets a base of its own.
    EXPECT_EQ(store.output_base(target(QStringLiteral("a"), QStringLiteral("x"), QStringLiteral("sub"))),
              QStringLiteral("sub") + sep + QStringLiteral("x"));
    EXPECT_EQ(store.output_base(target(QStringLiteral("b"), QStringLiteral("y"), QStringLiteral("_PELLORY/x"))),
              QStringLiteral("_pellory_sources") + sep + QStringLiteral("x") + sep + QStringLiteral("y"));
    EXPECT_EQ(store.output_base(target(QStringLiteral("c"), QStringLiteral("z"), QStringLiteral("../../up"))),
              QStringLiteral("up") + sep + QStringLiteral("z"));
    EXPECT_EQ(store.output_base(target(QStringLiteral("d"), QStringLiteral("w"), QStringLiteral("."))),
              QStringLiteral("w"));
}

// Output bases are claimed under the path keys of where they resolve: links inside the directory
// resolved, folders that exist and folders that do not yet.
TEST(MonitorStore, BasesAreClaimedUnderTheirPathKeys)
{
    test::TempDir dir;
    ASSERT_TRUE(QDir().mkpath(dir.file(QStringLiteral("sub"))));
    ASSERT_TRUE(QDir().mkpath(dir.file(QStringLiteral("real"))));
    MonitorStore store(dir.path(), true);
    struct Case
    {
        const char* id;
        const char* relative;
    };
    std::vector<Case> cases = {{"a", "."}, {"b", "sub"}, {"c", "sub"}, {"d", "missing/deeper"}};
    // A folder reached through a link; not on Windows, where QFile::link makes a shell shortcut
    // that no path function follows.
#ifndef Q_OS_WIN
    ASSERT_TRUE(QFile::link(dir.file(QStringLiteral("real")), dir.file(QStringLiteral("alias"))));
    cases.push_back({"e", "alias"});
#endif
    std::map<QString, QString> keys;
    for (const auto& c : cases) {
        const QString base =
            store.output_base(target(QString::fromUtf8(c.id), QStringLiteral("价格"), QString::fromUtf8(c.relative)));
        keys[QString::fromUtf8(c.id)] = path_key(QDir(store.directory()).filePath(base));
    }
    store.close();
    SqliteDb db(QDir(dir.path()).filePath(QStringLiteral("_pellory/state.sqlite3")), true, 1000);
    auto rows = db.prepare("SELECT target_id, base_key FROM outputs");
    std::map<QString, QString> stored;
    while (rows.step())
        stored[rows.text(0)] = rows.text(1);
    EXPECT_EQ(stored, keys);
#ifndef Q_OS_WIN
    EXPECT_EQ(stored[QStringLiteral("e")], path_key(dir.file(QStringLiteral("real/价格"))));
#endif
}

TEST(MonitorStore, OutputPathRefusesLinksLeadingOutside)
{
    SKIP_WITHOUT_FILE_SYSTEM_LINKS();
    test::TempDir dir;
    test::TempDir elsewhere;
    MonitorStore store(dir.path(), true);
    ASSERT_TRUE(QFile::link(elsewhere.path(), dir.file(QStringLiteral("escape"))));
    EXPECT_EQ(store.output_path(QStringLiteral("inside/a")),
              QDir(store.directory()).filePath(QStringLiteral("inside/a")));
    try {
        store.output_path(QStringLiteral("escape/a"));
        FAIL() << "a link leading outside was accepted";
    } catch (const Error& e) {
        EXPECT_EQ(e.message(), QStringLiteral("输出目录中的链接指向了保存目录以外的位置，请选择其他保存目录"));
    }
    EXPECT_THROW(store.output_base(target(QStringLiteral("a"), QStringLiteral("x"), QStringLiteral("escape"))), Error);

    // Folders are resolved once a run, so each of these is asked after a first, clean answer.
    ASSERT_TRUE(QDir().mkpath(dir.file(QStringLiteral("real"))));
    EXPECT_NO_THROW(store.output_path(QStringLiteral("real/b.pq-latest.json")));
    // The entry itself becomes a link in a folder already found clean, to a file or to nothing yet.
    for (const QString& name : {QStringLiteral("b"), QStringLiteral("dangling")}) {
        if (name == QLatin1String("b")) {
            QFile outside(elsewhere.file(name));
            ASSERT_TRUE(outside.open(QIODevice::WriteOnly));
        }
        const QString relative = QStringLiteral("real/") + name + QStringLiteral(".pq-latest.json");
        ASSERT_TRUE(QFile::link(elsewhere.file(name), dir.file(relative)));
        EXPECT_THROW(store.output_path(relative), Error) << name.toStdString();
    }
    // A folder that did not exist yet turns up as a link.
    EXPECT_NO_THROW(store.output_path(QStringLiteral("later/c")));
    ASSERT_TRUE(QFile::link(elsewhere.path(), dir.file(QStringLiteral("later"))));
    EXPECT_THROW(store.output_path(QStringLiteral("later/c")), Error);
}

TEST(MonitorStore, FirstOccurrenceInAScanWins)
{
    test::TempDir dir;
    MonitorStore store(dir.path());
    store.mark_all_inactive();
    store.add_target(target(QStringLiteral("t"), QStringLiteral("first")));
    store.add_target(target(QStringLiteral("t"), QStringLiteral("second")));
    auto batch = store.next_batch(0, 10);
    ASSERT_EQ(batch.size(), 1u);
    EXPECT_EQ(batch[0].second[QStringLiteral("label")].as_string(), QStringLiteral("first"));

    store.mark_all_inactive();
    EXPECT_EQ(store.active_count(), 0);
    store.add_target(target(QStringLiteral("t"), QStringLiteral("second")));
    store.add_target(target(QStringLiteral("t"), QStringLiteral("third")));
    batch = store.next_batch(0, 10);
    ASSERT_EQ(batch.size(), 1u);
    EXPECT_EQ(batch[0].second[QStringLiteral("label")].as_string(), QStringLiteral("second"));
    EXPECT_EQ(batch[0].first, 1);
}

TEST(MonitorStore, BusyHostsCountActiveSpacedTargetsAsTheLimiterKeysHosts)
{
    test::TempDir dir;
    MonitorStore store(dir.path());
    int next = 0;
    const auto add = [&](const QString& locator, const QString& kind = QStringLiteral("url")) {
        Json record = target(QStringLiteral("t%1").arg(++next), QStringLiteral("t"));
        record.insert(QStringLiteral("locator"), locator);
        record.insert(QStringLiteral("kind"), kind);
        store.add_target(record);
    };
    // Letter case and paths do not part a host; a port does.
    for (const char* locator :
         {"http://Shop.example/1", "http://shop.example/2?x", "https://SHOP.EXAMPLE/3", "http://shop.example/4"})
        add(QString::fromLatin1(locator));
    for (int i = 0; i < 3; ++i)
        add(QStringLiteral("http://shop.example:8080/%1").arg(i));
    for (int i = 0; i < 3; ++i)
        add(QStringLiteral("http://b.example/%1").arg(i));
    add(QStringLiteral("http://small.example/"));
    // Local files are never spaced.
    for (int i = 0; i < 5; ++i)
        add(QStringLiteral("/data/page%1.html").arg(i), QStringLiteral("file"));
    store.commit();

    BusyHosts hosts = store.busy_hosts(2, 5);
    using Counts = std::vector<std::pair<QString, long long>>;
    // Most targets first, a tie by name.
    EXPECT_EQ(hosts.busiest, (Counts{{QStringLiteral("shop.example"), 4},
                                     {QStringLiteral("b.example"), 3},
                                     {QStringLiteral("shop.example:8080"), 3}}));
    EXPECT_EQ(hosts.more, 0);
    hosts = store.busy_hosts(0, 2);
    EXPECT_EQ(hosts.busiest.size(), 2u);
    EXPECT_EQ(hosts.more, 2) << "the two hosts left out are counted";
    EXPECT_TRUE(store.busy_hosts(4, 5).busiest.empty());

    // Only the targets of the last scan count, at the address that scan gave them.
    store.mark_all_inactive();
    store.add_target(target(QStringLiteral("t8"), QStringLiteral("t")));
    EXPECT_TRUE(store.busy_hosts(1, 5).busiest.empty());
    EXPECT_EQ(store.busy_hosts(0, 5).busiest, (Counts{{QStringLiteral("example.com"), 1}}));
    store.commit();
}

TEST(MonitorStore, BatchesFailuresAndBaselines)
{
    test::TempDir dir;
    MonitorStore store(dir.path());
    for (int i = 1; i <= 5; ++i)
        store.add_target(target(QString::number(i), QStringLiteral("t")));
    auto first = store.next_batch(0, 2);
    ASSERT_EQ(first.size(), 2u);
    auto rest = store.next_batch(first.back().first, 10);
    ASSERT_EQ(rest.size(), 3u);
    EXPECT_EQ(rest.front().first, 3);

    EXPECT_EQ(store.add_failure(QStringLiteral("1")), 1);
    EXPECT_EQ(store.add_failure(QStringLiteral("1")), 2);
    EXPECT_EQ(store.clear_failures(QStringLiteral("1")), 2);
    EXPECT_EQ(store.clear_failures(QStringLiteral("1")), 0);

    EXPECT_FALSE(store.read_baseline(QStringLiteral("1"), QStringLiteral("f"), QStringLiteral("s")));
    store.write_baseline(QStringLiteral("1"), QStringLiteral("f"), QStringLiteral("s"), std::nullopt,
                         QStringLiteral("2026-01-01T00:00:00+08:00"));
    auto missing = store.read_baseline(QStringLiteral("1"), QStringLiteral("f"), QStringLiteral("s"));
    ASSERT_TRUE(missing);
    EXPECT_FALSE(*missing);
    store.write_baseline(QStringLiteral("1"), QStringLiteral("f"), QStringLiteral("s"), QString(),
                         QStringLiteral("2026-01-01T00:00:01+08:00"));
    auto empty = store.read_baseline(QStringLiteral("1"), QStringLiteral("f"), QStringLiteral("s"));
    ASSERT_TRUE(empty && *empty);
    EXPECT_EQ(**empty, QString());
    store.commit();
}

TEST(MonitorStore, UncommittedWritesAreLostCommittedOnesSurvive)
{
    test::TempDir dir;
    {
        MonitorStore store(dir.path());
        store.add_target(target(QStringLiteral("kept"), QStringLiteral("k")));
        store.commit();
        store.add_target(target(QStringLiteral("lost"), QStringLiteral("l")));
        // Destroyed without commit, as after a crash.
    }
    MonitorStore store(dir.path());
    auto batch = store.next_batch(0, 10);
    ASSERT_EQ(batch.size(), 1u);
    EXPECT_EQ(batch[0].second[QStringLiteral("id")].as_string(), QStringLiteral("kept"));
}

TEST(MonitorStore, NoticeCooldownRunsFromTheLastAllowedNotice)
{
    test::TempDir dir;
    MonitorStore store(dir.path());
    test::ManualClock clock;
    store.set_clock(clock);
    clock.set_wall(1000.0);
    const QString key = QStringLiteral("field:t:f:s");
    EXPECT_TRUE(store.allow_notice(key, 60));
    clock.set_wall(1059.9);
    EXPECT_FALSE(store.allow_notice(key, 60));
    clock.set_wall(1060.0);
    EXPECT_TRUE(store.allow_notice(key, 60));
    clock.set_wall(1000.0); // the clock went backwards
    EXPECT_TRUE(store.allow_notice(key, 60));
    EXPECT_TRUE(store.allow_notice(key, 0));
}

TEST(MonitorStore, EventsAreJournalledWithTheirSeq)
{
    test::TempDir dir;
    MonitorStore store(dir.path());
    const Json t = target(QStringLiteral("t"), QStringLiteral("商品"));
    store.add_target(t);
    const Json meta = Json::object({{QStringLiteral("status"), 200}});
    Json first = store.event(t, QStringLiteral("baseline"), QStringLiteral("价格"), std::nullopt, QStringLiteral("120"),
                             QStringLiteral("首次记录"), false, meta);
    Json second = store.event(t, QStringLiteral("change"), QStringLiteral("价格"), QStringLiteral("120"),
                              QStringLiteral("90"), QStringLiteral("detail"), true);
    EXPECT_EQ(first[QStringLiteral("event_id")].as_int64(), 1);
    EXPECT_EQ(second[QStringLiteral("event_id")].as_int64(), 2);
    QStringList keys;
    for (const auto& member : second.members())
        keys << member.first;
    EXPECT_EQ(
        keys.join(QLatin1Char(',')),
        QStringLiteral("time,type,target,source_file,name,field,old,new,detail,notification_requested,meta,event_id"));
    store.commit();
    store.flush_events();

    const QStringList lines = journal_lines(dir.file(QStringLiteral("商品.pq-changes.jsonl")));
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines[0], json_line(first));
    EXPECT_EQ(lines[1], json_line(second));
    EXPECT_TRUE(lines[1].contains(QStringLiteral("\"old\": \"120\", \"new\": \"90\"")));
    EXPECT_TRUE(lines[1].endsWith(QStringLiteral("\"meta\": {}, \"event_id\": 2}")));

    // The database payload carries the same event_id.
    store.close();
    SqliteDb db(QDir(dir.path()).filePath(QStringLiteral("_pellory/state.sqlite3")), true, 1000);
    auto rows = db.prepare("SELECT seq, payload, exported FROM events ORDER BY seq");
    ASSERT_TRUE(rows.step());
    EXPECT_EQ(rows.text(1), lines[0]);
    EXPECT_EQ(rows.integer(2), 1);
}

// Events are numbered by the store itself; the table's sequence stays the one an older program,
// which lets the table number its rows, goes on from.
TEST(MonitorStore, EventNumbersFollowTheTablesSequenceBothWays)
{
    test::TempDir dir;
    const QString database = QDir(dir.path()).filePath(QStringLiteral("_pellory/state.sqlite3"));
    const Json t = target(QStringLiteral("t"), QStringLiteral("商品"));
    const auto older_program_event = [&database] {
        SqliteDb db(database, false, 1000);
        db.exec("INSERT INTO events (time, target_id, kind, locator, field_name, payload, relbase) "
                "VALUES ('', 't', 'error', '', '', '{}', '商品')");
        auto seq = db.prepare("SELECT MAX(seq) FROM events");
        seq.step();
        return seq.integer(0);
    };
    const auto sequence = [&database] {
        SqliteDb db(database, true, 1000);
        auto seq = db.prepare("SELECT seq FROM sqlite_sequence WHERE name = 'events'");
        return seq.step() ? seq.integer(0) : -1;
    };
    {
        MonitorStore store(dir.path());
        EXPECT_EQ(store.event(t, QStringLiteral("error"))[QStringLiteral("event_id")].as_int64(), 1);
        EXPECT_EQ(store.event(t, QStringLiteral("error"))[QStringLiteral("event_id")].as_int64(), 2);
        store.close();
    }
    EXPECT_EQ(sequence(), 2);
    EXPECT_EQ(older_program_event(), 3);
    {
        // A number once used is never given again, even when its row is gone.
        SqliteDb db(database, false, 1000);
        db.exec("DELETE FROM events WHERE seq = 3");
    }
    {
        MonitorStore store(dir.path());
        const Json payload = store.event(t, QStringLiteral("error"));
        EXPECT_EQ(payload[QStringLiteral("event_id")].as_int64(), 4);
        store.close();
        SqliteDb db(database, true, 1000);
        auto row = db.prepare("SELECT payload FROM events WHERE seq = 4");
        ASSERT_TRUE(row.step());
        EXPECT_EQ(row.text(0), json_line(payload));
    }
    EXPECT_EQ(sequence(), 4);
    EXPECT_EQ(older_program_event(), 5);
}

TEST(MonitorStore, FlushWithStopWritesOneBatch)
{
    test::TempDir dir;
    MonitorStore store(dir.path());
    const Json t = target(QStringLiteral("t"), QStringLiteral("many"));
    for (int i = 0; i < 250; ++i)
        store.event(t, QStringLiteral("error"), QString(), std::nullopt, std::nullopt, QStringLiteral("x"));
    store.commit();
    StopFlag stop;
    stop.set();
    const QString journal = dir.file(QStringLiteral("many.pq-changes.jsonl"));
    store.flush_events(&stop);
    EXPECT_EQ(journal_lines(journal).size(), 100);
    store.flush_events(&stop);
    EXPECT_EQ(journal_lines(journal).size(), 200);
    store.flush_events();
    EXPECT_EQ(journal_lines(journal).size(), 250);
}

// A batch: the latest-values files and every journal written side by side, each journal's lines in
// event order; nothing is marked journalled while any file of the batch failed.
TEST(MonitorStore, BatchWritesFilesAndJournalsTogether)
{
    test::TempDir dir;
    MonitorStore store(dir.path());
    const Json a = target(QStringLiteral("a"), QStringLiteral("甲"));
    const Json b = target(QStringLiteral("b"), QStringLiteral("乙"));
    const Json c = target(QStringLiteral("c"), QStringLiteral("丙"));
    std::vector<long long> ids;
    for (const Json* t : {&a, &b, &a, &c, &a})
        ids.push_back(store.event(*t, QStringLiteral("error"))[QStringLiteral("event_id")].as_int64());
    store.commit();
    // c's journal cannot be appended to: a folder stands in its place.
    ASSERT_TRUE(QDir().mkpath(dir.file(QStringLiteral("丙.pq-changes.jsonl"))));
    std::vector<LatestFile> latest;
    for (const QString& name : {QStringLiteral("甲"), QStringLiteral("乙")})
        latest.push_back({store.output_path(name + QStringLiteral(".pq-latest.json")), name.toUtf8()});

    EXPECT_THROW(store.write_files(latest), Error);
    const auto unexported = [&dir] {
        SqliteDb db(QDir(dir.path()).filePath(QStringLiteral("_pellory/state.sqlite3")), true, 1000);
        auto rows = db.prepare("SELECT COUNT(*) FROM events WHERE exported = 0");
        rows.step();
        return rows.integer(0);
    };
    EXPECT_EQ(unexported(), 5);

    ASSERT_TRUE(QDir(dir.file(QStringLiteral("丙.pq-changes.jsonl"))).removeRecursively());
    store.write_files(latest);
    EXPECT_EQ(unexported(), 0);
    const auto ids_in = [&dir](const QString& journal) {
        std::vector<long long> found;
        for (const QString& line : journal_lines(dir.file(journal)))
            found.push_back(parse_json(line)[QStringLiteral("event_id")].as_int64());
        return found;
    };
    // The failed attempt may have written a's and b's lines already: repeats are exact copies of
    // earlier ids, never out of order.
    const std::vector<long long> a_ids = ids_in(QStringLiteral("甲.pq-changes.jsonl"));
    EXPECT_TRUE(a_ids == (std::vector<long long>{1, 3, 5}) || a_ids == (std::vector<long long>{1, 3, 5, 1, 3, 5}));
    EXPECT_EQ(ids_in(QStringLiteral("丙.pq-changes.jsonl")), (std::vector<long long>{4}));
    for (const QString& name : {QStringLiteral("甲"), QStringLiteral("乙")}) {
        QFile file(dir.file(name + QStringLiteral(".pq-latest.json")));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(file.readAll(), name.toUtf8());
    }
    // No temporary file is left beside them.
    EXPECT_TRUE(QDir(dir.path()).entryList({QStringLiteral(".pq-*")}, QDir::Files | QDir::Hidden).isEmpty());
}

} // namespace
} // namespace lumivale
