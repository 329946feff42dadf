#include <optional>
#include <vector>

#include <QList>

#include "app/error.h"
#include "extract/conditions.h"
#include "extract/decimal.h"
#include "extract/field_rule.h"
#include "extract/number.h"
#include "fuzz_support.h"

// Numbers in field values and the exact decimal arithmetic: up to three lines (old value, new
// value, comparison value). Every decimal's text reads back to the same decimal, and the numeric
// conditions decide or fail with a message.
namespace lumivale::fuzz {

namespace {

std::optional<Decimal> read(const QString& text, Decimal (*reader)(const QString&))
{
    try {
        return reader(text);
    } catch (const Error&) {
        return std::nullopt;
    }
}

Decimal plain_text(const QString& text)
{
    return Decimal::from_text(text);
}

void check_round_trip(const Decimal& value)
{
    const QString text = value.to_text();
    const Decimal back = Decimal::from_text(text);
    FUZZ_CHECK(back.coefficient() == value.coefficient() && back.exponent() == value.exponent(), text);
    // Field values beyond 10^1000 are refused on purpose.
    if (value.is_zero() || value.adjusted_exponent() <= 1000)
        FUZZ_CHECK(parse_number(text) == value, text);
}

template <typename Op> void try_op(Op op)
{
    try {
        check_round_trip(op());
    } catch (const Error&) {
        // Overflow and division by zero fail with their message.
    }
}

} // namespace

void fuzz_one(const std::uint8_t* data, std::size_t size)
{
    const QList<QByteArray> lines = bytes_of(data, size).split('\n');
    std::vector<Decimal> numbers;
    for (int i = 0; i < lines.size() && i < 3; ++i) {
        const QString text = QString::fromUtf8(lines[i]);
        for (auto reader : {&parse_number, &plain_text}) {
            if (const std::optional<Decimal> value = read(text, reader)) {
                check_round_trip(*value);
                numbers.push_back(*value);
            }
        }
    }
    if (numbers.size() >= 2) {
        const Decimal& a = numbers[0];
        const Decimal& b = numbers[1];
        FUZZ_CHECK(a.compare(b) == -b.compare(a), a.to_text() + QStringLiteral(" ? ") + b.to_text());
        try_op([&] { return a + b; });
        try_op([&] { return a - b; });
        try_op([&] { return a * b; });
        try_op([&] { return a / b; });
        try_op([&] { return a.abs().negated(); });
    }

    FieldRule rule;
    rule.operand = lines.size() >= 3 ? QString::fromUtf8(lines[2]) : QStringLiteral("10");
    const std::optional<QString> old_value = QString::fromUtf8(lines.value(0));
    const std::optional<QString> new_value = QString::fromUtf8(lines.value(1));
    for (const char* condition : {"gt", "ge", "lt", "le", "increase", "decrease", "delta", "percent"}) {
        rule.condition = QString::fromLatin1(condition);
        try {
            (void)condition_match(rule, old_value, new_value);
        } catch (const Error&) {
        }
    }
}

} // namespace lumivale::fuzz
