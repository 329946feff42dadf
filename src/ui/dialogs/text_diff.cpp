#include "ui/dialogs/text_diff.h"

#include <algorithm>
#include <cstdint>
#include <unordered_map>

#include <dtl/dtl.hpp>

#include <QHash>

namespace lumivale {

namespace {

// A text cut into elements (code points or lines), each an id, with the UTF-16 offset where
// each starts; starts.back() is the end of the last element.
struct Tokens
{
    std::vector<std::uint32_t> ids;
    std::vector<int> starts;
};

Tokens code_points(const QString& text, int from, int to)
{
    Tokens tokens;
    tokens.ids.reserve(size_t(to - from));
    tokens.starts.reserve(size_t(to - from) + 1);
    for (int i = from; i < to;) {
        tokens.starts.push_back(i);
        const QChar c = text[i];
        if (c.isHighSurrogate() && i + 1 < to && text[i + 1].isLowSurrogate()) {
            tokens.ids.push_back(QChar::surrogateToUcs4(c, text[i + 1]));
            i += 2;
        } else {
            // A lone surrogate stays an element of its own, so the runs rebuild the text exactly.
            tokens.ids.push_back(c.unicode());
            ++i;
        }
    }
    tokens.starts.push_back(to);
    return tokens;
}

// Lines of both texts, each keeping its line feed, with equal lines under equal ids.
std::pair<Tokens, Tokens> lines(const QString& old_text, const QString& new_text)
{
    QHash<QString, std::uint32_t> ids;
    auto split = [&ids](const QString& text) {
        Tokens tokens;
        for (int start = 0; start < text.size();) {
            const int feed = text.indexOf(QLatin1Char('\n'), start);
            const int end = feed < 0 ? text.size() : feed + 1;
            tokens.starts.push_back(start);
            const QString line = text.mid(start, end - start);
            auto found = ids.constFind(line);
            if (found == ids.constEnd())
                found = ids.insert(line, std::uint32_t(ids.size()));
            tokens.ids.push_back(found.value());
            start = end;
        }
        tokens.starts.push_back(text.size());
        return tokens;
    };
    Tokens old_lines = split(old_text);
    Tokens new_lines = split(new_text);
    return {std::move(old_lines), std::move(new_lines)};
}

// Element ranges [a_from, a_to) and [b_from, b_to): shared (same) or replaced (changed).
struct Segment
{
    bool same;
    size_t a_from, a_to, b_from, b_to;
};

// The engine's worst case on m and n elements, in comparisons: with M the shorter length, N the
// longer and D = N - M, at most (M + 1)(D + M + 1) diagonal probes, each ending in one failed
// comparison, and (D + 2M + 1)M matching steps along the D + 2M + 1 diagonals.
long long engine_probes(size_t m, size_t n)
{
    const long long shorter = (long long)std::min(m, n);
    const long long d = (long long)std::max(m, n) - shorter;
    return (shorter + 1) * (d + shorter + 1);
}

long long engine_cost(size_t m, size_t n)
{
    const long long shorter = (long long)std::min(m, n);
    const long long d = (long long)std::max(m, n) - shorter;
    return engine_probes(m, n) + (d + 2 * shorter + 1) * shorter;
}

// Past its table of probes the engine starts over on the rest, which the bound does not cover.
bool engine_admits(size_t m, size_t n, long long budget)
{
    return m == 0 || n == 0 ||
           (engine_probes(m, n) < (long long)dtl::MAX_CORDINATES_SIZE && engine_cost(m, n) <= budget);
}

class Comparer final
{
public:
    explicit Comparer(long long budget) : left_(budget) {}

    long long comparisons() const { return comparisons_; }

