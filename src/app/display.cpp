#include "app/display.h"

#include <algorithm>
#include <cstdlib>
#include <string>

#include <QDateTime>

#include "app/text.h"
#include "app/thread_own.h"

namespace lumivale {

namespace {

struct NowTextTag;

QString two_digits(int value)
{
    return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0'));
}

} // namespace

const QString& local_second_text(SecondText& cache, qint64 second, QString (*format)(const QDateTime& local))
{
    const char* zone_variable = std::getenv("TZ");
    const std::string zone = zone_variable ? std::string(1, '=') + zone_variable : std::string();
    if (second != cache.second || zone != cache.zone || cache.text.isEmpty()) {
        cache.text = format(QDateTime::fromSecsSinceEpoch(second, Qt::LocalTime));
        cache.second = second;
        cache.zone = zone;
    }
    return cache.text;
}

QString now_text()
{
    const auto format = [](const QDateTime& now) {
        const QDate date = now.date();
        const QTime time = now.time();
        const int offset = now.offsetFromUtc();
        const int minutes = std::abs(offset) / 60;
        return QStringLiteral("%1-%2-%3T%4:%5:%6%7%8:%9")
            .arg(date.year(), 4, 10, QLatin1Char('0'))
            .arg(two_digits(date.month()), two_digits(date.day()), two_digits(time.hour()), two_digits(time.minute()),
                 two_digits(time.second()), offset < 0 ? QStringLiteral("-") : QStringLiteral("+"),
                 two_digits(minutes / 60), two_digits(minutes % 60));
    };
    return local_second_text(thread_own<SecondText, NowTextTag>(), QDateTime::currentSecsSinceEpoch(), format);
}

QString one_line(const QString& text)
{
    const auto breaks = [](QChar c) {
        return c == QLatin1Char('\r') || c == QLatin1Char('\n') || c == QChar(0x0085) || c == QChar::LineSeparator ||
               c == QChar::ParagraphSeparator;
    };
    if (std::none_of(text.begin(), text.end(), breaks))
        return text;
    QString line;
    line.reserve(text.size() + 16);
    for (const QChar c : text) {
        if (c == QLatin1Char('\r'))
            line += QLatin1Char(' ');
        else if (breaks(c))
            line += QStringLiteral(" \u23CE ");
        else
            line += c;
    }
    return line;
}

QString display_value(const std::optional<QString>& value, int limit)
{
    if (!value)
        return QStringLiteral("（字段缺失）");
    const QString text = one_line(*value);
    limit = std::max(limit, 0);
    if (code_point_length(text) > limit)
        return cut_code_points(text, limit) + QStringLiteral("\u2026");
    return text;
}

QString display_locator(const QString& locator, int limit)
{
    const QString text = one_line(locator);
    const int length = code_point_length(text);
    limit = std::max(limit, 1);
    if (length <= limit)
        return text;
    const int tail = (limit - 1) / 2;
    const int head = limit - 1 - tail;
    return cut_code_points(text, head) + QStringLiteral("\u2026") + text.mid(code_point_offset(text, length - tail));
}

} // namespace lumivale
