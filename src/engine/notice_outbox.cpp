#include "engine/notice_outbox.h"

#include "engine/sqlite_db.h"

namespace lumivale {

namespace {

const char* const SCHEMA = R"sql(
CREATE TABLE IF NOT EXISTS outbox (
    seq INTEGER PRIMARY KEY AUTOINCREMENT,
    channel TEXT NOT NULL,
    event_seq INTEGER NOT NULL,
    created REAL NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_outbox_channel ON outbox (channel, seq);
)sql";

} // namespace

template <typename Work> void NoticeOutbox::in_transaction(Work work)
{
    db_.exec("BEGIN IMMEDIATE");
    try {
        work();
        db_.exec("COMMIT");
    } catch (...) {
        if (db_.in_transaction())
            db_.exec("ROLLBACK");
        throw;
    }
}

void NoticeOutbox::create()
{
    db_.exec(SCHEMA);
}

void NoticeOutbox::enqueue(long long event_seq, const QStringList& channels, double created)
{
    auto queue = db_.kept("INSERT INTO outbox (channel, event_seq, created) VALUES (?1, ?2, ?3)");
    for (const QString& channel : channels) {
        queue.reset();
        queue.bind(1, channel).bind(2, event_seq).bind(3, created);
        queue.run();
    }
}

std::vector<std::pair<QString, long long>> NoticeOutbox::waiting()
{
    std::vector<std::pair<QString, long long>> counts;
    auto count = db_.kept("SELECT channel, COUNT(*) FROM outbox GROUP BY channel ORDER BY channel");
    while (count.step())
        counts.emplace_back(count.text(0), count.integer(1));
    return counts;
}

std::vector<NoticeOutbox::Row> NoticeOutbox::pending(const QString& channel, int limit)
{
    std::vector<Row> rows;
    auto select = db_.kept("SELECT o.seq, e.payload FROM outbox o JOIN events e ON e.seq = o.event_seq "
                           "WHERE o.channel = ?1 ORDER BY o.seq LIMIT ?2");
    select.bind(1, channel).bind(2, static_cast<long long>(limit));
    while (select.step())
        rows.push_back({select.integer(0), parse_json(select.text(1))});
    return rows;
}

void NoticeOutbox::accept(const std::vector<long long>& seqs)
{
    in_transaction([&] {
        auto remove = db_.kept("DELETE FROM outbox WHERE seq = ?1");
        for (const long long seq : seqs) {
            remove.reset();
            remove.bind(1, seq);
            remove.run();
        }
    });
}

std::vector<std::pair<QString, long long>> NoticeOutbox::expire(double before)
{
    const auto old_rows = [this, before] {
        std::vector<std::pair<QString, long long>> counts;
        auto find =
            db_.kept("SELECT channel, COUNT(*) FROM outbox WHERE created < ?1 GROUP BY channel ORDER BY channel");
        find.bind(1, before);
        while (find.step())
            counts.emplace_back(find.text(0), find.integer(1));
        return counts;
    };
    // Looked for without the write lock first: most passes find nothing, and the lock would wait
    // for the worker's open transaction.
    std::vector<std::pair<QString, long long>> expired = old_rows();
    if (expired.empty())
        return expired;
    in_transaction([&] {
        // Counted again under the lock, so the count is what goes.
        expired = old_rows();
        db_.kept("DELETE FROM outbox WHERE created < ?1").bind(1, before).run();
    });
    return expired;
}

} // namespace lumivale