    // The segments of [a_from, a_to) against [b_from, b_to): common ends first, then one engine
    // run when its worst case fits the budget; otherwise elements found once in each range, in
    // the same order, split it into gaps that are compared alone. A gap that does not fit is
    // one changed segment.
    std::vector<Segment> compare(const std::vector<std::uint32_t>& a, size_t a_from, size_t a_to,
                                 const std::vector<std::uint32_t>& b, size_t b_from, size_t b_to)
    {
        std::vector<Segment> out;
        size_t head = 0;
        while (a_from + head < a_to && b_from + head < b_to && a[a_from + head] == b[b_from + head])
            ++head;
        size_t tail = 0;
        while (a_to - tail > a_from + head && b_to - tail > b_from + head && a[a_to - tail - 1] == b[b_to - tail - 1])
            ++tail;
        push(out, {true, a_from, a_from + head, b_from, b_from + head});
        const size_t am = a_from + head;
        const size_t an = a_to - tail;
        const size_t bm = b_from + head;
        const size_t bn = b_to - tail;
        if (!run_engine(out, a, am, an, b, bm, bn)) {
            size_t a_at = am;
            size_t b_at = bm;
            for (const auto& [a_anchor, b_anchor] : anchors(a, am, an, b, bm, bn)) {
                gap(out, a, a_at, a_anchor, b, b_at, b_anchor);
                push(out, {true, a_anchor, a_anchor + 1, b_anchor, b_anchor + 1});
                a_at = a_anchor + 1;
                b_at = b_anchor + 1;
            }
            gap(out, a, a_at, an, b, b_at, bn);
        }
        push(out, {true, an, a_to, bn, b_to});
        return out;
    }

private:
    // Counts what the engine compares; the count is the work a diff did.
    struct Counting : dtl::Compare<std::uint32_t>
    {
        long long* count = nullptr;
        bool impl(const std::uint32_t& x, const std::uint32_t& y) const override
        {
            ++*count;
            return x == y;
        }
    };

    static void push(std::vector<Segment>& out, const Segment& s)
    {
        if (s.a_from == s.a_to && s.b_from == s.b_to)
            return;
        if (!out.empty() && out.back().same == s.same && out.back().a_to == s.a_from && out.back().b_to == s.b_from) {
            out.back().a_to = s.a_to;
            out.back().b_to = s.b_to;
            return;
        }
        out.push_back(s);
    }

    void gap(std::vector<Segment>& out, const std::vector<std::uint32_t>& a, size_t a_from, size_t a_to,
             const std::vector<std::uint32_t>& b, size_t b_from, size_t b_to)
    {
        if (!run_engine(out, a, a_from, a_to, b, b_from, b_to))
            push(out, {false, a_from, a_to, b_from, b_to});
    }

    // Runs the engine when the range fits what is left of the budget; false when it does not.
    bool run_engine(std::vector<Segment>& out, const std::vector<std::uint32_t>& a, size_t a_from, size_t a_to,
                    const std::vector<std::uint32_t>& b, size_t b_from, size_t b_to)
    {
        const size_t m = a_to - a_from;
        const size_t n = b_to - b_from;
        if (m == 0 || n == 0) {
            push(out, {false, a_from, a_to, b_from, b_to});
            return true;
        }
        if (!engine_admits(m, n, left_))
            return false;
        left_ -= engine_cost(m, n);
        Counting counting;
        counting.count = &comparisons_;
        const std::vector<std::uint32_t> x(a.begin() + long(a_from), a.begin() + long(a_to));
        const std::vector<std::uint32_t> y(b.begin() + long(b_from), b.begin() + long(b_to));
        dtl::Diff<std::uint32_t, std::vector<std::uint32_t>, Counting> engine(x, y, counting);
        engine.compose();
        size_t i = a_from;
        size_t j = b_from;
        for (const auto& step : engine.getSes().getSequence()) {
            switch (step.second.type) {
            case dtl::SES_COMMON:
                push(out, {true, i, i + 1, j, j + 1});
                ++i;
                ++j;
                break;
            case dtl::SES_DELETE:
                push(out, {false, i, i + 1, j, j});
                ++i;
                break;
            default:
                push(out, {false, i, i, j, j + 1});
                ++j;
                break;
            }
        }
        return true;
    }

