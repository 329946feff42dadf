#include <algorithm>
#include <vector>

#include "app/error.h"
#include "extract/css_selector.h"
#include "extract/html_tree.h"
#include "fuzz_support.h"

// CSS selectors: the first line is a selector, the rest a page. A selector that compiles selects
// exactly the elements matches() accepts, and an escaped id or class of any element finds it.
namespace lumivale::fuzz {

namespace {

constexpr int CHECKED_ELEMENTS = 64;

void check_escaped(const HtmlTree& tree, int element, const QString& prefix, const QString& name)
{
    if (name.isEmpty() || name.contains(QChar(0)))
        return;
    const QString text = prefix + css_escape_identifier(name);
    CssSelector selector;
    try {
        selector = compile_selector(text);
    } catch (const Error& error) {
        fail("an escaped identifier does not compile", text + QStringLiteral("\n") + error.message());
    }
    FUZZ_CHECK(matches(tree, selector, element), text);
}

} // namespace

void fuzz_one(const std::uint8_t* data, std::size_t size)
{
    const auto [selector_bytes, page] = split_once(bytes_of(data, size), '\n');
    const HtmlTree tree = parse_html(QString::fromUtf8(page));

    int checked = 0;
    for (int i = 0; i < tree.size() && checked < 4; ++i) {
        if (!tree.is_element(i))
            continue;
        if (const auto id = tree.attribute_view(i, u"id")) {
            check_escaped(tree, i, QStringLiteral("#"), id->toString());
            ++checked;
        }
        const QStringList classes = tree.attribute_tokens(i, u"class");
        if (!classes.isEmpty()) {
            check_escaped(tree, i, QStringLiteral("."), classes.first());
            ++checked;
        }
    }

    CssSelector selector;
    try {
        selector = compile_selector(QString::fromUtf8(selector_bytes));
    } catch (const Error&) {
        return;
    }
    const std::vector<int> all = select(tree, selector, tree.size() + 1);
    FUZZ_CHECK(std::is_sorted(all.begin(), all.end()), selector.text());
    const std::vector<int> first = select(tree, selector, 2);
    FUZZ_CHECK(first.size() == std::min<std::size_t>(all.size(), 2), selector.text());
    FUZZ_CHECK(std::equal(first.begin(), first.end(), all.begin()), selector.text());
    int seen = 0;
    for (int i = 0; i < tree.size() && seen < CHECKED_ELEMENTS; ++i) {
        if (!tree.is_element(i))
            continue;
        ++seen;
        const bool selected = std::binary_search(all.begin(), all.end(), i);
        FUZZ_CHECK(matches(tree, selector, i) == selected,
                   selector.text() + QStringLiteral(" @ ") + QString::number(i));
    }
    for (const int element : all)
        FUZZ_CHECK(tree.is_element(element), selector.text());
}

} // namespace lumivale::fuzz
