#include "targets/list_formats.h"

#include "app/error.h"
#include "app/addresses.h"
#include "app/stop_flag.h"
#include "app/text.h"
#include "targets/input_text.h"

namespace lumivale {

QString file_stem(const QString& file_name)
{
    const int dot = file_name.lastIndexOf(QLatin1Char('.'));
    return dot > 0 ? file_name.left(dot) : file_name;
}

QString file_suffix(const QString& file_name)
{
    const int dot = file_name.lastIndexOf(QLatin1Char('.'));
    return dot > 0 ? file_name.mid(dot).toLower() : QString();
}

CsvReader::CsvReader(InputText& text, const StopFlag* stop) : text_(text), stop_(stop) {}

bool CsvReader::take(QChar& c)
{
    if (pos_ >= piece_.size()) {
        if (at_end_)
            return false;
        piece_ = text_.read_piece(MAX_LIST_LINE);
        pos_ = 0;
        if (piece_.isEmpty()) {
            at_end_ = true;
            return false;
        }
    }
    c = piece_.at(pos_++);
    return true;
}

std::optional<QStringList> CsvReader::next()
{
    const QChar quote(u'"');
    const QChar comma(u',');
    const QChar lf(u'\n');
    const QChar cr(u'\r');
    for (;;) {
        check_stop(stop_);
        QStringList fields;
        QString field;
        bool quoted = false;  // inside a quoted section
        bool started = false; // the record holds at least one character or separator
        bool at_field_start = true;
        QChar c;
        bool ended = false;
        while (take(c)) {
            if (quoted) {
                if (c == quote) {
                    QChar after;
                    if (take(after)) {
                        if (after == quote) {
                            field.append(quote);
                        } else {
                            quoted = false;
                            --pos_;
                        }
                    } else {
                        quoted = false;
                    }
                } else {
                    field.append(c);
                }
            } else if (c == quote && at_field_start) {
                quoted = true;
                started = true;
                at_field_start = false;
            } else if (c == comma) {
                fields.append(field);
                field.clear();
                started = true;
                at_field_start = true;
            } else if (c == lf || c == cr) {
                if (c == cr) {
                    QChar after;
                    if (take(after) && after != lf)
                        --pos_;
                }
                ended = true;
                break;
            } else {
                field.append(c);
                started = true;
                at_field_start = false;
            }
            if (field.size() > MAX_CSV_FIELD) {
                throw Error(QStringLiteral("CSV 第 %1 条记录中有字段超过 %2 个字符（可能缺少右引号）")
                                .arg(records_ + 1)
                                .arg(MAX_CSV_FIELD));
            }
        }
        if (!started && field.isEmpty()) {
            if (ended)
                continue; // a blank line
            return std::nullopt;
        }
        fields.append(field);
        ++records_;
        return fields;
    }
}

namespace {

QString ini_failure(long long number, const QString& why)
{
    return QStringLiteral("第 %1 行%2").arg(number).arg(why);
}

} // namespace

std::optional<QString> ini_value(BoundedLines& lines, const QString& section, const QString& key)
{
    const QString wanted = key.toLower();
    std::optional<QString> found;
    bool have_section = false;
    bool in_section = false;
    while (auto line = lines.next()) {
        const QString text = trim_space(line->second);
        if (text.isEmpty() || text.startsWith(QLatin1Char('#')) || text.startsWith(QLatin1Char(';')))
            continue;
        if (text.startsWith(QLatin1Char('[')) && text.endsWith(QLatin1Char(']')) && text.size() > 2) {
            have_section = true;
            in_section = text.mid(1, text.size() - 2) == section;
            continue;
        }
        if (!have_section)
            throw Error(ini_failure(line->first, QStringLiteral("之前缺少 [节名] 标题")));
        int cut = -1;
        for (int i = 0; i < text.size(); ++i) {
            if (text.at(i) == QLatin1Char('=') || text.at(i) == QLatin1Char(':')) {
                cut = i;
                break;
            }
        }
        const QString name = cut < 0 ? QString() : trim_space(text.left(cut));
        if (name.isEmpty())
            throw Error(ini_failure(line->first, QStringLiteral("格式无效，应为“名称=值”")));
        if (in_section && name.toLower() == wanted)
            found = trim_space(text.mid(cut + 1));
    }
    return found;
}

std::optional<std::vector<Json>> json_list_items(Json root)
{
    if (root.is_object()) {
        Json* urls = root.find(QStringLiteral("urls"));
        if (!urls)
            return std::nullopt;
        if (!urls->is_array())
            throw Error(QStringLiteral("JSON 清单的 urls 必须是数组"));
        return std::move(urls->items());
    }
    if (!root.is_array())
        return std::nullopt;
    for (const Json& item : root.items()) {
        if ((item.is_string() && is_url(item.as_string())) ||
            (item.is_object() && item.contains(QStringLiteral("url"))))
            return std::move(root.items());
    }
    return std::nullopt;
}

} // namespace lumivale
