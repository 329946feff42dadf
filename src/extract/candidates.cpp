#include "extract/candidates.h"

#include <algorithm>

#include <QSet>
#include <QStringList>

#include "app/error.h"
#include "app/json.h"
#include "app/stop_flag.h"
#include "app/text.h"
#include "extract/css_selector.h"
#include "extract/field_rule.h"
#include "extract/document.h"
#include "extract/html_tree.h"
#include "extract/json_path.h"

namespace lumivale {

namespace {

constexpr int PATH_STEPS = 16;
constexpr int JSON_DEPTH = 32;
constexpr int OBJECT_MEMBERS = 400;
constexpr int ARRAY_ELEMENTS = 100;
constexpr int SCANNED_ELEMENTS = 6000;
constexpr int VALUE_LENGTH = 250;
constexpr int NAME_LENGTH = 40;

// A set of tag names resolved once to the tree's name indexes, so membership is an integer test.
class TagSet
{
public:
    TagSet(const HtmlTree& tree, std::initializer_list<QStringView> tags) : tree_(tree)
    {
        for (const QStringView tag : tags) {
            const int name = tree.find_name(tag);
            if (name >= 0)
                names_.push_back(name);
        }
    }

    bool contains(int index) const
    {
        if (!tree_.is_element(index))
            return false;
        const int name = tree_.node(index).name;
        return std::find(names_.begin(), names_.end(), name) != names_.end();
    }

private:
    const HtmlTree& tree_;
    std::vector<int> names_;
};

QString candidate_name(const QString& path)
{
    const QStringView last = QStringView(path).mid(path.lastIndexOf(QLatin1Char('[')) + 1);
    const QStringView inner =
        trimmed_view(last, [](QChar c) { return c == QLatin1Char(']') || c == QLatin1Char('"'); });
    const QString name = cut_code_points(inner.toString(), NAME_LENGTH);
    return name.isEmpty() ? QStringLiteral("字段") : name;
}

struct JsonEntry
{
    QString path;
    const Json* value;
    int depth;
};

std::vector<Candidate> json_candidates(const Json& root, const StopFlag* stop)
{
    std::vector<Candidate> out;
    std::vector<JsonEntry> stack{{QStringLiteral("$"), &root, 0}};
    while (!stack.empty() && int(out.size()) < CANDIDATE_LIMIT) {
        check_stop(stop);
        const JsonEntry entry = std::move(stack.back());
        stack.pop_back();
        if (entry.depth > JSON_DEPTH)
            continue;
        const Json& value = *entry.value;
        if (value.is_object()) {
            const auto& members = value.members();
            const int count = std::min<int>(int(members.size()), OBJECT_MEMBERS);
            // Pushed backwards so they come off the stack in document order.
            for (int i = count - 1; i >= 0; --i) {
                const auto& member = members[std::size_t(i)];
                stack.push_back({entry.path + QLatin1Char('[') + json_quote(member.first) + QLatin1Char(']'),
                                 &member.second, entry.depth + 1});
            }
        } else if (value.is_array()) {
            const auto& items = value.items();
            const int count = std::min<int>(int(items.size()), ARRAY_ELEMENTS);
            for (int i = count - 1; i >= 0; --i) {
                stack.push_back({entry.path + QLatin1Char('[') + QString::number(i) + QLatin1Char(']'),
                                 &items[std::size_t(i)], entry.depth + 1});
            }
        } else {
            QString text;
            try {
                text = scalar_text(value);
            } catch (const Error&) {
                // NaN or Infinity: no field could hold it, so the locator would only fail.
                continue;
            }
            out.push_back(
                {candidate_name(entry.path), mode_entry(ExtractionMode::Json).key, entry.path, QString(), text});
        }
    }
    return out;
}

// Per-node sums that answer, in constant time per element, whether its subtree holds a div, p, td
// or li and how long its element text is. Unclosed elements nest, so walking each candidate's
// subtree would cost the square of the page.
class SubtreeIndex
{
public:
    explicit SubtreeIndex(const HtmlTree& tree)
        : tree_(tree), units_(std::size_t(tree.size()) + 1, 0), pieces_(std::size_t(tree.size()) + 1, 0),
          next_container_(std::size_t(tree.size()) + 1, tree.size())
    {
        const int size = tree.size();
        const TagSet silent(tree, {u"script", u"style", u"template", u"rt", u"rp"});
        const TagSet containers(tree, {u"div", u"p", u"td", u"li"});
        int silent_until = -1; // pieces inside script, style, template, rt or rp are never element text
        for (int i = 0; i < size; ++i) {
            long long units = 0;
            if (tree.is_element(i)) {
                if (i >= silent_until && silent.contains(i))
                    silent_until = tree.subtree_end(i);
            } else if (i >= silent_until &&
                       (tree.kind(i) == HtmlNodeKind::Text || tree.kind(i) == HtmlNodeKind::CData)) {
                units = trimmed_length(tree.data(i));
            }
            units_[std::size_t(i) + 1] = units_[std::size_t(i)] + units;
            pieces_[std::size_t(i) + 1] = pieces_[std::size_t(i)] + (units > 0 ? 1 : 0);
        }
        for (int i = size - 1; i >= 0; --i) {
            const bool container = containers.contains(i);
            next_container_[std::size_t(i)] = container ? i : next_container_[std::size_t(i) + 1];
        }
    }

