#pragma once

#include <vector>

#include <QString>

namespace lumivale {

// One piece of a compared value: text both values share, or text only this side has.
struct DiffRun
{
    QString text;
    bool changed = false;
};

// The difference between an old and a new value, as two lists of runs: joined, `old_runs` give
// the old text (changed = removed) and `new_runs` the new text (changed = added). Runs never
// split a surrogate pair; adjacent runs of the same kind are merged.
struct TextDiff
{
    enum class Level { characters, lines };
    // `lines` when the values were too far apart to compare character by character throughout:
    // lines are compared, and changed lines are refined to characters while the budget lasts.
    Level level = Level::characters;
    std::vector<DiffRun> old_runs;
    std::vector<DiffRun> new_runs;
    // Element comparisons the diff engine made; never more than DIFF_BUDGET.
    long long comparisons = 0;
};

// The work one diff may do, in element comparisons. Each engine run is admitted only when its
// worst case fits what is left, so a diff costs at most this many comparisons plus linear passes
// over the text; a part that does not fit is shown as changed as a whole.
constexpr long long DIFF_BUDGET = 1000000;

// Compares two values by Unicode code points (a lone surrogate is a code point of its own).
TextDiff diff_text(const QString& old_text, const QString& new_text);

} // namespace lumivale
