#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <map>
#include <random>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QThread>

#include "app/error.h"
#include "app/json.h"
#include "engine/sqlite_db.h"
#include "support/http_server.h"
#include "support/qt_print.h"
#include "support/temp_dir.h"

namespace lumivale {
namespace {

constexpr int TARGETS = 40;

// 20 killed runs, or LUMIVALE_CRASH_TRIALS of them for a longer campaign.
int killed_runs()
{
    bool ok = false;
    const int trials = qEnvironmentVariableIntValue("LUMIVALE_CRASH_TRIALS", &ok);
    return ok && trials > 0 ? trials : 20;
}

QByteArray read_all(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Headless runs killed at random moments: whatever was committed reaches the journals at the
// next start, journals hold whole lines only, repeats share their event id, latest files parse.
TEST(CrashSafety, KilledRunsLoseNoCommittedEvent)
{
    test::HttpServer server;
    std::atomic<int> served{0};
    QStringList urls;
    for (int i = 0; i < TARGETS; ++i) {
        const QByteArray path = "/p" + QByteArray::number(i);
        // Every answer carries a new number, so every check records a change.
        server.on(path, [&served](const test::HttpRequest&) {
            return test::HttpReply::html("<html><body><span class=\"price\">" + QByteArray::number(++served) +
                                         "</span></body></html>");
        });
        urls << server.url(QString::fromLatin1(path));
    }
    test::TempDir dir;
    QFile list(dir.file(QStringLiteral("list.txt")));
    ASSERT_TRUE(list.open(QIODevice::WriteOnly));
    list.write(urls.join(QLatin1Char('\n')).toUtf8());
    list.close();
    const QString out = dir.file(QStringLiteral("out"));
    const Json task = Json::object(
        {{QStringLiteral("version"), 1},
         {QStringLiteral("inputs"), Json::array({dir.file(QStringLiteral("list.txt"))})},
         {QStringLiteral("output"), out},
         {QStringLiteral("options"), Json::object({{QStringLiteral("once"), true},
                                                   {QStringLiteral("workers"), 4},
                                                   {QStringLiteral("host_gap"), 0},
                                                   {QStringLiteral("retries"), 0},
                                                   {QStringLiteral("use_system_proxy"), false}})},
         {QStringLiteral("fields"), Json::array({Json::object({{QStringLiteral("name"), QStringLiteral("price")},
                                                               {QStringLiteral("mode"), QStringLiteral("css")},
                                                               {QStringLiteral("expression"), QStringLiteral(".price")},
                                                               {QStringLiteral("id"), QStringLiteral("p")}})})}});
    QFile task_file(dir.file(QStringLiteral("task.json")));
    ASSERT_TRUE(task_file.open(QIODevice::WriteOnly));
    task_file.write(json_line(task).toUtf8());
    task_file.close();

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    std::mt19937 random(12345);
    std::uniform_int_distribution<int> delay_ms(0, 300);
    int finished_on_their_own = 0;
    const int killed = killed_runs();
    // Two runs at the end are never killed: the second records changes whatever the kills left, so
    // the events outnumber the targets however slowly a loaded machine starts the killed ones.
    for (int run = 0; run <= killed + 1; ++run) {
        QProcess process;
        process.setProcessEnvironment(environment);
        process.start(QStringLiteral(LUMIVALE_CLI_PATH), {QStringLiteral("run"), task_file.fileName()});
        ASSERT_TRUE(process.waitForStarted(30000));
        if (run < killed) {
            // The kill's moment counts from the start line, so a slow start on a loaded machine
            // does not turn every trial into a kill before any check.
            QByteArray seen;
            while (!seen.contains(QStringLiteral("开始监测").toUtf8()) && process.waitForReadyRead(30000))
                seen += process.readAllStandardOutput();
        }
        if (run < killed && !process.waitForFinished(delay_ms(random))) {
            process.kill();
            ASSERT_TRUE(process.waitForFinished(60000));
            continue;
        }
        if (process.state() != QProcess::NotRunning) {
            ASSERT_TRUE(process.waitForFinished(60000));
        }
        EXPECT_EQ(process.exitCode(), 0);
        ++finished_on_their_own;
    }
    // The last runs were never killed: they replayed whatever the killed ones left behind.
    ASSERT_GE(finished_on_their_own, 2);

    std::map<long long, QByteArray> committed;
    {
        SqliteDb db(out + QStringLiteral("/_pellory/state.sqlite3"), true, 10000);
        auto rows = db.prepare("SELECT seq, payload, exported FROM events");
        while (rows.step()) {
            EXPECT_EQ(rows.integer(2), 1) << rows.integer(0);
            committed[rows.integer(0)] = rows.text(1).toUtf8();
        }
    }
    ASSERT_GT(committed.size(), size_t(TARGETS));

    std::map<long long, QByteArray> journalled;
    int torn_lines = 0;
    const QStringList journals = QDir(out).entryList({QStringLiteral("*.pq-changes.jsonl")}, QDir::Files);
    EXPECT_EQ(journals.size(), TARGETS);
    for (const QString& name : journals) {
        SCOPED_TRACE(name.toStdString());
        const QByteArray bytes = read_all(out + QLatin1Char('/') + name);
        torn_lines += bytes.endsWith('\n') ? 0 : 1;
        long long highest = 0;
        for (const QByteArray& line : bytes.split('\n')) {
            if (line.isEmpty())
                continue;
            long long id = 0;
            try {
                id = parse_json(QString::fromUtf8(line))[QStringLiteral("event_id")].as_int64();
            } catch (const Error&) {
                ++torn_lines;
                continue;
            }
            // A new id is above every earlier one of the file; an earlier id comes back only as an exact copy.
            if (id <= highest) {
                EXPECT_EQ(journalled[id], line) << id;
            } else {
                EXPECT_EQ(journalled.count(id), 0u) << id;
                journalled[id] = line;
                highest = id;
            }
        }
    }
    std::size_t lost = 0;
    for (const auto& [id, payload] : committed)
        lost += journalled.count(id) && journalled[id] == payload ? 0 : 1;
    EXPECT_EQ(journalled, committed);

    int unreadable_latest = 0;
    const QStringList latest = QDir(out).entryList({QStringLiteral("*.pq-latest.json")}, QDir::Files);
    EXPECT_EQ(latest.size(), TARGETS);
    for (const QString& name : latest) {
        try {
            parse_json(QString::fromUtf8(read_all(out + QLatin1Char('/') + name)));
        } catch (const Error&) {
            ++unreadable_latest;
        }
    }
    std::printf("%d killed runs, %d ended on their own: %zu events committed, %zu lost, %d torn journal lines, "
                "%d of %lld latest-values files unreadable\n",
                killed, finished_on_their_own, committed.size(), lost, torn_lines, unreadable_latest,
                static_cast<long long>(latest.size()));
    EXPECT_EQ(lost, 0u);
    EXPECT_EQ(torn_lines, 0);
    EXPECT_EQ(unreadable_latest, 0);
}

} // namespace
} // namespace lumivale
