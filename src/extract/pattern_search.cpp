#include "extract/pattern_search.h"

#include <cstdint>
#include <memory>
#include <utility>

#include "app/error.h"
#include "app/text.h"
#include "extract/regex_compile.h"

namespace lumivale {

namespace {

// FIELD_SEARCH_LIMIT in seconds, as messages write it ("0.25").
const QString LIMIT_SECONDS = QString::number(FIELD_SEARCH_LIMIT.count() / 1000.0);
const QString REGEX_TIMEOUT =
    QStringLiteral("正则表达式匹配超过 %1 秒，已停止；请简化表达式或缩小范围").arg(LIMIT_SECONDS);
const QString BETWEEN_TIMEOUT =
    QStringLiteral("查找起止文字之间的内容超过 %1 秒，已停止；请缩小范围").arg(LIMIT_SECONDS);

struct CalloutState
{
    const SearchBudget* budget = nullptr;
    unsigned calls = 0;
    bool expired = false;
};

// Runs at every pattern item (automatic callouts), so even one catastrophic match is cut short;
// reading the clock only every 1000 calls keeps ordinary patterns fast.
int check_deadline(pcre2_callout_block*, void* data)
{
    auto* state = static_cast<CalloutState*>(data);
    if (++state->calls % 1000 != 0)
        return 0;
    if (!state->budget->expired())
        return 0;
    state->expired = true;
    return PCRE2_ERROR_CALLOUT;
}

QString pcre2_message(int code)
{
    PCRE2_UCHAR buffer[256];
    const int length = pcre2_get_error_message(code, buffer, sizeof buffer / sizeof buffer[0]);
    const QString reason = length > 0 ? QString::fromUtf16(reinterpret_cast<const char16_t*>(buffer), length)
                                      : QStringLiteral("错误代码 %1").arg(code);
    return QStringLiteral("正则表达式匹配失败：%1").arg(reason);
}

template <typename T, void (*Free)(T*)> struct Freer
{
    void operator()(T* p) const { Free(p); }
};
using MatchData = std::unique_ptr<pcre2_match_data, Freer<pcre2_match_data, pcre2_match_data_free>>;
using MatchContext = std::unique_ptr<pcre2_match_context, Freer<pcre2_match_context, pcre2_match_context_free>>;
using JitStack = std::unique_ptr<pcre2_jit_stack, Freer<pcre2_jit_stack, pcre2_jit_stack_free>>;

// One code point forward from `offset`.
int next_offset(const QString& text, int offset)
{
    if (offset + 1 < text.size() && text[offset].isHighSurrogate() && text[offset + 1].isLowSurrogate())
        return offset + 2;
    return offset + 1;
}

} // namespace

struct TimedPattern::Code
{
    std::shared_ptr<pcre2_code> code;
};

TimedPattern compile_timed_pattern(const QString& pattern, bool ignore_case)
{
    std::shared_ptr<pcre2_code> code = compile_pattern(pattern, ignore_case, PCRE2_AUTO_CALLOUT);
    // Without JIT (unsupported platform) the interpreter runs the same callouts.
    pcre2_jit_compile(code.get(), PCRE2_JIT_COMPLETE);
    TimedPattern compiled;
    compiled.code_ = std::make_shared<const TimedPattern::Code>(TimedPattern::Code{std::move(code)});
    return compiled;
}

std::vector<QString> regex_values(const TimedPattern& pattern, const QString& subject, int max_values,
                                  const SearchBudget& budget)
{
    std::vector<QString> values;
    if (max_values <= 0 || !pattern.code_)
        return values;
    const std::shared_ptr<pcre2_code>& code = pattern.code_->code;

    uint32_t capture_count = 0;
    pcre2_pattern_info(code.get(), PCRE2_INFO_CAPTURECOUNT, &capture_count);
    const int group = capture_count > 0 ? 1 : 0;

    MatchData match(pcre2_match_data_create_from_pattern(code.get(), nullptr));
    MatchContext context(pcre2_match_context_create(nullptr));
    JitStack stack(pcre2_jit_stack_create(32 * 1024, 8 * 1024 * 1024, nullptr));
    if (!match || !context)
        throw Error(pcre2_message(PCRE2_ERROR_NOMEMORY));
    if (stack)
        pcre2_jit_stack_assign(context.get(), nullptr, stack.get());
    // Time is the only budget: a count limit would fail patterns that finish well in time.
    pcre2_set_match_limit(context.get(), UINT32_MAX);
    CalloutState state;
    state.budget = &budget;
    pcre2_set_callout(context.get(), check_deadline, &state);

    // PCRE2 refuses lone surrogates; the replacement keeps every offset, so values come from `subject`.
    const QString clean = replace_lone_surrogates(subject);
    const auto* data = reinterpret_cast<PCRE2_SPTR>(clean.utf16());
    const auto length = PCRE2_SIZE(clean.size());
    PCRE2_SIZE start = 0;
    uint32_t options = 0;
    uint32_t checked = 0;
    for (;;) {
        if (budget.expired())
            throw Error(REGEX_TIMEOUT);
        const int rc = pcre2_match(code.get(), data, length, start, options | checked, match.get(), context.get());
        if (state.expired)
            throw Error(REGEX_TIMEOUT);
        if (rc == PCRE2_ERROR_NOMATCH) {
            if (options == 0 || start >= length)
                break;
            // An empty match here and nothing longer: move on by one character.
            start = PCRE2_SIZE(next_offset(clean, int(start)));
            options = 0;
            continue;
        }
        if (rc < 0)
            throw Error(pcre2_message(rc));
        // The whole subject was validated by the first call; later calls need not repeat it.
        checked = PCRE2_NO_UTF_CHECK;
        const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(match.get());
        const PCRE2_SIZE begin = ovector[2 * group];
        const PCRE2_SIZE finish = ovector[2 * group + 1];
        if (begin == PCRE2_UNSET || finish < begin)
            values.emplace_back(QLatin1String(""));
        else
            values.push_back(subject.mid(int(begin), int(finish - begin)));
        if (int(values.size()) >= max_values)
            break;
        const PCRE2_SIZE match_start = ovector[0];
        const PCRE2_SIZE match_end = ovector[1];
        if (match_end <= match_start) {
            // Perl's rule after an empty match: try for a non-empty one at the same place first.
            start = std::max(match_end, start);
            options = PCRE2_NOTEMPTY_ATSTART | PCRE2_ANCHORED;
        } else {
            start = match_end;
            options = 0;
        }
    }
    return values;
}

std::vector<QString> between_values(const QString& start, const QString& end, bool ignore_case, const QString& subject,
                                    int max_values, const SearchBudget& budget)
{
    std::vector<QString> values;
    const Qt::CaseSensitivity sensitivity = ignore_case ? Qt::CaseInsensitive : Qt::CaseSensitive;
    int from = 0;
    while (int(values.size()) < max_values && from <= subject.size()) {
        if (budget.expired())
            throw Error(BETWEEN_TIMEOUT);
        const int found = subject.indexOf(start, from, sensitivity);
        if (found < 0)
            break;
        const int inner = found + start.size();
        const int stop = subject.indexOf(end, inner, sensitivity);
        // No end after this start means none after any later start either.
        if (stop < 0)
            break;
        values.push_back(trim_space(subject.mid(inner, stop - inner)));
        const int next = stop + end.size();
        from = next > found ? next : next_offset(subject, found);
    }
    return values;
}

} // namespace lumivale
