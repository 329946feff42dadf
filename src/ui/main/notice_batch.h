#pragma once

#include <optional>
#include <vector>

#include <QString>

#include "notify/event_text.h"

namespace lumivale {

// The alerts gathered between two desktop notices: how many arrived, counting those the bus had to
// refuse, and the first two, whose lines the message shows.
class NoticeBatch final
{
public:
    static constexpr size_t KEPT = 2;

    void add(Notice notice);
    // Alerts the bus refused: counted, never shown.
    void add_dropped(int count) { count_ += count; }

    int count() const { return count_; }
    const std::vector<Notice>& kept() const { return kept_; }

    // The message of the alerts gathered so far, after which the batch starts anew; nothing when
    // none arrived.
    std::optional<QString> take_message();

private:
    int count_ = 0;
    std::vector<Notice> kept_;
};

// "收到 {count} 条提醒", one line per kept notice ("{name}：{detail}" for failures and recoveries,
// "{name} / {field}：{new}" otherwise; an empty line when none was kept), then
// "详细内容见通知记录 / 变化记录。", joined by line feeds.
QString notice_message(int count, const std::vector<Notice>& kept);

} // namespace lumivale
