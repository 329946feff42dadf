#pragma once

#include <memory>
#include <vector>

#include <QString>

namespace lumivale {

class HtmlTree;
struct CompiledSelectorList;

// A compiled CSS selector list. Immutable and cheap to copy; one compiled selector may be used
// by several threads at once.
class CssSelector
{
public:
    CssSelector();
    // The text it was compiled from.
    const QString& text() const { return text_; }

private:
    friend CssSelector compile_selector(const QString& text);
    friend std::vector<int> select(const HtmlTree& tree, const CssSelector& selector, int limit);
    friend bool matches(const HtmlTree& tree, const CssSelector& selector, int element);
    QString text_;
    std::shared_ptr<const CompiledSelectorList> list_;
};

// Compiles a selector list: type, universal, #id, .class, attribute selectors (= ~= |= ^= $= *=
// with the i and s flags), the four combinators, the structural pseudo-classes, :not(), :is(),
// :where(), :has() with relative selectors, :empty, :root and :scope (both: an element whose
// parent is the document, so a fragment without html has several), and :disabled, :enabled and
// :checked as a browser shows the markup before any script runs. Type and attribute names
// ignore ASCII case; so do the values of attributes HTML treats that way (type, lang, ...) unless
// " s" is given. Throws Error ("CSS 选择器无效：第 N 个字符处…", counting code points from 1)
// when the text is not a selector it can compile.
CssSelector compile_selector(const QString& text);

// The tbody steps of a selector list's own selectors (those inside :is() and the like are left
// alone). A browser adds tbody to every table it shows, so a selector copied from its developer
// tools has them while the page's markup often does not.
struct TbodySteps
{
    bool any = false; // some selector has a compound of type tbody
    // The selector with every step that is only "tbody" removed together with its combinator
    // ("table > tbody > tr" -> "table > tr"); empty when there is none or nothing would be left.
    QString without;
};
// Throws Error like compile_selector.
TbodySteps tbody_steps(const QString& selector);

// The elements of `tree` that match, in document order, at most `limit` of them (pass one more
// than a cap to detect going over it). A selector matches elements only.
std::vector<int> select(const HtmlTree& tree, const CssSelector& selector, int limit);

// True when the element at `element` matches. Position counts and :has() are worked out for the
// whole tree on each call, so prefer select() when judging many elements.
bool matches(const HtmlTree& tree, const CssSelector& selector, int element);

// Serialises `identifier` as a CSS identifier, as CSS.escape does ("123" -> "\31 23").
QString css_escape_identifier(const QString& identifier);

} // namespace lumivale
