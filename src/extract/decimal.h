#pragma once

#include <string_view>

#include <QString>

#include <gmpxx.h>

namespace lumivale {

// An exact decimal: coefficient × 10^exponent. Comparison is exact (1299.00 == 1299);
// subtraction, multiplication and division round to 28 significant digits, half to even.
// Operations whose result overflows or cannot be formed (division by zero) throw Error
// with a Chinese message.
class Decimal final
{
public:
    Decimal() = default;
    // Every 64-bit value, also where `long` has 32 bits.
    Decimal(long long value);
    Decimal(mpz_class coefficient, long exponent) : coefficient_(std::move(coefficient)), exponent_(exponent) {}

    // Reads a plain decimal text: optional sign, digits with an optional point, optional
    // exponent ("1299.00", "-.5", "1e3"). Throws Error("无法识别数值") otherwise, and
    // Error("数字超出支持范围") when a non-zero number's exponent passes ±999999999.
    static Decimal from_text(const QString& text);
    // The same for ASCII text already in hand (no conversion from UTF-16).
    static Decimal from_ascii(std::string_view text);

    const mpz_class& coefficient() const noexcept { return coefficient_; }
    long exponent() const noexcept { return exponent_; }
    bool is_zero() const { return coefficient_ == 0; }
    bool is_negative() const { return coefficient_ < 0; }
    // Decimal exponent of the leading digit (0 for 1..9, 3 for 1000, -1 for 0.5); 0 for zero.
    long adjusted_exponent() const;

    // Exact.
    int compare(const Decimal& other) const;
    bool operator==(const Decimal& o) const { return compare(o) == 0; }
    bool operator!=(const Decimal& o) const { return compare(o) != 0; }
    bool operator<(const Decimal& o) const { return compare(o) < 0; }
    bool operator<=(const Decimal& o) const { return compare(o) <= 0; }
    bool operator>(const Decimal& o) const { return compare(o) > 0; }
    bool operator>=(const Decimal& o) const { return compare(o) >= 0; }
    Decimal abs() const;
    Decimal negated() const;

    // 28 significant digits, half to even.
    Decimal operator-(const Decimal& o) const;
    Decimal operator+(const Decimal& o) const;
    Decimal operator*(const Decimal& o) const;
    Decimal operator/(const Decimal& o) const;

    // Plain text as Python's str(Decimal) writes it ("1299.00", "-0.5", "1E+3").
    QString to_text() const;

private:
    mpz_class coefficient_ = 0;
    long exponent_ = 0;
};

} // namespace lumivale
