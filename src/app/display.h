#pragma once

#include <optional>
#include <string>

#include <QString>

class QDateTime;

// Time stamps and the one-line display form of a field value.
namespace lumivale {

// Local time with its UTC offset, whole seconds: 2026-01-02T03:04:05+08:00.
QString now_text();

// A text made from the local time of one whole second. Converting to local time reads the zone
// again (a stat of /etc/localtime on every call), so the text is kept in `cache` and made again
// by `format` only when the second or TZ changes. Keep one cache per thread and per format
// (thread_own with a tag of its own).
struct SecondText
{
    qint64 second = -1;
    std::string zone;
    QString text;
};
const QString& local_second_text(SecondText& cache, qint64 second, QString (*format)(const QDateTime& local));

// `text` for a display that has one line: a carriage return becomes a space, and each line feed,
// next-line (U+0085), line separator (U+2028) and paragraph separator (U+2029) becomes " ⏎ ".
QString one_line(const QString& text);

// One-line display form of a field value: "（字段缺失）" when absent, one_line of the text otherwise,
// cut to `limit` code points plus "…".
QString display_value(const std::optional<QString>& value, int limit = 160);

// One-line display form of a locator (an address or a path): one_line of it, and when longer than
// `limit` code points, its start and its end with "…" between, `limit` code points in all. The end
// is kept because it is what tells pages of one site apart.
QString display_locator(const QString& locator, int limit);

} // namespace lumivale
