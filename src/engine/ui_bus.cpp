#include "engine/ui_bus.h"

#include "app/display.h"
#include "app/text.h"

namespace lumivale {

namespace {

// The oldest item of a queue, taken out under its lock; nothing when the queue is empty.
template <typename Item> std::optional<Item> take_front(std::mutex& mutex, std::deque<Item>& queue)
{
    std::lock_guard<std::mutex> lock(mutex);
    if (queue.empty())
        return std::nullopt;
    Item item = std::move(queue.front());
    queue.pop_front();
    return item;
}

} // namespace

void UiBus::put_log(LogLevel level, const QString& text)
{
    QString message = text;
    if (code_point_length(message) > MESSAGE_LIMIT)
        message = cut_code_points(message, MESSAGE_LIMIT) + QStringLiteral("…（完整内容见磁盘运行日志）");
    LogItem item{now_text(), level, std::move(message)};
    std::lock_guard<std::mutex> lock(log_mutex_);
    if (int(logs_.size()) >= LOG_CAPACITY)
        logs_.pop_front();
    logs_.push_back(std::move(item));
}

void UiBus::put_alert(Json item)
{
    {
        std::lock_guard<std::mutex> lock(alert_mutex_);
        if (int(alerts_.size()) < ALERT_CAPACITY) {
            alerts_.push_back(std::move(item));
            return;
        }
    }
    dropped_alerts_.fetch_add(1);
}

std::optional<LogItem> UiBus::take_log()
{
    return take_front(log_mutex_, logs_);
}

std::optional<Json> UiBus::take_alert()
{
    return take_front(alert_mutex_, alerts_);
}

} // namespace lumivale
