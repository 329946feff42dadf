#pragma once

#include <chrono>
#include <memory>
#include <vector>

#include <QString>

namespace lumivale {

// The time one field may spend searching its text, shared by all the searching of that field.
class SearchBudget final
{
public:
    using Clock = std::chrono::steady_clock;
    explicit SearchBudget(Clock::duration limit) : deadline_(Clock::now() + limit) {}
    bool expired() const { return Clock::now() > deadline_; }
    Clock::time_point deadline() const { return deadline_; }

private:
    Clock::time_point deadline_;
};

// Search time of one `between` or `regex` field.
constexpr std::chrono::milliseconds FIELD_SEARCH_LIMIT{250};

// A regular expression compiled for timed searching: automatic callouts let a search stop at its
// deadline inside a match, and JIT (where the platform has it) keeps that fast. Immutable; copies
// share one compiled pattern, which several threads may search with at once.
class TimedPattern final
{
public:
    struct Code;
    // No pattern: searching with it finds nothing.
    TimedPattern() = default;

private:
    friend TimedPattern compile_timed_pattern(const QString& pattern, bool ignore_case);
    friend std::vector<QString> regex_values(const TimedPattern& pattern, const QString& subject, int max_values,
                                             const SearchBudget& budget);
    std::shared_ptr<const Code> code_;
};

// Compiles as compile_pattern does (Unicode-aware, case-insensitive when asked) for timed
// searching. Throws Error carrying PCRE2's message when the pattern does not compile.
TimedPattern compile_timed_pattern(const QString& pattern, bool ignore_case);

// The values of every match of `pattern` in `subject`, in order: the first capture group when the
// pattern has one (an unset group gives the empty text), else the whole match. Collects at most
// `max_values`. Throws Error("正则表达式匹配超过 0.25 秒，…") when the budget runs out, however deep
// inside a match.
std::vector<QString> regex_values(const TimedPattern& pattern, const QString& subject, int max_values,
                                  const SearchBudget& budget);

// The text between each occurrence of `start` and the next occurrence of `end` after it (both
// literal, case-insensitive when asked), trimmed of white space; occurrences do not overlap.
// Collects at most `max_values`. Throws Error when the budget runs out.
std::vector<QString> between_values(const QString& start, const QString& end, bool ignore_case, const QString& subject,
                                    int max_values, const SearchBudget& budget);

} // namespace lumivale
