#include "engine/notice_sender.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include <QSet>

#include "app/clock.h"
#include "app/error.h"
#include "app/json.h"
#include "engine/notice_outbox.h"
#include "engine/sqlite_db.h"
#include "notify/channel_sender.h"

namespace lumivale {

namespace {

// Seconds before the next try after the first, second... failure; the last repeats.
constexpr double BACK_OFF[] = {10, 30, 60, 120, 300, 600};
// A pass that failed on the database is tried again after this long.
constexpr double AFTER_FAILURE = 60;

double back_off(int failures)
{
    const int last = int(std::size(BACK_OFF)) - 1;
    return BACK_OFF[std::clamp(failures - 1, 0, last)];
}

QString seconds_text(double seconds)
{
    return QString::number(std::max(1LL, static_cast<long long>(std::ceil(seconds))));
}

} // namespace

NoticeSender::NoticeSender(QString database, std::vector<Channel> channels, double merge_window, FetchOptions network,
                           const Clock& clock, Report report)
    : database_(std::move(database)), channels_(std::move(channels)), merge_window_(merge_window),
      network_(std::move(network)), clock_(clock), report_(std::move(report))
{
    send_ = [this](const Channel& channel, const std::vector<Json>& events, const StopFlag& stop) {
        return deliver(channel, events, network_, stop, clock_);
    };
}

NoticeSender::~NoticeSender()
{
    finish(0);
}

void NoticeSender::open()
{
    if (!db_) {
        db_ = std::make_unique<SqliteDb>(database_, false, 15000);
        outbox_ = std::make_unique<NoticeOutbox>(*db_);
    }
}

void NoticeSender::drop_expired()
{
    for (const auto& [channel, count] : outbox_->expire(clock_.wall() - MAX_AGE))
        report_(LogLevel::Error,
                QStringLiteral("通知渠道“%1”有 %2 条提醒超过 24 小时仍未送达，已放弃（变化记录中仍可查看）")
                    .arg(channel, QString::number(count)));
}

bool NoticeSender::send_channel(const Channel& channel, ChannelState& state, double now)
{
    std::vector<long long> rows;
    std::vector<Json> events;
    for (NoticeOutbox::Row& row : outbox_->pending(channel.name, MESSAGE_ROWS)) {
        rows.push_back(row.seq);
        events.push_back(std::move(row.event));
    }
    if (rows.empty())
        return false;

    const Delivery result = send_(channel, events, cancel_);
    const double after = clock_.now();
    if (!result.ok) {
        ++state.failures;
        const double wait = result.retry_after >= 0 ? result.retry_after : back_off(state.failures);
        state.next_try = after + wait;
        if (result.retry_after >= 0)
            state.asked_until = state.next_try;
        if (!state.warned) {
            state.warned = true;
            report_(LogLevel::Warning, QStringLiteral("通知渠道“%1”发送失败：%2（%3 秒后重试，提醒会保留到送达）")
                                           .arg(channel.name, result.error, seconds_text(wait)));
        }
        return true;
    }
    // Accepted: only now do the rows leave the outbox.
    outbox_->accept(rows);
    state.failures = 0;
    state.window_end = std::max(now, after) + merge_window_;
    if (state.warned) {
        state.warned = false;
        report_(LogLevel::Info, QStringLiteral("通知渠道“%1”已恢复发送").arg(channel.name));
    }
    return int(rows.size()) == MESSAGE_ROWS;
}

std::optional<double> NoticeSender::send_due(bool finishing)
{
    open();
    drop_expired();
    QSet<QString> waiting;
    for (const auto& counted : outbox_->waiting())
        waiting.insert(counted.first);
    std::optional<double> next;
    const auto due_at = [&next](double time) { next = next ? std::min(*next, time) : time; };
    for (const Channel& channel : channels_) {
        if (!waiting.contains(channel.name))
            continue;
        check_stop(cancel_);
        ChannelState& state = states_[channel.name];
        const double now = clock_.now();
        const double due = finishing ? state.asked_until : std::max(state.window_end, state.next_try);
        if (now < due) {
            if (!finishing)
                due_at(due);
            continue;
        }
        const bool more = send_channel(channel, state, now);
        if (more && !finishing)
            due_at(std::max(state.window_end, state.next_try));
    }
    return next;
}

void NoticeSender::start()
{
    thread_ = std::thread([this] { loop(); });
}

void NoticeSender::loop()
{
    bool database_failed = false;
    while (!finishing_.load()) {
        std::optional<double> next;
        try {
            next = send_due(false);
            database_failed = false;
        } catch (const Cancelled&) {
            break;
        } catch (...) {
            // Reported once per spell of failures; the rows stay and are tried again.
            if (!database_failed)
                report_(LogLevel::Error, QStringLiteral("远程通知读取待发提醒失败：") + current_failure_message());
            database_failed = true;
            next = clock_.now() + AFTER_FAILURE;
        }
        if (finishing_.load())
            break;
        // Until the next row is due, new rows are committed, or the end comes.
        clock_.wait(next ? *next - clock_.now() : std::numeric_limits<double>::infinity(), wakeup_);
    }
    try {
        send_due(true);
    } catch (const Cancelled&) {
    } catch (...) {
        report_(LogLevel::Error, QStringLiteral("远程通知读取待发提醒失败：") + current_failure_message());
    }
    outbox_.reset();
    db_.reset();
    ended_.set();
}

void NoticeSender::finish(double grace)
{
    if (!thread_.joinable())
        return;
    finishing_.store(true);
    wakeup_.raise();
    if (!ended_.wait(std::max(0.0, grace)))
        cancel_.set();
    thread_.join();
}

} // namespace lumivale
