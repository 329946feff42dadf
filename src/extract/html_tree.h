#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include <QHash>
#include <QString>
#include <QStringList>
#include <QStringView>

namespace lumivale {

enum class HtmlNodeKind : std::uint8_t {
    Document,
    Element,
    Text,
    Comment,
    Doctype,
    ProcessingInstruction,
    CData,
};

// The tree of one HTML text, built as the markup is written: no html, head, body or tbody is
// added, void elements have no children, an end tag closes the most recent open element of its
// name (and everything opened inside it), a stray end tag is ignored, unclosed elements nest.
//
// Nodes live in one arena and are named by their index; index 0 is the document node, and the
// indexes follow document order (a node's descendants are exactly the indexes in
// (node, subtree_end(node)), so its first child is the index after it and its next sibling the
// index after its subtree). -1 means "no node". Nothing here recurses, so any depth works.
// A tree is immutable once built; concurrent readers are safe.
class HtmlTree
{
public:
    struct Node
    {
        HtmlNodeKind kind = HtmlNodeKind::Document;
        bool data_in_source = false; // the data range lies in the parsed text, not the char buffer
        int parent = -1;
        int last_child = -1;
        int prev_sibling = -1;
        int subtree_end = 0;      // one past the last descendant
        int name = -1;            // element: index into the name table
        int element_position = 0; // element: 1-based position among its parent's element children
        int element_count = 0;    // number of element children
        // Character data and attributes never share a node, so their ranges share the room.
        union {
            int data_offset = 0; // text, comment, doctype, instruction, CDATA: range in the char buffer
            int first_attribute; // element: range in the attribute table
        };
        union {
            int data_length = 0;
            int attribute_count;
        };
    };

    struct Attribute
    {
        int name = -1; // index into the name table
        int value_offset = 0;
        int value_length = 0;
        bool value_in_source = false;
    };

    HtmlTree();

    // --- structure ---
    int size() const { return int(nodes_.size()); }
    const Node& node(int index) const { return nodes_[std::size_t(index)]; }
    HtmlNodeKind kind(int index) const { return node(index).kind; }
    bool is_element(int index) const { return node(index).kind == HtmlNodeKind::Element; }
    int parent(int index) const { return node(index).parent; }
    int first_child(int index) const { return index + 1 < node(index).subtree_end ? index + 1 : -1; }
    int last_child(int index) const { return node(index).last_child; }
    int next_sibling(int index) const
    {
        const Node& n = node(index);
        return n.parent >= 0 && n.subtree_end < node(n.parent).subtree_end ? n.subtree_end : -1;
    }
    int prev_sibling(int index) const { return node(index).prev_sibling; }
    int subtree_end(int index) const { return node(index).subtree_end; }
    // The parent when it is an element, else -1.
    int parent_element(int index) const;
    int first_element_child(int index) const;
    int last_element_child(int index) const;
    int next_element_sibling(int index) const;
    int prev_element_sibling(int index) const;
    // The first element in document order with this lower-case tag name, or -1.
    int first_element_named(QStringView tag) const;

    // --- names ---
    // Lower-case tag name of an element; empty for every other kind.
    QString tag_name(int index) const;
    bool has_tag(int index, QStringView lower_case_tag) const;
    // The name table shared by tags and attributes (lower case, each name once).
    const QString& name_text(int name) const { return names_[std::size_t(name)]; }
    // Index of a lower-case name in the table, or -1 when no tag or attribute of the tree uses it.
    int find_name(QStringView lower_case_name) const;

    // --- character data ---
    // Text, comment, doctype (what follows the keyword), processing instruction (between "<?" and
    // ">"), CDATA (between the brackets); references are decoded in text only. Empty for elements.
    QStringView data(int index) const;

    // --- attributes (in markup order; a repeated name keeps its first value) ---
    int attribute_count(int element) const { return is_element(element) ? node(element).attribute_count : 0; }
    const Attribute& attribute_at(int element, int i) const
    {
        return attributes_[std::size_t(node(element).first_attribute + i)];
    }
    QStringView attribute_name(int element, int i) const;
    QStringView attribute_value(int element, int i) const
    {
        const Attribute& a = attribute_at(element, i);
        return QStringView(a.value_in_source ? source_ : chars_).mid(a.value_offset, a.value_length);
    }
    // The raw (decoded) value of the named attribute, or nullopt when absent. A name-only
    // attribute has the empty value.
    std::optional<QStringView> attribute_view(int element, QStringView lower_case_name) const;
    bool has_attribute(int element, QStringView lower_case_name) const;
    // The attribute as text: for token-list attributes (class, rel, ...) the tokens joined by one
    // blank, else the value as written. nullopt when the element lacks it. Names compare exactly.
    std::optional<QString> attribute(int element, QStringView name) const;
    // The tokens of the named attribute, split on ASCII white space (empty when absent).
    QStringList attribute_tokens(int element, QStringView name) const;

    // --- text ---
    // Descendant text pieces (text and CDATA), each trimmed of white space, empty pieces dropped,
    // joined by single blanks; comments, doctype, instructions and the contents of script, style,
    // template, rt and rp elements are left out.
    QString element_text(int element) const;

    // Bytes the tree holds on the heap (nodes, attributes, names and character data), roughly.
    std::size_t memory_size() const;

    // True for attribute names whose values are token lists (class, rel, rev, headers, accesskey,
    // dropzone, accept-charset).
    static bool is_token_list_attribute(QStringView name);
    // ASCII white space as HTML splits token lists on it: tab, LF, FF, CR, blank.
    static bool is_ascii_space(QChar c)
    {
        const ushort u = c.unicode();
        return u == ' ' || u == '\t' || u == '\n' || u == '\f' || u == '\r';
    }

private:
    friend class HtmlTreeBuilder;
    enum NameFlag : std::uint8_t {
        NoText = 1, // script, style, template, rt, rp: their contents are not element text
    };
    std::vector<Node> nodes_;
    std::vector<Attribute> attributes_;
    std::vector<QString> names_;
    QHash<QString, int> name_index_;
    std::vector<std::uint8_t> name_flags_;
    QString chars_;  // decoded character data
    QString source_; // the parsed text; data that needed no decoding points into it
};

// Parses HTML text into a tree. Never fails: any text gives a tree.
HtmlTree parse_html(const QString& text);

} // namespace lumivale
