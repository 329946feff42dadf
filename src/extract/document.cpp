#include "extract/document.h"

#include <algorithm>
#include <vector>

#include "app/error.h"
#include "app/json.h"
#include "app/text.h"
#include "extract/case_fold.h"
#include "extract/compiled_rule.h"
#include "extract/css_selector.h"
#include "extract/field_rule.h"
#include "extract/html_tree.h"
#include "extract/json_path.h"
#include "extract/pattern_search.h"

namespace lumivale {

namespace {

constexpr int SELECTED_ELEMENTS_LIMIT = 10000;
constexpr int VALUES_LIMIT = 10000;
constexpr int FIELD_LENGTH_LIMIT = 200000;

// A count of characters as messages write it: in 万 (ten thousands).
QString in_wan(int count)
{
    return QString::number(count / 10000) + QStringLiteral(" 万字");
}

bool is_line_break(char16_t c)
{
    switch (c) {
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x1C:
    case 0x1D:
    case 0x1E:
    case 0x85:
    case 0x2028:
    case 0x2029:
        return true;
    default:
        return false;
    }
}

bool is_word_char(QChar c)
{
    return c == QLatin1Char('_') || c.isLetterOrNumber() || c.isMark();
}

// "<", optional white space, one of the tag names that mark a page as HTML, then a word boundary.
bool has_html_tag_start(const QString& text)
{
    static const char* const TAGS[] = {"html", "body", "div", "p", "title", "span"};
    const int end = code_point_offset(text, 4096);
    for (int at = text.indexOf(QLatin1Char('<')); at >= 0 && at < end; at = text.indexOf(QLatin1Char('<'), at + 1)) {
        int i = at + 1;
        while (i < end && is_space(text[i]))
            ++i;
        for (const char* tag : TAGS) {
            const int length = int(qstrlen(tag));
            if (i + length > end)
                continue;
            if (QStringView(text).mid(i, length).compare(QLatin1String(tag), Qt::CaseInsensitive) != 0)
                continue;
            if (i + length == end || !is_word_char(text[i + length]))
                return true;
        }
    }
    return false;
}

bool starts_like_json(const QString& text)
{
    for (const QChar c : text) {
        if (is_space(c))
            continue;
        return c == QLatin1Char('{') || c == QLatin1Char('[');
    }
    return false;
}

// Parents whose text never counts as page text (only the direct parent matters).
bool hides_text(const HtmlTree& tree, int parent)
{
    static const QString HIDDEN[] = {QStringLiteral("head"), QStringLiteral("style"), QStringLiteral("script"),
                                     QStringLiteral("noscript"), QStringLiteral("template")};
    if (parent < 0 || !tree.is_element(parent))
        return false;
    for (const QString& tag : HIDDEN) {
        if (tree.has_tag(parent, tag))
            return true;
    }
    return false;
}

std::vector<QString> css_values(const HtmlTree& tree, const CompiledRule& compiled)
{
    const FieldRule& rule = compiled.rule();
    const std::vector<int> elements = select(tree, compiled.selector(), SELECTED_ELEMENTS_LIMIT + 1);
    if (int(elements.size()) > SELECTED_ELEMENTS_LIMIT)
        throw Error(QStringLiteral("选择器匹配超过 %1 项，请缩小范围").arg(SELECTED_ELEMENTS_LIMIT));
    std::vector<QString> values;
    long long total = 0;
    for (const int element : elements) {
        QString value;
        if (!rule.attribute.isEmpty()) {
            std::optional<QString> attribute = tree.attribute(element, rule.attribute);
            if (!attribute)
                continue;
            value = std::move(*attribute);
        } else {
            value = tree.element_text(element);
        }
        total += code_point_length(value);
        if (total > FIELD_LENGTH_LIMIT)
            throw Error(QStringLiteral("字段超过 %1，请缩小 CSS 选择范围").arg(in_wan(FIELD_LENGTH_LIMIT)));
        values.push_back(std::move(value));
    }
    return values;
}

std::vector<QString> keyword_values(const QString& plain, const FieldRule& rule)
{
    const QString needle = rule.ignore_case ? fold_case(rule.expression) : rule.expression;
    std::vector<QString> values;
    for (const QString& line : split_lines(plain)) {
        const bool found = rule.ignore_case ? fold_case(line).contains(needle) : line.contains(needle);
        if (!found)
            continue;
        values.push_back(line);
        if (int(values.size()) > VALUES_LIMIT)
            break;
    }
    return values;
}

std::vector<QString> json_field_values(const Json& data, const std::vector<JsonStep>& path)
{
    std::vector<QString> values;
    for (const Json* value : json_values(data, path))
        values.push_back(scalar_text(*value));
    return values;
}

} // namespace

QStringList split_lines(const QString& text)
{
    QStringList lines;
    const int n = text.size();
    int start = 0;
    for (int i = 0; i < n; ++i) {
        const char16_t c = text[i].unicode();
        if (!is_line_break(c))
            continue;
        lines.append(text.mid(start, i - start));
        if (c == u'\r' && i + 1 < n && text[i + 1] == QLatin1Char('\n'))
            ++i;
        start = i + 1;
    }
    if (start < n)
        lines.append(text.mid(start));
    return lines;
}

Document::Document(QByteArray content, QString content_type, const QString& encoding)
    : content_(std::move(content)), content_type_(std::move(content_type)),
      text_(decode_body(content_, content_type_, encoding))
{
}

Document::~Document() = default;
Document::Document(Document&&) noexcept = default;
Document& Document::operator=(Document&&) noexcept = default;

const HtmlTree& Document::soup() const
{
    if (!soup_)
        soup_ = std::make_unique<HtmlTree>(parse_html(text_));
    return *soup_;
}

const QString& Document::plain() const
{
    if (!plain_)
        plain_ = std::make_unique<QString>(build_plain());
    return *plain_;
}

const Json& Document::data() const
{
    if (!data_)
        data_ = std::make_unique<Json>(parse_json(text_));
    return *data_;
}

QString Document::build_plain() const
{
    if (content_type_.contains(QLatin1String("json")) || starts_like_json(text_))
        return text_;
    if (!content_type_.contains(QLatin1String("html")) && !has_html_tag_start(text_))
        return text_;
    const HtmlTree& tree = soup();
    // Collapsed straight into one buffer: a page has many small text nodes.
    QString plain;
    plain.resize(std::max(16, text_.size() / 2));
    int used = 0;
    long long total = 0;
    const int size = tree.size();
    for (int index = 0; index < size; ++index) {
        const HtmlNodeKind kind = tree.kind(index);
        if (kind != HtmlNodeKind::Text && kind != HtmlNodeKind::CData && kind != HtmlNodeKind::ProcessingInstruction)
            continue;
        if (hides_text(tree, tree.parent(index)))
            continue;
        const QStringView data = tree.data(index);
        const int length = int(data.size());
        if (used + length + 1 > plain.size())
            plain.resize(std::max(plain.size() * 2, used + length + 1));
        QChar* out = plain.data();
        const int start = used;
        bool pending = false;
        bool any = false;
        QChar previous;
        for (const QChar c : data) {
            if (is_space(c)) {
                pending = any;
                previous = QChar();
                continue;
            }
            if (!any) {
                if (used > 0)
                    out[used++] = QLatin1Char('\n');
                any = true;
            } else if (pending) {
                out[used++] = QLatin1Char(' ');
                ++total;
            }
            pending = false;
            out[used++] = c;
            if (!(c.isLowSurrogate() && previous.isHighSurrogate()))
                ++total;
            previous = c;
        }
        if (used > start && total > PLAIN_TEXT_LIMIT)
            throw Error(QStringLiteral("正文超过 %1，请使用 CSS 或 JSON 字段缩小范围").arg(in_wan(PLAIN_TEXT_LIMIT)));
    }
    plain.resize(used);
    plain.squeeze();
    return plain;
}

std::optional<QString> Document::extract(const FieldRule& rule) const
{
    return extract(CompiledRule(rule));
}

std::optional<QString> Document::extract(const CompiledRule& compiled) const
{
    const FieldRule& rule = compiled.rule();
    std::vector<QString> values;
    if (!compiled.mode())
        return std::nullopt;
    switch (compiled.mode()->kind) {
    case ExtractionMode::Title: {
        const HtmlTree& tree = soup();
        const int title = tree.first_element_named(u"title");
        if (title < 0)
            return std::nullopt;
        values.push_back(tree.element_text(title));
        break;
    }
    case ExtractionMode::Text:
        values.push_back(plain());
        break;
    case ExtractionMode::Css:
        values = css_values(soup(), compiled);
        break;
    case ExtractionMode::Keyword:
        values = keyword_values(plain(), rule);
        break;
    case ExtractionMode::Between: {
        const QString& subject = plain();
        const SearchBudget budget(FIELD_SEARCH_LIMIT);
        values = between_values(rule.expression, rule.end, rule.ignore_case, subject, VALUES_LIMIT + 1, budget);
        break;
    }
    case ExtractionMode::Json: {
        // The document is read before the path is used: a body that is not JSON fails first.
        const Json& document = data();
        values = json_field_values(document, compiled.path());
        break;
    }
    case ExtractionMode::Regex: {
        const QString& subject = plain();
        const SearchBudget budget(FIELD_SEARCH_LIMIT);
        values = regex_values(compiled.pattern(), subject, VALUES_LIMIT + 1, budget);
        break;
    }
    }

    if (int(values.size()) > VALUES_LIMIT)
        throw Error(QStringLiteral("匹配项过多，请缩小提取范围"));
    if (values.empty())
        return std::nullopt;
    QString joined;
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i > 0)
            joined.append(QLatin1Char('\n'));
        joined.append(rule.normalize_space ? collapse_space(values[i]) : values[i]);
    }
    if (code_point_length(joined) > FIELD_LENGTH_LIMIT)
        throw Error(QStringLiteral("字段超过 %1，请缩小字段范围").arg(in_wan(FIELD_LENGTH_LIMIT)));
    return joined;
}

} // namespace lumivale
