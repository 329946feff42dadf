#pragma once

#include <atomic>
#include <deque>
#include <mutex>
#include <optional>

#include <QString>

#include "app/json.h"
#include "app/log_level.h"

namespace lumivale {

// One line for the log view: its time, its level and the message.
struct LogItem
{
    QString time;
    LogLevel level;
    QString message;
};

// Carries log lines and notices to the GUI without ever making a producer wait for the consumer.
// Logs keep the newest 1000 lines; alerts keep the oldest 500 and count the ones refused.
class UiBus final
{
public:
    static constexpr int LOG_CAPACITY = 1000;
    static constexpr int ALERT_CAPACITY = 500;
    static constexpr int MESSAGE_LIMIT = 1800;

    UiBus() = default;
    UiBus(const UiBus&) = delete;
    UiBus& operator=(const UiBus&) = delete;

    // One line of the log view.
    void put_log(LogLevel level, const QString& text);
    void put_alert(Json item);

    std::optional<LogItem> take_log();
    std::optional<Json> take_alert();
    // The refused-notice count, reset to 0 in the same atomic step.
    int take_dropped_alerts() noexcept { return dropped_alerts_.exchange(0); }

private:
    std::mutex log_mutex_;
    std::deque<LogItem> logs_;
    std::mutex alert_mutex_;
    std::deque<Json> alerts_;
    std::atomic<int> dropped_alerts_{0};
};

} // namespace lumivale
