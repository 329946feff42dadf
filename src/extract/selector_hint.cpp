#include "extract/selector_hint.h"

#include "app/error.h"
#include "extract/css_selector.h"
#include "extract/document.h"
#include "extract/field_rule.h"
#include "extract/html_tree.h"

namespace lumivale {

std::optional<SelectorHint> empty_match_hint(const Document& document, const FieldRule& rule)
{
    if (rule.mode != mode_entry(ExtractionMode::Css).key)
        return std::nullopt;
    TbodySteps steps;
    try {
        steps = tbody_steps(rule.expression);
    } catch (const Error&) {
        return std::nullopt;
    }
    if (!steps.any || document.soup().first_element_named(u"tbody") >= 0)
        return std::nullopt;
    return SelectorHint{QStringLiteral("网页源码中没有 tbody（浏览器显示时自动加上），请去掉选择器中的 tbody"),
                        steps.without};
}

} // namespace lumivale
