#include "extract/html_tree.h"

#include "app/text.h"

namespace lumivale {

HtmlTree::HtmlTree()
{
    nodes_.emplace_back();
    nodes_.back().subtree_end = 1;
}

int HtmlTree::parent_element(int index) const
{
    const int p = node(index).parent;
    return p >= 0 && nodes_[std::size_t(p)].kind == HtmlNodeKind::Element ? p : -1;
}

int HtmlTree::first_element_child(int index) const
{
    int c = node(index).first_child;
    while (c >= 0 && !is_element(c))
        c = node(c).next_sibling;
    return c;
}

int HtmlTree::last_element_child(int index) const
{
    int c = node(index).last_child;
    while (c >= 0 && !is_element(c))
        c = node(c).prev_sibling;
    return c;
}

int HtmlTree::next_element_sibling(int index) const
{
    int c = node(index).next_sibling;
    while (c >= 0 && !is_element(c))
        c = node(c).next_sibling;
    return c;
}

int HtmlTree::prev_element_sibling(int index) const
{
    int c = node(index).prev_sibling;
    while (c >= 0 && !is_element(c))
        c = node(c).prev_sibling;
    return c;
}

int HtmlTree::find_name(QStringView lower_case_name) const
{
    const auto it = name_index_.constFind(lower_case_name.toString());
    return it == name_index_.constEnd() ? -1 : it.value();
}

int HtmlTree::first_element_named(QStringView tag) const
{
    const int name = find_name(tag);
    if (name < 0)
        return -1;
    for (int i = 1; i < size(); ++i) {
        if (nodes_[std::size_t(i)].kind == HtmlNodeKind::Element && nodes_[std::size_t(i)].name == name)
            return i;
    }
    return -1;
}

QString HtmlTree::tag_name(int index) const
{
    const Node& n = node(index);
    return n.kind == HtmlNodeKind::Element ? names_[std::size_t(n.name)] : QString();
}

bool HtmlTree::has_tag(int index, QStringView lower_case_tag) const
{
    const Node& n = node(index);
    return n.kind == HtmlNodeKind::Element && QStringView(names_[std::size_t(n.name)]) == lower_case_tag;
}

QStringView HtmlTree::data(int index) const
{
    const Node& n = node(index);
    return QStringView(chars_).mid(n.data_offset, n.data_length);
}

const HtmlTree::Attribute& HtmlTree::attribute_at(int element, int i) const
{
    return attributes_[std::size_t(node(element).first_attribute + i)];
}

QStringView HtmlTree::attribute_name(int element, int i) const
{
    return names_[std::size_t(attribute_at(element, i).name)];
}

QStringView HtmlTree::attribute_value(int element, int i) const
{
    const Attribute& a = attribute_at(element, i);
    return QStringView(chars_).mid(a.value_offset, a.value_length);
}

std::optional<QStringView> HtmlTree::attribute_view(int element, QStringView lower_case_name) const
{
    const Node& n = node(element);
    for (int i = 0; i < n.attribute_count; ++i) {
        if (QStringView(names_[std::size_t(attributes_[std::size_t(n.first_attribute + i)].name)]) == lower_case_name)
            return attribute_value(element, i);
    }
    return std::nullopt;
}

bool HtmlTree::has_attribute(int element, QStringView lower_case_name) const
{
    return attribute_view(element, lower_case_name).has_value();
}

bool HtmlTree::is_token_list_attribute(QStringView name)
{
    static const char* const LISTS[] = {"class", "rel", "rev", "headers", "accesskey", "dropzone", "accept-charset"};
    for (const char* list : LISTS) {
        if (name == QLatin1String(list))
            return true;
    }
    return false;
}

QStringList HtmlTree::attribute_tokens(int element, QStringView name) const
{
    QStringList tokens;
    const auto value = attribute_view(element, name);
    if (!value)
        return tokens;
    const int n = int(value->size());
    int i = 0;
    while (i < n) {
        while (i < n && is_ascii_space((*value)[i]))
            ++i;
        const int start = i;
        while (i < n && !is_ascii_space((*value)[i]))
            ++i;
        if (i > start)
            tokens.append(value->mid(start, i - start).toString());
    }
    return tokens;
}

std::optional<QString> HtmlTree::attribute(int element, QStringView name) const
{
    const auto value = attribute_view(element, name);
    if (!value)
        return std::nullopt;
    if (is_token_list_attribute(name))
        return attribute_tokens(element, name).join(QLatin1Char(' '));
    return value->toString();
}

QString HtmlTree::element_text(int element) const
{
    Q_UNUSED(element);
    return QString();
}

HtmlTree parse_html(const QString& text)
{
    Q_UNUSED(text);
    return HtmlTree();
}

} // namespace lumivale
