#pragma once

#include <utility>
#include <vector>

#include <QString>
#include <QStringList>

#include "app/json.h"

namespace lumivale {

class SqliteDb;

// The outbox table of a state database: one row for each alert and remote channel that still
// has to take it, removed only once the channel's receiver accepted it. Every statement on the
// table is here. Works on a connection it does not own, which must outlive it; failures throw
// Error.
class NoticeOutbox final
{
public:
    // A waiting row and the payload of its event.
    struct Row
    {
        long long seq;
        Json event;
    };

    explicit NoticeOutbox(SqliteDb& db) : db_(db) {}

    // Creates the table and its index when missing; joins the caller's transaction if one is open.
    void create();

    // Queues the event numbered `event_seq` for each of `channels`, created at `created` (wall
    // seconds since 1970). Joins the open transaction: the rows are committed with the event.
    void enqueue(long long event_seq, const QStringList& channels, double created);

    // The number of waiting rows of each channel, by channel name.
    std::vector<std::pair<QString, long long>> waiting();
    // The oldest rows of `channel` (at most `limit`, oldest first) with their events' payloads.
    std::vector<Row> pending(const QString& channel, int limit);
    // Removes the rows numbered `seqs`, committed at once in a transaction of its own.
    void accept(const std::vector<long long>& seqs);
    // Removes every row created before `before` (wall seconds) in a transaction of its own and
    // returns how many each channel lost, by channel name; none when nothing was that old.
    std::vector<std::pair<QString, long long>> expire(double before);

private:
    // Runs `work` between BEGIN IMMEDIATE and COMMIT, rolling back when it throws.
    template <typename Work> void in_transaction(Work work);

    SqliteDb& db_;
};

} // namespace lumivale
