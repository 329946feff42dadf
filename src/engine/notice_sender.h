#pragma once

#include <atomic>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include <QString>

#include "app/clock.h"
#include "app/log_level.h"
#include "app/stop_flag.h"
#include "extract/channel_config.h"
#include "notify/delivery.h"
#include "targets/fetch_options.h"

namespace lumivale {

class Json;
class NoticeOutbox;
class SqliteDb;

// Delivers the alerts waiting in the outbox table of a state database through a task's remote
// channels, on a thread of its own so that neither fetching nor saving ever waits for a receiver.
// Per channel: at most one message per merge window (the first alert after a quiet window goes at
// once, later ones together at the window's end); after a failure, tries again after 10 s, 30 s,
// 1 min, 2 min, 5 min, then every 10 min, or when the receiver asked; rows are deleted only once a
// receiver accepted them (at least once: a crash in between repeats a message, never loses it);
// rows older than 24 hours are dropped with one ERROR line. A channel that starts failing reports
// one WARNING, and one INFO once it works again.
class NoticeSender final
{
public:
    using Report = std::function<void(LogLevel, const QString&)>;
    using Send = std::function<Delivery(const Channel&, const std::vector<Json>&, const StopFlag&)>;

    static constexpr int MESSAGE_ROWS = 200;
    static constexpr double MAX_AGE = 24 * 3600;

    // `channels`: the enabled channels, references expanded. `database`: the state database file
    // (opened on first use, on the thread that sends). Windows and back-off run on `clock`'s
    // monotonic time, the outbox's ages on its wall time, and the thread sleeps in its wakeable
    // waits; `clock` must outlive the sender. `report` is called on the sending thread. Nothing is
    // opened or started here.
    NoticeSender(QString database, std::vector<Channel> channels, double merge_window, FetchOptions network,
                 const Clock& clock, Report report);
    // Ends the thread at once if it still runs (deliveries under way are cancelled).
    ~NoticeSender();
    NoticeSender(const NoticeSender&) = delete;
    NoticeSender& operator=(const NoticeSender&) = delete;

    // How a message goes out; the real senders by default. Set before the first pass.
    void set_send(Send send) { send_ = std::move(send); }

    // One pass on the calling thread: drops expired rows, then sends each channel's waiting rows
    // (at most MESSAGE_ROWS in one message) when its window and back-off allow. `finishing` waits
    // for neither (only for a wait a receiver asked for) and tries each channel once. Returns the
    // clock time the next pass is due, or nothing when no row waits for a later time. Throws
    // Cancelled when the sender is being ended, Error on a database failure.
    std::optional<double> send_due(bool finishing = false);

    // Runs passes on a thread of its own until `finish`: at once, whenever `wake` is called, and
    // when a window or a back-off ends on the clock.
    void start();
    // Rows were committed; safe from any thread.
    void wake() { wakeup_.raise(); }
    // Gives what waits one last try within `grace` seconds (real time), cancels what is still
    // under way after that, and ends the thread. What was not accepted stays for the next run.
    void finish(double grace);

private:
    static constexpr double LONG_AGO = -std::numeric_limits<double>::infinity();
    struct ChannelState
    {
        double window_end = LONG_AGO;  // clock time before which no further message may go
        double next_try = LONG_AGO;    // after a failure
        double asked_until = LONG_AGO; // a wait the receiver asked for
        int failures = 0;
        bool warned = false;
    };

    void open();
    void drop_expired();
    // Sends one message for `channel` with its oldest waiting rows; returns whether rows remain.
    bool send_channel(const Channel& channel, ChannelState& state, double now);
    void loop();

    const QString database_;
    const std::vector<Channel> channels_;
    const double merge_window_;
    const FetchOptions network_;
    const Clock& clock_;
    Report report_;
    Send send_;
    std::unique_ptr<SqliteDb> db_;
    std::unique_ptr<NoticeOutbox> outbox_;
    std::map<QString, ChannelState> states_;

    // Raised by `wake` and `finish`: the thread's sleep ends.
    Wakeup wakeup_;
    std::atomic<bool> finishing_{false};
    // Set at the end of the grace time: deliveries under way end.
    StopFlag cancel_;
    // Set by the thread once its last pass is over.
    StopFlag ended_;
    std::thread thread_;
};

} // namespace lumivale
