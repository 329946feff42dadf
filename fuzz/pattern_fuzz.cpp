#include <chrono>
#include <vector>

#include <QList>

#include "app/error.h"
#include "extract/pattern_search.h"
#include "extract/regex_compile.h"
#include "fuzz_support.h"

// Patterns under the search time limit: parts separated by NUL bytes (pattern or start text, end
// text, subject); the first byte holds the switches. Compiling and searching end within the limit
// (with a margin for the sanitizers), whatever the pattern.
namespace lumivale::fuzz {

namespace {

// The limit is 0.25 s; compiling is not covered by it, so allow it and the sanitizers' cost.
constexpr auto ALLOWED = std::chrono::milliseconds(900);

} // namespace

void fuzz_one(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return;
    const bool ignore_case = data[0] & 1;
    const bool between = data[0] & 2;
    const QList<QByteArray> parts = bytes_of(data + 1, size - 1).split('\0');
    const QString first = QString::fromUtf8(parts.value(0));
    const QString second = QString::fromUtf8(parts.value(1));
    const QString subject = QString::fromUtf8(parts.value(between ? 2 : 1));

    const auto start = std::chrono::steady_clock::now();
    try {
        const SearchBudget budget(FIELD_SEARCH_LIMIT);
        const std::vector<QString> values =
            between ? between_values(first, second, ignore_case, subject, 10001, budget)
                    : regex_values(compile_timed_pattern(first, ignore_case), subject, 10001, budget);
        FUZZ_CHECK(values.size() <= 10001, first);
    } catch (const Error&) {
    }
    const auto spent = std::chrono::steady_clock::now() - start;
    FUZZ_CHECK(spent < ALLOWED, QString::number(std::chrono::duration<double>(spent).count()) + QStringLiteral(" s"));
    if (!between) {
        try {
            (void)compile_pattern(first, ignore_case);
        } catch (const Error&) {
        }
    }
}

} // namespace lumivale::fuzz
