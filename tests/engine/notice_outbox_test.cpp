#include <gtest/gtest.h>

#include <memory>
#include <utility>
#include <vector>

#include "app/json.h"
#include "engine/monitor_store.h"
#include "engine/notice_outbox.h"
#include "engine/sqlite_db.h"
#include "support/qt_print.h"
#include "support/stored_target.h"
#include "support/temp_dir.h"

namespace lumivale {
namespace {

using Counts = std::vector<std::pair<QString, long long>>;

const QString A = QStringLiteral("甲");
const QString B = QStringLiteral("乙");

// A state database made by the store, holding three events, and the outbox over a connection of
// its own, as the sender has it.
class OutboxTable : public ::testing::Test
{
protected:
    void SetUp() override
    {
        {
            MonitorStore store(dir_.path());
            for (int i = 1; i <= 3; ++i) {
                const QString id = QStringLiteral("t%1").arg(i);
                events_.push_back(store.event(test::stored_target(id, QStringLiteral("https://a.cn/") + id),
                                              QStringLiteral("error"), QString(), std::nullopt, std::nullopt,
                                              QStringLiteral("HTTP 503"), true));
            }
            store.close();
        }
        db_ = std::make_unique<SqliteDb>(path(), false, 10000);
        outbox_ = std::make_unique<NoticeOutbox>(*db_);
    }

    QString path() const { return MonitorStore::database_path(dir_.path()); }
    long long event_seq(int index) const { return events_[std::size_t(index)][QStringLiteral("event_id")].as_int64(); }

    // The event payloads of a channel's waiting rows, oldest first.
    std::vector<Json> pending_events(const QString& channel, int limit = 100)
    {
        std::vector<Json> result;
        for (const NoticeOutbox::Row& row : outbox_->pending(channel, limit))
            result.push_back(row.event);
        return result;
    }

    test::TempDir dir_;
    std::vector<Json> events_;
    std::unique_ptr<SqliteDb> db_;
    std::unique_ptr<NoticeOutbox> outbox_;
};

TEST_F(OutboxTable, PendingListsAChannelsOldestRowsWithTheirEvents)
{
    outbox_->enqueue(event_seq(0), {A, B}, 100);
    outbox_->enqueue(event_seq(1), {A}, 100);
    outbox_->enqueue(event_seq(2), {A}, 100);
    EXPECT_EQ(outbox_->waiting(), (Counts{{B, 1}, {A, 3}}));
    EXPECT_EQ(pending_events(A), (std::vector<Json>{events_[0], events_[1], events_[2]}));
    EXPECT_EQ(pending_events(A, 2), (std::vector<Json>{events_[0], events_[1]}));
    EXPECT_EQ(pending_events(B), (std::vector<Json>{events_[0]}));
    EXPECT_TRUE(pending_events(QStringLiteral("丙")).empty());

    // The next run opens the same folder: what waits is kept.
    {
        MonitorStore again(dir_.path());
    }
    outbox_->create();
    EXPECT_EQ(outbox_->waiting(), (Counts{{B, 1}, {A, 3}}));
}

TEST_F(OutboxTable, AcceptRemovesOnlyTheAcceptedRowsAndCommits)
{
    outbox_->enqueue(event_seq(0), {A, B}, 100);
    outbox_->enqueue(event_seq(1), {A}, 100);
    outbox_->enqueue(event_seq(2), {A}, 100);
    const std::vector<NoticeOutbox::Row> first = outbox_->pending(A, 2);
    ASSERT_EQ(first.size(), 2u);
    outbox_->accept({first[0].seq, first[1].seq});
    EXPECT_FALSE(db_->in_transaction());

    SqliteDb reader(path(), true, 10000);
    NoticeOutbox seen(reader);
    EXPECT_EQ(seen.waiting(), (Counts{{B, 1}, {A, 1}}));
    const std::vector<NoticeOutbox::Row> left = seen.pending(A, 100);
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].event, events_[2]);
    EXPECT_GT(left[0].seq, first[1].seq);
}

// Rows strictly older than the cut go, counted per channel, and only once.
TEST_F(OutboxTable, ExpireDropsOlderRowsAndCountsThemPerChannel)
{
    outbox_->enqueue(event_seq(0), {A, B}, 100);
    outbox_->enqueue(event_seq(1), {A}, 100);
    outbox_->enqueue(event_seq(2), {A}, 200);
    EXPECT_EQ(outbox_->expire(100), Counts{});
    EXPECT_EQ(outbox_->expire(150), (Counts{{B, 1}, {A, 2}}));
    EXPECT_FALSE(db_->in_transaction());
    EXPECT_EQ(outbox_->expire(150), Counts{});
    EXPECT_EQ(pending_events(A), (std::vector<Json>{events_[2]}));
    EXPECT_EQ(outbox_->waiting(), (Counts{{A, 1}}));
}

// Queued rows belong to the writer's transaction: nobody sends them before the commit, and a
// rollback takes them back with the event.
TEST_F(OutboxTable, EnqueueJoinsTheOpenTransaction)
{
    SqliteDb reader(path(), true, 10000);
    NoticeOutbox seen(reader);
    db_->exec("BEGIN IMMEDIATE");
    outbox_->enqueue(event_seq(0), {A}, 100);
    EXPECT_EQ(seen.waiting(), Counts{});
    db_->exec("ROLLBACK");
    EXPECT_EQ(outbox_->waiting(), Counts{});

    db_->exec("BEGIN IMMEDIATE");
    outbox_->enqueue(event_seq(1), {A}, 100);
    db_->exec("COMMIT");
    EXPECT_EQ(seen.pending(A, 10).size(), 1u);
}

} // namespace
} // namespace lumivale