    // True when a div, p, td or li lies anywhere inside `element`.
    bool is_container(int element) const
    {
        return next_container_[std::size_t(element) + 1] < tree_.subtree_end(element);
    }

    // Length of the element text in UTF-16 units: exact unless an rt or rp encloses the element
    // (their text is counted out here but belongs to elements inside them), so then a lower bound.
    long long text_units(int element) const
    {
        const auto begin = std::size_t(element) + 1;
        const auto end = std::size_t(tree_.subtree_end(element));
        const long long pieces = pieces_[end] - pieces_[begin];
        return units_[end] - units_[begin] + (pieces > 0 ? pieces - 1 : 0);
    }

private:
    static int trimmed_length(QStringView data) { return int(trimmed_view(data).size()); }

    const HtmlTree& tree_;
    std::vector<long long> units_;
    std::vector<long long> pieces_;
    std::vector<int> next_container_;
};

std::vector<Candidate> html_candidates(const HtmlTree& tree, const StopFlag* stop)
{
    std::vector<Candidate> out;
    const int title = tree.first_element_named(u"title");
    if (title >= 0)
        out.push_back({QStringLiteral("页面标题"), mode_entry(ExtractionMode::Title).key, QString(), QString(),
                       tree.element_text(title)});
    QSet<QString> paths;
    int scanned = 0;
    int hidden_until = -1; // one past the subtree of the latest script, style, noscript or template
    int ruby_until = -1;   // the same for rt and rp
    const SubtreeIndex index(tree);
    const TagSet hiding(tree, {u"script", u"style", u"noscript", u"template"});
    const TagSet ruby(tree, {u"rt", u"rp"});
    const TagSet listed(tree, {u"h1", u"h2", u"h3", u"span", u"p", u"td", u"th", u"div", u"a", u"strong", u"b", u"time",
                               u"li", u"input", u"meta"});
    const int size = tree.size();
    for (int element = 0; element < size && int(out.size()) < CANDIDATE_LIMIT; ++element) {
        if (!tree.is_element(element))
            continue;
        if (element >= hidden_until && hiding.contains(element))
            hidden_until = tree.subtree_end(element);
        if (element >= ruby_until && ruby.contains(element))
            ruby_until = tree.subtree_end(element);
        if (!listed.contains(element))
            continue;
        if (++scanned > SCANNED_ELEMENTS)
            break;
        check_stop(stop);
        if (element < hidden_until)
            continue;

        QString attribute;
        if (tree.has_tag(element, u"input"))
            attribute = QStringLiteral("value");
        else if (tree.has_tag(element, u"meta"))
            attribute = QStringLiteral("content");
        QString value;
        if (attribute.isEmpty()) {
            // A container repeats its parts' text.
            if (index.is_container(element))
                continue;
            // Two UTF-16 units per character at most: longer than this is surely too long, and
            // nothing at all is surely empty (the count is exact outside rt and rp).
            const long long units = index.text_units(element);
            if (units > 2 * VALUE_LENGTH || (units == 0 && element >= ruby_until))
                continue;
            value = tree.element_text(element);
        } else {
            value = tree.attribute(element, attribute).value_or(QString());
        }
        if (value.isEmpty() || code_point_length(value) > VALUE_LENGTH)
            continue;

        const QString path = css_path(tree, element);
        if (path.isEmpty() || paths.contains(path))
            continue;
        paths.insert(path);

        QString name;
        for (const QStringView key : {QStringView(u"aria-label"), QStringView(u"name"), QStringView(u"id")}) {
            const std::optional<QString> given = tree.attribute(element, key);
            if (given && !given->isEmpty()) {
                name = *given;
                break;
            }
        }
        if (name.isEmpty())
            name = cut_code_points(value, 20);
        out.push_back(
            {cut_code_points(name, NAME_LENGTH), mode_entry(ExtractionMode::Css).key, path, attribute, value});
    }
    return out;
}

// Most elements a selector may match for a shorter one to be looked for.
constexpr int SHORTER_MATCHES = 2000;

// "#id" for an element with a non-empty id, else empty.
QString id_step(const HtmlTree& tree, int element)
{
    const std::optional<QStringView> id = tree.attribute_view(element, u"id");
    return id && !id->isEmpty() ? QLatin1Char('#') + css_escape_identifier(id->toString()) : QString();
}

// The class tokens every element of `elements` carries, in the first element's order.
QStringList common_classes(const HtmlTree& tree, const std::vector<int>& elements)
{
    QStringList common = tree.attribute_tokens(elements.front(), u"class");
    common.removeDuplicates();
    for (std::size_t i = 1; i < elements.size() && !common.isEmpty(); ++i) {
        const QStringList tokens = tree.attribute_tokens(elements[i], u"class");
        common.erase(std::remove_if(common.begin(), common.end(),
                                    [&tokens](const QString& token) { return !tokens.contains(token); }),
                     common.end());
    }
    return common;
}

// The tag every element has, or empty when they differ.
QString common_tag(const HtmlTree& tree, const std::vector<int>& elements)
{
    const QString tag = tree.tag_name(elements.front());
    for (const int element : elements) {
        if (tree.tag_name(element) != tag)
            return QString();
    }
    return tag;
}

// The id of the nearest ancestor that contains every element, or empty.
QString common_anchor(const HtmlTree& tree, const std::vector<int>& elements)
{
    for (int node = tree.parent_element(elements.front()); node >= 0; node = tree.parent_element(node)) {
        const bool contains_all = std::all_of(elements.begin(), elements.end(), [&](int element) {
            return element > node && element < tree.subtree_end(node);
        });
        if (!contains_all)
            continue;
        const QString id = id_step(tree, node);
        if (!id.isEmpty())
            return id;
    }
    return QString();
}

} // namespace

std::optional<QString> shorter_css_path(const HtmlTree& tree, const QString& selector)
{
    std::vector<int> wanted;
    try {
        wanted = select(tree, compile_selector(selector), SHORTER_MATCHES + 1);
    } catch (const Error&) {
        return std::nullopt;
    }
    if (wanted.empty() || int(wanted.size()) > SHORTER_MATCHES)
        return std::nullopt;

    QStringList tried;
    if (wanted.size() == 1) {
        const QString id = id_step(tree, wanted.front());
        if (!id.isEmpty())
            tried << id;
    }
    const QString tag = common_tag(tree, wanted);
    const QString type = tag.isEmpty() ? QString() : css_escape_identifier(tag);
    QStringList classes;
    for (const QString& token : common_classes(tree, wanted))
        classes << QLatin1Char('.') + css_escape_identifier(token);
    // Single classes first, then all of them together, each bare and with the tag.
    QStringList compounds;
    for (const QString& one : classes)
        compounds << one << type + one;
    if (classes.size() > 1)
        compounds << classes.join(QString()) << type + classes.join(QString());
    const QString anchor = common_anchor(tree, wanted);
    tried << compounds;
    if (!anchor.isEmpty()) {
        for (const QString& compound : compounds)
            tried << anchor + QLatin1Char(' ') + compound;
        if (!type.isEmpty())
            tried << anchor + QLatin1Char(' ') + type;
    }

    const QString original = selector.trimmed();
    for (const QString& candidate : tried) {
        if (code_point_length(candidate) >= code_point_length(original))
            continue;
        try {
            if (select(tree, compile_selector(candidate), SHORTER_MATCHES + 1) == wanted)
                return candidate;
        } catch (const Error&) {
            // An escaped name the engine cannot read back is simply not offered.
        }
    }
    return std::nullopt;
}

Json Candidate::to_record() const
{
    return Json::object({{QStringLiteral("name"), name},
                         {QStringLiteral("mode"), mode},
                         {QStringLiteral("expression"), expression},
                         {QStringLiteral("attribute"), attribute},
                         {QStringLiteral("value"), value}});
}

QString css_path(const HtmlTree& tree, int element)
{
    QStringList steps;
    int node = element;
    for (int count = 0; count < PATH_STEPS; ++count) {
        if (node < 0 || node >= tree.size() || !tree.is_element(node) || tree.tag_name(node).isEmpty())
            break;
        const QString id = id_step(tree, node);
        if (!id.isEmpty()) {
            steps.prepend(id);
            break;
        }
        QString step = tree.tag_name(node);
        const int parent = tree.parent(node);
        if (parent >= 0) {
            const int name = tree.node(node).name;
            int same = 0;
            int position = 0;
            for (int child = tree.first_element_child(parent); child >= 0; child = tree.next_element_sibling(child)) {
                if (tree.node(child).name != name)
                    continue;
                ++same;
                if (child == node)
                    position = same;
            }
            if (same > 1)
                step += QStringLiteral(":nth-of-type(%1)").arg(position);
        }
        steps.prepend(step);
        node = parent;
    }
    return steps.join(QStringLiteral(" > "));
}

std::vector<Candidate> identify_candidates(const Document& document, const StopFlag* stop)
{
    check_stop(stop);
    const Json* data = nullptr;
    try {
        data = &document.data();
    } catch (const Error&) {
        // Not JSON: read it as markup.
    }
    if (data && !data->is_null())
        return json_candidates(*data, stop);
    return html_candidates(document.soup(), stop);
}

} // namespace lumivale
