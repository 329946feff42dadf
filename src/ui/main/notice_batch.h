#pragma once

#include <optional>
#include <vector>

#include <QString>

#include "notify/event_text.h"

namespace lumivale {

// The two texts of one desktop notice: the balloon's, and the popup's, which has room to put each
// alert's address on a line under it.
struct NoticeTexts
{
    QString message;
    QString with_addresses;
};

// The alerts gathered between two desktop notices: how many arrived, counting those the bus had to
// refuse, and the first two, whose lines the message shows; and whether the run stopped by itself.
class NoticeBatch final
{
public:
    static constexpr size_t KEPT = 2;

    void add(Notice notice);
    // Alerts the bus refused: counted, never shown.
    void add_dropped(int count) { count_ += count; }
    // A run that stopped by itself: the next notice says so first ("监测已停止：{reason}").
    void add_stop(const QString& reason) { stop_ = reason; }

    int count() const { return count_; }
    const std::vector<Notice>& kept() const { return kept_; }

    // The texts of what was gathered so far, after which the batch starts anew; nothing when
    // nothing arrived.
    std::optional<NoticeTexts> take_message();

private:
    int count_ = 0;
    std::vector<Notice> kept_;
    QString stop_;
};

// "收到 {count} 条提醒", one line per kept notice ("{name}：{detail}" for failures and recoveries,
// "{name} / {field}：{new}" otherwise, or the new entries of a list instead of {new}; an empty line
// when none was kept), then "详细内容见通知记录 / 变化记录。", joined by line feeds. With
// `addresses`, each notice's address follows its line, cut in the middle.
QString notice_message(int count, const std::vector<Notice>& kept, bool addresses = false);

// The first line of a notice about a run that stopped by itself.
QString stop_notice_line(const QString& reason);

} // namespace lumivale
