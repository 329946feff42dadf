/*
 * Turns a path text into a list of steps and walks a JSON document with them, collecting pointers
 * to the values reached. json_tokens trims the text and picks one of two grammars: a leading "/"
 * selects the pointer form, split on slashes, while other text is scanned step by step, each match
 * telling where the next must begin. json_values then replaces a working list of values once per
 * step, starting from the document alone. A value that a step does not fit is dropped silently, so
 * an absent field gives an empty result, whereas a malformed path throws.
 */
#include "extract/json_path.h"

#include <algorithm>
#include <limits>

#include <QStringList>

#include "app/error.h"
#include "app/json.h"
#include "app/text.h"
#include "extract/unicode_digit.h"

namespace lumivale {

namespace {

[[noreturn]] void throw_invalid_path()
{
    throw Error(QStringLiteral("JSON 字段路径格式无效"));
}

enum class StepKind { Name, Index, Wildcard, DoubleQuoted, SingleQuoted };

struct StepMatch
{
    StepKind kind = StepKind::Name;
    int begin = 0; // the step's text (for a double-quoted key: with its quotes)
    int end = 0;
    int next = 0; // where the following step must start
};

bool is_name_char(QChar c)
{
    // Everything but these three characters belongs to a name, so spaces and hyphens inside it
    // need no quoting.
    return c != QLatin1Char('.') && c != QLatin1Char('[') && c != QLatin1Char(']');
}

// A bracket step "[...]" starting at `pos` (which holds "[").
bool match_bracket(const QString& path, int pos, StepMatch& m)
{
    const int n = path.size();
    const int open = pos + 1;
    if (open >= n)
        return false;
    const QChar first = path.at(open);
    int close = -1;
    // The digits stay text and become the key, so [0] also finds a member called "0" when the
    // value is an object.
    if (decimal_digit_at(path, open) >= 0) {
        int at = open;
        int units = 0;
        while (decimal_digit_at(path, at, &units) >= 0)
            at += units;
        m = {StepKind::Index, open, at, 0};
        close = at;
    } else if (first == QLatin1Char('*')) {
        m = {StepKind::Wildcard, open, open + 1, 0};
        close = open + 1;
    } else if (first == QLatin1Char('"')) {
        // Scan to the closing quote; escapes are checked when the key is decoded.
        int at = open + 1;
        // A backslash skips two units, so the \" in ["a\"b"] does not end the key. When the
        // backslash is the last character, `at` lands past the end, which the >= test below
        // covers.
        while (at < n && path.at(at) != QLatin1Char('"'))
            at += path.at(at) == QLatin1Char('\\') ? 2 : 1;
        if (at >= n)
            return false;
        m = {StepKind::DoubleQuoted, open, at + 1, 0};
        close = at + 1;
    } else if (first == QLatin1Char('\'')) {
        // Single quotes know no escapes: the key runs to the next quote, so it cannot contain one.
        const int quote = path.indexOf(QLatin1Char('\''), open + 1);
        if (quote < 0)
            return false;
        m = {StepKind::SingleQuoted, open + 1, quote, 0};
        close = quote + 1;
    } else {
        return false;
    }
    if (close >= n || path.at(close) != QLatin1Char(']'))
        return false;
    m.next = close + 1;
    return true;
}

// A step starting exactly at `pos`: a bracket step, or a name at the very beginning or after ".".
bool match_step(const QString& path, int pos, StepMatch& m)
{
    const QChar c = path.at(pos);
    if (c == QLatin1Char('['))
        return match_bracket(path, pos, m);
    // For "a.b", position 0 gives the name "a" with next = 1, and position 1 holds the dot and
    // gives "b". In "[0]b" the name is refused, because position 3 is neither 0 nor a dot.
    int begin = pos;
    if (c == QLatin1Char('.'))
        begin = pos + 1;
    else if (pos != 0)
        return false;
    int end = begin;
    while (end < path.size() && is_name_char(path.at(end)))
        ++end;
    if (end == begin)
        return false;
    m = {StepKind::Name, begin, end, end};
    return true;
}

JsonStep make_step(const QString& path, const StepMatch& m)
{
    const QString text = path.mid(m.begin, m.end - m.begin);
    switch (m.kind) {
    case StepKind::Wildcard:
        return JSON_WILDCARD;
    case StepKind::Name:
        // Only a bare * becomes a wildcard here; ["*"] and ['*'] are quoted kinds and look up a
        // member named "*".
        return text == QLatin1String("*") ? JSON_WILDCARD : JsonStep{text, false};
    case StepKind::DoubleQuoted:
        // With its quotes the text is a JSON string literal, so the JSON parser decodes the
        // escapes.
        return JsonStep{parse_json(text).as_string(), false};
    case StepKind::Index:
    case StepKind::SingleQuoted:
        break;
    }
    return JsonStep{text, false};
}

std::vector<JsonStep> pointer_steps(const QString& path)
{
    std::vector<JsonStep> steps;
    const QStringList pieces = path.mid(1).split(QLatin1Char('/'));
    steps.reserve(static_cast<std::size_t>(pieces.size()));
    for (QString piece : pieces) {
        // "~1" must go first: "~01" then becomes "~1" as intended, while the other order would
        // turn it into "/".
        piece.replace(QLatin1String("~1"), QLatin1String("/"));
        piece.replace(QLatin1String("~0"), QLatin1String("~"));
        steps.push_back(JsonStep{piece, false});
    }
    return steps;
}

// The array index a key names when it is all decimal digits; -1 otherwise. Too large saturates.
long long key_index(const QString& key)
{
    if (key.isEmpty())
        return -1;
    constexpr long long saturated = std::numeric_limits<int>::max();
    long long value = 0;
    int units = 0;
    for (int at = 0; at < key.size(); at += units) {
        const int digit = decimal_digit_at(key, at, &units);
        if (digit < 0)
            return -1;
        // Clamping after each digit keeps value * 10 within long long however long the key is.
        value = std::min(saturated, value * 10 + digit);
    }
    return value;
}

} // namespace

std::vector<JsonStep> json_tokens(const QString& path)
{
    const QString expression = trim_space(path);
    if (expression.startsWith(QLatin1Char('/')))
        return pointer_steps(expression);
    if (expression == QLatin1String("$"))
        return {};

    int start = 0;
    if (expression.startsWith(QLatin1Char('$')))
        ++start;
    if (start < expression.size() && expression.at(start) == QLatin1Char('.'))
        ++start;
    const QString rest = expression.mid(start);

    std::vector<JsonStep> steps;
    const int n = rest.size();
    int pos = 0;
    while (pos < n) {
        StepMatch m;
        if (match_step(rest, pos, m)) {
            steps.push_back(make_step(rest, m));
            pos = m.next;
            continue;
        }
        // A step further on means characters were skipped between steps; show the accepted forms.
        for (int later = pos + 1; later < n; ++later) {
            if (match_step(rest, later, m))
                throw Error(QStringLiteral("JSON 路径示例：data.price、items[0].name、items[*].price 或 /data/price"));
        }
        throw_invalid_path();
    }
    // An empty text, "." and "$." arrive here without a step; a lone "$" has already returned the
    // empty list, which stands for the document itself.
    if (steps.empty())
        throw_invalid_path();
    return steps;
}

std::vector<const Json*> json_values(const Json& document, const QString& path)
{
    return json_values(document, json_tokens(path));
}

std::vector<const Json*> json_values(const Json& document, const std::vector<JsonStep>& steps)
{
    std::vector<const Json*> current{&document};
    std::vector<const Json*> next;
    const auto add = [&next](const Json* value) {
        // The test comes before the push, so exactly JSON_MATCH_LIMIT values pass and one more
        // throws. The count starts again with each step.
        if (next.size() == std::size_t(JSON_MATCH_LIMIT))
            throw Error(QStringLiteral("JSON 匹配超过 %1 项，请缩小字段范围").arg(JSON_MATCH_LIMIT));
        next.push_back(value);
    };
    for (const JsonStep& step : steps) {
        next.clear();
        const long long index = step.wildcard ? -1 : key_index(step.key);
        for (const Json* value : current) {
            if (step.wildcard) {
                if (value->is_array()) {
                    for (const Json& item : value->items())
                        add(&item);
                } else if (value->is_object()) {
                    for (const Json::Member& member : value->members())
                        add(&member.second);
                }
            } else if (value->is_object()) {
                if (const Json* member = value->find(step.key))
                    add(member);
            } else if (value->is_array() && index >= 0 && index < static_cast<long long>(value->items().size())) {
                add(&value->items()[static_cast<std::size_t>(index)]);
            }
        }
        // After the swap `next` holds the previous step's values, which is why each round clears
        // it first.
        current.swap(next);
        if (current.empty())
            break;
    }
    return current;
}

QString scalar_text(const Json& value)
{
    if (value.is_string())
        return value.as_string();
    return json_compact_sorted(value);
}

} // namespace lumivale
