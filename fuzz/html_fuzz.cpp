#include "app/error.h"
#include "extract/document.h"
#include "extract/field_rule.h"
#include "extract/html_tree.h"
#include "fuzz_support.h"

// The HTML tree builder: any text gives a well-formed tree (links consistent, indexes in document
// order), and the element text and the plain text of the page can be read from it.
namespace lumivale::fuzz {

namespace {

void check_tree(const HtmlTree& tree)
{
    const int size = tree.size();
    FUZZ_CHECK(size >= 1 && tree.kind(0) == HtmlNodeKind::Document, QString());
    FUZZ_CHECK(tree.subtree_end(0) == size, QString());
    for (int i = 1; i < size; ++i) {
        const int parent = tree.parent(i);
        FUZZ_CHECK(parent >= 0 && parent < i, QString::number(i));
        FUZZ_CHECK(tree.subtree_end(i) > i && tree.subtree_end(i) <= tree.subtree_end(parent), QString::number(i));
        const int previous = tree.prev_sibling(i);
        FUZZ_CHECK(previous < 0 ? tree.first_child(parent) == i : tree.next_sibling(previous) == i, QString::number(i));
        if (tree.next_sibling(i) < 0)
            FUZZ_CHECK(tree.last_child(parent) == i, QString::number(i));
        if (!tree.is_element(i)) {
            FUZZ_CHECK(tree.first_child(i) < 0, QString::number(i));
            (void)tree.data(i);
            continue;
        }
        FUZZ_CHECK(!tree.tag_name(i).isEmpty(), QString::number(i));
        for (int a = 0; a < tree.attribute_count(i); ++a) {
            const QStringView name = tree.attribute_name(i, a);
            FUZZ_CHECK(tree.attribute_view(i, name.toString()).has_value(), name.toString());
            (void)tree.attribute(i, name);
            (void)tree.attribute_tokens(i, name);
        }
    }
}

} // namespace

void fuzz_one(const std::uint8_t* data, std::size_t size)
{
    const QString text = text_of(data, size);
    try {
        const HtmlTree tree = parse_html(text);
        check_tree(tree);
        // Every element's text, but only the first few hundred: each one walks its subtree.
        int budget = 300;
        for (int i = 0; i < tree.size() && budget > 0; ++i) {
            if (tree.is_element(i)) {
                (void)tree.element_text(i);
                --budget;
            }
        }
        (void)tree.memory_size();
    } catch (const Error& error) {
        fail("the tree builder failed", error.message());
    }

    // The page views a field reads: plain text, the title and the keyword lines.
    const Document document(bytes_of(data, size), QStringLiteral("text/html"));
    FieldRule rule;
    rule.mode = QStringLiteral("title");
    (void)document.extract(rule);
    rule.mode = QStringLiteral("text");
    (void)document.extract(rule);
    rule.mode = QStringLiteral("keyword");
    rule.expression = QStringLiteral("a");
    rule.ignore_case = true;
    (void)document.extract(rule);
}

} // namespace lumivale::fuzz