    // Pairs of positions of elements that occur exactly once in each range, the longest run of
    // them in the same order in both (patience sorting).
    static std::vector<std::pair<size_t, size_t>> anchors(const std::vector<std::uint32_t>& a, size_t a_from,
                                                          size_t a_to, const std::vector<std::uint32_t>& b,
                                                          size_t b_from, size_t b_to)
    {
        struct Seen
        {
            int in_a = 0;
            int in_b = 0;
            size_t at_a = 0;
            size_t at_b = 0;
        };
        std::unordered_map<std::uint32_t, Seen> seen;
        for (size_t i = a_from; i < a_to; ++i) {
            Seen& s = seen[a[i]];
            ++s.in_a;
            s.at_a = i;
        }
        for (size_t j = b_from; j < b_to; ++j) {
            auto found = seen.find(b[j]);
            if (found == seen.end())
                continue;
            ++found->second.in_b;
            found->second.at_b = j;
        }
        std::vector<std::pair<size_t, size_t>> pairs;
        for (size_t i = a_from; i < a_to; ++i) {
            const Seen& s = seen[a[i]];
            if (s.in_a == 1 && s.in_b == 1)
                pairs.emplace_back(i, s.at_b);
        }
        // Longest increasing run of b positions, in a order.
        std::vector<size_t> tops;
        std::vector<long> back(pairs.size(), -1);
        for (size_t k = 0; k < pairs.size(); ++k) {
            const auto place = std::lower_bound(tops.begin(), tops.end(), pairs[k].second,
                                                [&](size_t top, size_t value) { return pairs[top].second < value; });
            if (place != tops.begin())
                back[k] = long(*(place - 1));
            if (place == tops.end())
                tops.push_back(k);
            else
                *place = k;
        }
        std::vector<std::pair<size_t, size_t>> chain;
        for (long k = tops.empty() ? -1 : long(tops.back()); k >= 0; k = back[size_t(k)])
            chain.push_back(pairs[size_t(k)]);
        std::reverse(chain.begin(), chain.end());
        return chain;
    }

    long long left_;
    long long comparisons_ = 0;
};

class Runs final
{
public:
    Runs(const QString& text, std::vector<DiffRun>& runs) : text_(text), runs_(runs) {}

    void add(int from, int to, bool changed)
    {
        if (from >= to)
            return;
        if (!runs_.empty() && runs_.back().changed == changed)
            runs_.back().text += QStringView(text_).mid(from, to - from);
        else
            runs_.push_back({text_.mid(from, to - from), changed});
    }

private:
    const QString& text_;
    std::vector<DiffRun>& runs_;
};

} // namespace

TextDiff diff_text(const QString& old_text, const QString& new_text)
{
    TextDiff diff;
    Comparer comparer(DIFF_BUDGET);
    Runs old_runs(old_text, diff.old_runs);
    Runs new_runs(new_text, diff.new_runs);

    // Emits segments of code-point tokens of the two texts.
    auto emit_chars = [&](const Tokens& a, const Tokens& b, const std::vector<Segment>& segments) {
        for (const Segment& s : segments) {
            old_runs.add(a.starts[s.a_from], a.starts[s.a_to], !s.same);
            new_runs.add(b.starts[s.b_from], b.starts[s.b_to], !s.same);
        }
    };

    const Tokens a = code_points(old_text, 0, old_text.size());
    const Tokens b = code_points(new_text, 0, new_text.size());
    // Whole values go character by character when that surely fits the budget; others by lines.
    size_t head = 0;
    while (head < a.ids.size() && head < b.ids.size() && a.ids[head] == b.ids[head])
        ++head;
    size_t tail = 0;
    while (tail < a.ids.size() - head && tail < b.ids.size() - head &&
           a.ids[a.ids.size() - tail - 1] == b.ids[b.ids.size() - tail - 1])
        ++tail;
    if (engine_admits(a.ids.size() - head - tail, b.ids.size() - head - tail, DIFF_BUDGET)) {
        emit_chars(a, b, comparer.compare(a.ids, 0, a.ids.size(), b.ids, 0, b.ids.size()));
        diff.comparisons = comparer.comparisons();
        return diff;
    }

    diff.level = TextDiff::Level::lines;
    const auto [old_lines, new_lines] = lines(old_text, new_text);
    for (const Segment& s :
         comparer.compare(old_lines.ids, 0, old_lines.ids.size(), new_lines.ids, 0, new_lines.ids.size())) {
        const int a_from = old_lines.starts[s.a_from];
        const int a_to = old_lines.starts[s.a_to];
        const int b_from = new_lines.starts[s.b_from];
        const int b_to = new_lines.starts[s.b_to];
        if (s.same || a_from == a_to || b_from == b_to) {
            old_runs.add(a_from, a_to, !s.same);
            new_runs.add(b_from, b_to, !s.same);
            continue;
        }
        // Changed lines are refined to characters with what is left of the budget.
        const Tokens x = code_points(old_text, a_from, a_to);
        const Tokens y = code_points(new_text, b_from, b_to);
        emit_chars(x, y, comparer.compare(x.ids, 0, x.ids.size(), y.ids, 0, y.ids.size()));
    }
    diff.comparisons = comparer.comparisons();
    return diff;
}

} // namespace lumivale
