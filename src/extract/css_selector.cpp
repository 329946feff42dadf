#include "extract/css_selector.h"

#include "app/error.h"
#include "extract/html_tree.h"

namespace lumivale {

struct CompiledSelectorList
{
};

CssSelector::CssSelector() : list_(std::make_shared<CompiledSelectorList>()) {}

CssSelector compile_selector(const QString& text)
{
    CssSelector selector;
    selector.text_ = text;
    return selector;
}

std::vector<int> select(const HtmlTree& tree, const CssSelector& selector, int limit)
{
    Q_UNUSED(tree);
    Q_UNUSED(selector);
    Q_UNUSED(limit);
    return {};
}

bool matches(const HtmlTree& tree, const CssSelector& selector, int element)
{
    Q_UNUSED(tree);
    Q_UNUSED(selector);
    Q_UNUSED(element);
    return false;
}

std::shared_ptr<const CssSelector> cached_selector(const QString& text)
{
    return std::make_shared<const CssSelector>(compile_selector(text));
}

QString css_escape_identifier(const QString& identifier)
{
    return identifier;
}

} // namespace lumivale
