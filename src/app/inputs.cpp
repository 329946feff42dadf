#include "app/inputs.h"

#include <vector>

#include <QFileInfo>
#include <QSet>

#include "app/addresses.h"
#include "app/error.h"
#include "app/json.h"
#include "app/paths.h"
#include "app/text.h"

namespace lumivale {

namespace {

QString strip_quotes(const QString& text)
{
    return trimmed_view(text, [](QChar c) { return c == QLatin1Char('"'); }).toString();
}

// One record of ";"-separated values: quoted values may hold separators, a doubled quote inside
// quotes is one quote, blanks right after a separator are skipped, and an unclosed quote runs to
// the end.
QStringList read_csv_record(const QString& text)
{
    enum class State { FieldStart, Unquoted, Quoted, QuoteInQuoted };
    QStringList fields;
    QString field;
    State state = State::FieldStart;
    for (const QChar c : text) {
        switch (state) {
        case State::FieldStart:
            if (c == QLatin1Char('"')) {
                state = State::Quoted;
            } else if (c == QLatin1Char(' ')) {
                // skipped
            } else if (c == QLatin1Char(';')) {
                fields.append(QString());
            } else {
                field += c;
                state = State::Unquoted;
            }
            break;
        case State::Unquoted:
            if (c == QLatin1Char(';')) {
                fields.append(field);
                field.clear();
                state = State::FieldStart;
            } else {
                field += c;
            }
            break;
        case State::Quoted:
            if (c == QLatin1Char('"'))
                state = State::QuoteInQuoted;
            else
                field += c;
            break;
        case State::QuoteInQuoted:
            if (c == QLatin1Char('"')) {
                field += c;
                state = State::Quoted;
            } else if (c == QLatin1Char(';')) {
                fields.append(field);
                field.clear();
                state = State::FieldStart;
            } else {
                field += c;
                state = State::Unquoted;
            }
            break;
        }
    }
    if (!text.isEmpty())
        fields.append(field);
    return fields;
}

QStringList clean_inputs(const QStringList& values)
{
    QStringList out;
    QSet<QString> seen;
    for (const QString& value : values) {
        const QString cleaned = strip_quotes(trim_space(value));
        if (cleaned.isEmpty() || seen.contains(cleaned))
            continue;
        seen.insert(cleaned);
        out.append(cleaned);
    }
    return out;
}

} // namespace

QStringList split_inputs(const QString& text)
{
    const QString trimmed = trim_space(text);
    if (trimmed.isEmpty())
        return {};

    const QString expanded = expand_path(strip_quotes(trimmed));
    if (!expanded.isEmpty() && QFileInfo::exists(expanded))
        return {expanded};

    if (trimmed.startsWith(QLatin1Char('['))) {
        const Json list = parse_json(trimmed);
        if (!list.is_array())
            throw Error(QStringLiteral("输入列表必须是字符串数组"));
        QStringList values;
        for (const Json& item : list.items()) {
            if (!item.is_string())
                throw Error(QStringLiteral("输入列表必须是字符串数组"));
            values.append(item.as_string());
        }
        return clean_inputs(values);
    }

    if (is_url(trimmed) && !trimmed.contains(QLatin1Char('\n')) && !trimmed.contains(QLatin1String("; ")) &&
        !trimmed.contains(QLatin1String(";http"), Qt::CaseInsensitive))
        return clean_inputs({trimmed});

    QString record = trimmed;
    record.remove(QLatin1Char('\r'));
    record.replace(QLatin1Char('\n'), QLatin1Char(';'));
    return clean_inputs(read_csv_record(record));
}

QString join_inputs(const QStringList& items)
{
    if (items.isEmpty())
        return QString();
    if (items.size() == 1)
        return items.first();
    std::vector<Json> values;
    values.reserve(size_t(items.size()));
    for (const QString& item : items)
        values.emplace_back(item);
    return json_line(Json::array(std::move(values)));
}

} // namespace lumivale
