#include <gtest/gtest.h>

#include <map>
#include <set>
#include <variant>

#include <QDateTime>
#include <QDir>
#include <QFile>

#include "app/json.h"
#include "app/stop_flag.h"
#include "notify/event_record.h"
#include "engine/monitor_store.h"
#include "engine/sqlite_db.h"
#include "engine/target_checks.h"
#include "engine/target_overview.h"
#include "engine/worker_support.h"
#include "extract/field_rule.h"
#include "support/qt_print.h"
#include "support/temp_dir.h"
#include "targets/target_record.h"

namespace lumivale {
namespace {

using test::field_record;
using test::task_config;
using test::write_file;

// The previous release's schema and statements, from the fixture.
struct PreviousRelease
{
    QByteArray schema;
    std::map<QString, QByteArray> statements;
};

const PreviousRelease& previous_release()
{
    static const PreviousRelease release = [] {
        PreviousRelease parsed;
        QFile file(QStringLiteral(LUMIVALE_TEST_DATA "/engine/previous_store.sql"));
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        QString section;
        for (const QByteArray& line : file.readAll().split('\n')) {
            if (line.startsWith("-- schema")) {
                section = QStringLiteral("schema");
            } else if (line.startsWith("-- statement ")) {
                section = QString::fromUtf8(line.mid(13)).trimmed();
            } else if (line.startsWith("--") || section.isEmpty()) {
                continue;
            } else if (section == QLatin1String("schema")) {
                parsed.schema += line + '\n';
            } else {
                parsed.statements[section] += line;
            }
        }
        return parsed;
    }();
    return release;
}

using Value = std::variant<QString, long long, double>;

// A connection to a folder's database that runs the previous release's statements by name.
class PreviousStore
{
public:
    explicit PreviousStore(const QString& output)
        : db_(QDir(MonitorStore::make_internal_folder(output)).filePath(QStringLiteral("state.sqlite3")), false, 5000)
    {
        // How that release opens a folder.
        db_.exec("PRAGMA journal_mode=WAL");
        db_.exec("PRAGMA synchronous=FULL");
        db_.exec("BEGIN IMMEDIATE");
        db_.exec(previous_release().schema.constData());
        db_.exec("COMMIT");
    }

    // Runs the statement; returns its rows' first columns as text.
    QStringList run(const char* name, const std::vector<Value>& values = {})
    {
        const auto found = previous_release().statements.find(QString::fromLatin1(name));
        if (found == previous_release().statements.end()) {
            ADD_FAILURE() << "no statement " << name;
            return {};
        }
        ran_.insert(found->first);
        SqliteStatement statement = db_.prepare(found->second.constData());
        int index = 1;
        for (const Value& value : values)
            std::visit([&](const auto& v) { statement.bind(index++, v); }, value);
        QStringList firsts;
        while (statement.step())
            firsts << statement.text(0);
        return firsts;
    }

    // Records an event as that release does: the row, then its number in the payload.
    long long event(const Json& target, const QString& kind, const QString& time, const QString& field,
                    const std::optional<QString>& old_value, const std::optional<QString>& new_value,
                    const QString& detail)
    {
        Json payload = event_payload(time, kind, target, field, old_value, new_value, detail, false, Json());
        run("add_event", {time, member_text(target, target_key::ID), kind, member_text(target, target_key::LOCATOR),
                          field, json_line(payload), member_text(target, target_key::LABEL)});
        const long long seq = db_.last_insert_rowid();
        payload.insert(event_key::EVENT_ID, seq);
        run("number_event", {json_line(payload), seq});
        return seq;
    }

    SqliteDb& db() { return db_; }
    // Every statement of the fixture that has not run yet.
    QStringList not_run() const
    {
        QStringList names;
        for (const auto& entry : previous_release().statements) {
            if (!ran_.count(entry.first))
                names << entry.first;
        }
        return names;
    }

private:
    SqliteDb db_;
    std::set<QString> ran_;
};

bool has_table(const QString& output, const char* name)
{
    SqliteDb db(MonitorStore::database_path(output), true, 5000);
    SqliteStatement find = db.prepare("SELECT 1 FROM sqlite_master WHERE name = ?1");
    find.bind(1, QString::fromLatin1(name));
    return find.step();
}

Json price_field()
{
    return field_record(QStringLiteral("f-price"), QStringLiteral("价格"), QStringLiteral("json"),
                        QStringLiteral("$.price"));
}

QString price_signature()
{
    return FieldRule::from_record(price_field()).signature();
}

class Migration : public ::testing::Test
{
protected:
    Migration()
    {
        write_file(page("a"), R"({"price": "120"})");
        write_file(page("c"), R"({"price": "7"})");
    }
    QString page(const char* name) const { return dir.file(QStringLiteral("pages/%1.html").arg(QLatin1String(name))); }
    QString out() const { return dir.file(QStringLiteral("out")); }
    Json task() const { return task_config({page("a"), page("c")}, out(), {price_field()}); }
    Json target(const char* name) const { return target_record(page(name)); }
    std::vector<OverviewRow> rows() const
    {
        const OverviewTask overview = overview_task(task());
        return read_overview(overview, overview_sources(overview, stop), false, stop);
    }

