#pragma once

#include <optional>
#include <vector>

#include <QString>

#include "extract/css_selector.h"
#include "extract/field_rule.h"
#include "extract/json_path.h"
#include "extract/pattern_search.h"

namespace lumivale {

// A field rule with what its mode reads with compiled once (the CSS selector, the timed regular
// expression or the JSON path) and its signature worked out once. Whoever builds a list of fields
// to apply to many documents (a run, the field preview) compiles each rule once and hands these
// on. Immutable; copies are cheap, and several threads may extract with one at the same time.
class CompiledRule final
{
public:
    // Compiles the expression of `rule`'s mode without checking anything else. A failure to
    // compile is kept, and extraction throws it at the point where it would have compiled the
    // expression itself; compile_rule checks first instead.
    explicit CompiledRule(FieldRule rule);

    const FieldRule& rule() const noexcept { return rule_; }
    // FieldRule::signature, computed once.
    const QString& signature() const noexcept { return signature_; }
    // The entry of the rule's mode, looked up once; null when the rule's mode key is unknown.
    const ModeEntry* mode() const noexcept { return mode_; }
    bool is(ExtractionMode kind) const noexcept { return mode_ && mode_->kind == kind; }

    // The compiled expression of the rule's mode. Each throws Error with the compile failure's
    // message when the expression did not compile.
    const CssSelector& selector() const;
    const TimedPattern& pattern() const;
    const std::vector<JsonStep>& path() const;

private:
    void check_compiled() const;

    FieldRule rule_;
    QString signature_;
    const ModeEntry* mode_;
    CssSelector selector_;
    TimedPattern pattern_;
    std::vector<JsonStep> path_;
    std::optional<QString> failure_;
};

// The one compile step of a field list: checks `rule` as FieldRule::validate does and returns it
// compiled. Throws Error with the first failing check's message (the same messages and order as
// validate). The run calls it for every enabled field when it starts, the field preview for the
// rule it shows.
CompiledRule compile_rule(const FieldRule& rule);

// Compiles every rule of a list (no checks, as the CompiledRule constructor does), for callers
// that hold plain rules.
std::vector<CompiledRule> compile_unchecked(const std::vector<FieldRule>& rules);

} // namespace lumivale