    test::TempDir dir;
    StopFlag stop;
};

const QString T0 = QStringLiteral("2024-05-01T08:00:00+08:00");
const QString T1 = QStringLiteral("2024-05-02T09:30:00+08:00");
const QString T2 = QStringLiteral("2024-05-03T10:45:00+08:00");

TEST_F(Migration, AFolderOfThePreviousReleaseOpensAndIsBroughtUpToDate)
{
    {
        PreviousStore previous(out());
        previous.run("add_target", {member_text(target("a"), target_key::ID), json_line(target("a"))});
        previous.run("add_target", {member_text(target("c"), target_key::ID), json_line(target("c"))});
        const QString a = member_text(target("a"), target_key::ID);
        const QString c = member_text(target("c"), target_key::ID);
        previous.event(target("a"), QStringLiteral("baseline"), T0, QStringLiteral("价格"), std::nullopt,
                       QStringLiteral("120"), QStringLiteral("建立首次基准"));
        previous.event(target("a"), QStringLiteral("change"), T1, QStringLiteral("价格"), QStringLiteral("120"),
                       QStringLiteral("99"), QStringLiteral("字段值发生变化"));
        previous.run("write_baseline", {a, QStringLiteral("f-price"), price_signature(), QStringLiteral("\"99\""), T1});
        // A later check that changed nothing moves only the baseline's time on.
        previous.run("write_baseline", {a, QStringLiteral("f-price"), price_signature(), QStringLiteral("\"99\""), T2});
        previous.run("add_failure", {c});
        previous.run("add_failure", {c});
        previous.event(target("c"), QStringLiteral("error"), T2, QString(), std::nullopt, std::nullopt,
                       QStringLiteral("连续失败 2 次；连接超时"));
    }

    // Read as it is: the overview reads the events, and changes nothing.
    const auto check = [this](const char* when) {
        SCOPED_TRACE(when);
        const std::vector<OverviewRow> shown = rows();
        ASSERT_EQ(shown.size(), 2u);
        EXPECT_EQ(overview_state(shown[0]), QStringLiteral("正常"));
        EXPECT_EQ(shown[0].last_checked, T2);
        EXPECT_EQ(shown[0].last_change, T1);
        EXPECT_EQ(shown[0].values[0].text, QStringLiteral("99"));
        EXPECT_EQ(overview_state(shown[1]), QStringLiteral("失败"));
        EXPECT_EQ(shown[1].failures, 2);
        EXPECT_EQ(shown[1].error, QStringLiteral("连接超时"));
        EXPECT_EQ(shown[1].last_checked, T2);
        EXPECT_TRUE(shown[1].last_change.isEmpty());
    };
    check("read by the overview");
    EXPECT_FALSE(has_table(out(), "target_checks"));

    // Opened by the store: the new table holds the same.
    MonitorStore(out()).close();
    EXPECT_TRUE(has_table(out(), "target_checks"));
    {
        SqliteDb db(MonitorStore::database_path(out()), true, 5000);
        SqliteStatement read =
            db.prepare("SELECT checked_at, error, changed_at FROM target_checks WHERE target_id = ?1");
        read.bind(1, member_text(target("c"), target_key::ID));
        ASSERT_TRUE(read.step());
        EXPECT_EQ(read.text(0), T2);
        EXPECT_EQ(read.text(1), QStringLiteral("连接超时"));
        EXPECT_TRUE(read.is_null(2));
    }
    check("opened by the store");

    // A run on the migrated folder goes on from there.
    ASSERT_EQ(test::run_worker(task()).reason, QStringLiteral("本轮完成"));
    const std::vector<OverviewRow> after = rows();
    EXPECT_EQ(after[0].values[0].text, QStringLiteral("120"));
    EXPECT_GT(time_msecs(after[0].last_change), time_msecs(T1));
    EXPECT_EQ(overview_state(after[1]), QStringLiteral("正常"));
}

TEST_F(Migration, ThePreviousReleaseRunsOnAFolderTheNewOneHasUsed)
{
    write_file(page("c"), "不是 JSON");
    ASSERT_EQ(test::run_worker(task()).reason, QStringLiteral("本轮完成"));
    ASSERT_EQ(overview_state(rows()[1]), QStringLiteral("失败"));
    const QString a = member_text(target("a"), target_key::ID);
    const QString c = member_text(target("c"), target_key::ID);
    // The previous release checks later than this one did.
    const QDateTime hour_later = QDateTime::currentDateTime().addSecs(3600);
    const QString later = hour_later.toOffsetFromUtc(hour_later.offsetFromUtc()).toString(Qt::ISODate);

    {
        // One round of the previous release: every statement it has, with its own order of work.
        PreviousStore previous(out());
        previous.run("pending_events", {100LL});
        previous.run("expired_outbox", {1e9});
        previous.run("drop_expired", {1e9});
        previous.run("mark_all_inactive");
        previous.run("add_target", {a, json_line(target("a"))});
        previous.run("add_target", {c, json_line(target("c"))});
        EXPECT_EQ(previous.run("active_count"), QStringList{QStringLiteral("2")});
        EXPECT_EQ(previous.run("next_batch", {0LL, 32LL}).size(), 2);
        previous.run("find_output", {a, QStringLiteral("[false, \".\"]")});
        previous.run("read_counter", {QStringLiteral("x")});
        previous.run("claimed_output", {QStringLiteral("x")});
        previous.run("add_output", {QStringLiteral("new"), QStringLiteral("[false, \".\"]"), QStringLiteral("new"),
                                    dir.file(QStringLiteral("out/new"))});
        previous.run("write_counter", {QStringLiteral("x"), 2LL});
        // a fails now, c reads again.
        previous.run("add_failure", {a});
        EXPECT_EQ(previous.run("read_failures", {a}), QStringList{QStringLiteral("1")});
        const long long failed = previous.event(target("a"), QStringLiteral("error"), later, QString(), std::nullopt,
                                                std::nullopt, QStringLiteral("连续失败 1 次；网页打不开"));
        previous.run("find_notice", {QStringLiteral("error:") + a});
        previous.run("write_notice", {QStringLiteral("error:") + a, 1.0});
        previous.run("queue_notice", {QStringLiteral("运营群"), failed, 1.0});
        previous.run("read_failures", {c});
        previous.run("clear_failures", {c});
        previous.event(target("c"), QStringLiteral("recovered"), later, QString(), std::nullopt, std::nullopt,
                       QStringLiteral("已从连续 1 次失败中恢复"));
        previous.run("read_baseline", {c, QStringLiteral("f-price"), price_signature()});
        previous.event(target("c"), QStringLiteral("baseline"), later, QStringLiteral("价格"), std::nullopt,
                       QStringLiteral("8"), QStringLiteral("建立首次基准"));
        previous.run("write_baseline",
                     {c, QStringLiteral("f-price"), price_signature(), QStringLiteral("\"8\""), later});
        previous.run("mark_exported", {failed});
        previous.run("outbox_rows", {QStringLiteral("运营群"), 20LL});
        previous.run("sent_notice", {1LL});
        EXPECT_FALSE(previous.run("history_page", {QStringLiteral("error"), QStringLiteral("a"), 1000000LL}).isEmpty());
        EXPECT_EQ(previous.not_run(), QStringList());
    }

    // What that release recorded shows, read as it is and after the store folded it in.
    for (const bool opened : {false, true}) {
        SCOPED_TRACE(opened ? "opened by the store" : "read by the overview");
        if (opened)
            MonitorStore(out()).close();
        const std::vector<OverviewRow> shown = rows();
        EXPECT_EQ(overview_state(shown[0]), QStringLiteral("失败"));
        EXPECT_EQ(shown[0].error, QStringLiteral("网页打不开"));
        EXPECT_EQ(shown[0].values[0].text, QStringLiteral("120")) << "the last good value stays";
        EXPECT_EQ(overview_state(shown[1]), QStringLiteral("正常"));
        EXPECT_EQ(shown[1].last_checked, later);
        // Its extraction failure was before the previous release read the field again.
        EXPECT_EQ(shown[1].values[0].state, OverviewValue::State::present);
        EXPECT_EQ(shown[1].values[0].text, QStringLiteral("8"));
    }
}

} // namespace
} // namespace lumivale
