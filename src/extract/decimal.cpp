#include "extract/decimal.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>

#include "app/error.h"

namespace lumivale {

namespace {

// The arithmetic context: 28 significant digits, half to even, adjusted exponents within ±999999.
constexpr long long PRECISION = 28;
constexpr long long EXPONENT_MAX = 999999;
constexpr long long EXPONENT_MIN = -999999;
// Smallest exponent a (subnormal) result may carry.
constexpr long long EXPONENT_TINY = EXPONENT_MIN - PRECISION + 1;
// Largest exponent of a result with a full-length coefficient.
constexpr long long EXPONENT_TOP = EXPONENT_MAX - PRECISION + 1;
// Exponents read from text stay within this, so exponent sums never overflow and fit a 32-bit long.
constexpr long long TEXT_EXPONENT_LIMIT = 999999999;

[[noreturn]] void throw_overflow()
{
    throw Error(QStringLiteral("数值运算溢出"));
}

[[noreturn]] void throw_unreadable()
{
    throw Error(QStringLiteral("无法识别数值"));
}

[[noreturn]] void throw_out_of_range()
{
    throw Error(QStringLiteral("数字超出支持范围"));
}

void set_uint64(mpz_t target, std::uint64_t value)
{
    if constexpr (sizeof(unsigned long) >= sizeof(std::uint64_t))
        mpz_set_ui(target, static_cast<unsigned long>(value));
    else
        mpz_import(target, 1, 1, sizeof value, 0, 0, &value);
}

// 10^n; the small powers that every comparison and rounding needs are built once.
const mpz_class& small_power_of_ten(long long n)
{
    static const std::array<mpz_class, 64> table = [] {
        std::array<mpz_class, 64> powers;
        powers[0] = 1;
        for (std::size_t i = 1; i < powers.size(); ++i)
            powers[i] = powers[i - 1] * 10;
        return powers;
    }();
    return table[static_cast<std::size_t>(n)];
}

void power_of_ten(mpz_t target, long long n)
{
    if (n < 64)
        mpz_set(target, small_power_of_ten(n).get_mpz_t());
    else
        mpz_ui_pow_ui(target, 10, static_cast<unsigned long>(n));
}

// value × 10^n in place, n >= 0.
void shift_left(mpz_class& value, long long n)
{
    if (n <= 0)
        return;
    if (n < 64) {
        value *= small_power_of_ten(n);
        return;
    }
    mpz_class factor;
    power_of_ten(factor.get_mpz_t(), n);
    value *= factor;
}

// Decimal digits of |value|; 1 for zero.
long long digit_count(const mpz_class& value)
{
    if (mpz_fits_slong_p(value.get_mpz_t())) {
        long v = value.get_si();
        unsigned long magnitude = v < 0 ? 0UL - static_cast<unsigned long>(v) : static_cast<unsigned long>(v);
        long long digits = 1;
        while (magnitude >= 10) {
            magnitude /= 10;
            ++digits;
        }
        return digits;
    }
    // mpz_sizeinbase is exact or one too large.
    const long long estimate = static_cast<long long>(mpz_sizeinbase(value.get_mpz_t(), 10));
    mpz_class bound;
    power_of_ten(bound.get_mpz_t(), estimate - 1);
    return mpz_cmpabs(value.get_mpz_t(), bound.get_mpz_t()) < 0 ? estimate - 1 : estimate;
}

int sign_of(int value)
{
    return (value > 0) - (value < 0);
}

// Decimal with a checked exponent; every result leaves through `finish`, which keeps it in range.
Decimal make(mpz_class coefficient, long long exponent)
{
    return Decimal(std::move(coefficient), static_cast<long>(exponent));
}

// Rounds an exact result to the context: 28 digits half to even, subnormal results to the
// smallest exponent, zero's exponent clamped; an adjusted exponent above the maximum overflows.
Decimal finish(mpz_class coefficient, long long exponent)
{
    if (coefficient == 0)
        return make(0, std::clamp(exponent, EXPONENT_TINY, EXPONENT_MAX));
    const long long length = digit_count(coefficient);
    long long lowest = length + exponent - PRECISION;
    if (lowest > EXPONENT_TOP)
        throw_overflow();
    lowest = std::max(lowest, EXPONENT_TINY);
    if (exponent >= lowest)
        return make(std::move(coefficient), exponent);

    const bool negative = coefficient < 0;
    const long long kept = length + exponent - lowest;
    mpz_class quotient;
    if (kept >= 0) {
        mpz_class divisor;
        mpz_class remainder;
        power_of_ten(divisor.get_mpz_t(), lowest - exponent);
        mpz_abs(coefficient.get_mpz_t(), coefficient.get_mpz_t());
        mpz_tdiv_qr(quotient.get_mpz_t(), remainder.get_mpz_t(), coefficient.get_mpz_t(), divisor.get_mpz_t());
        remainder *= 2;
        const int half = mpz_cmp(remainder.get_mpz_t(), divisor.get_mpz_t());
        if (half > 0 || (half == 0 && mpz_odd_p(quotient.get_mpz_t()))) {
            quotient += 1;
            if (digit_count(quotient) > PRECISION) {
                quotient /= 10;
                ++lowest;
                if (lowest > EXPONENT_TOP)
                    throw_overflow();
            }
        }
    }
    // kept < 0: the value lies below a tenth of the last place and rounds to zero.
    if (negative)
        quotient = -quotient;
    return make(std::move(quotient), lowest);
}

} // namespace

Decimal::Decimal(long long value)
{
    const bool negative = value < 0;
    const std::uint64_t magnitude =
        negative ? 0ULL - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
    set_uint64(coefficient_.get_mpz_t(), magnitude);
    if (negative)
        coefficient_ = -coefficient_;
}

Decimal Decimal::from_text(const QString& text)
{
    std::string ascii;
    ascii.reserve(static_cast<std::size_t>(text.size()));
    for (const QChar c : text) {
        if (c.unicode() >= 0x80)
            throw_unreadable();
        ascii.push_back(static_cast<char>(c.unicode()));
    }
    return from_ascii(ascii);
}

Decimal Decimal::from_ascii(std::string_view text)
{
    const auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
    std::size_t i = 0;
    const std::size_t n = text.size();
    bool negative = false;
    if (i < n && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    const std::size_t integer_begin = i;
    while (i < n && is_digit(text[i]))
        ++i;
    const std::size_t integer_end = i;
    std::size_t fraction_begin = i;
    std::size_t fraction_end = i;
    if (i < n && text[i] == '.') {
        fraction_begin = ++i;
        while (i < n && is_digit(text[i]))
            ++i;
        fraction_end = i;
    }
    if (integer_end == integer_begin && fraction_end == fraction_begin)
        throw_unreadable();
    // The exponent saturates far beyond any accepted value, so a thousand-digit exponent costs nothing.
    long long exponent = 0;
    if (i < n && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        bool exponent_negative = false;
        if (i < n && (text[i] == '+' || text[i] == '-')) {
            exponent_negative = text[i] == '-';
            ++i;
        }
        if (i == n || !is_digit(text[i]))
            throw_unreadable();
        constexpr long long saturation = 1'000'000'000'000'000LL;
        while (i < n && is_digit(text[i])) {
            if (exponent < saturation)
                exponent = exponent * 10 + (text[i] - '0');
            ++i;
        }
        if (exponent_negative)
            exponent = -exponent;
    }
    if (i != n)
        throw_unreadable();

    // Significant digits: integer and fraction digits without leading zeros.
    std::string digits;
    digits.reserve(integer_end - integer_begin + fraction_end - fraction_begin);
    const auto append = [&digits](std::string_view part) {
        for (const char c : part) {
            if (digits.empty() && c == '0')
                continue;
            digits.push_back(c);
        }
    };
    append(text.substr(integer_begin, integer_end - integer_begin));
    append(text.substr(fraction_begin, fraction_end - fraction_begin));
    exponent -= static_cast<long long>(fraction_end - fraction_begin);

    Decimal result;
    if (digits.empty()) {
        result.exponent_ = static_cast<long>(std::clamp(exponent, -TEXT_EXPONENT_LIMIT, TEXT_EXPONENT_LIMIT));
        return result;
    }
    if (exponent < -TEXT_EXPONENT_LIMIT || exponent > TEXT_EXPONENT_LIMIT)
        throw_out_of_range();
    if (digits.size() <= 19) {
        std::uint64_t value = 0;
        for (const char c : digits)
            value = value * 10 + static_cast<std::uint64_t>(c - '0');
        set_uint64(result.coefficient_.get_mpz_t(), value);
    } else {
        mpz_set_str(result.coefficient_.get_mpz_t(), digits.c_str(), 10);
    }
    if (negative)
        result.coefficient_ = -result.coefficient_;
    result.exponent_ = static_cast<long>(exponent);
    return result;
}

long Decimal::adjusted_exponent() const
{
    if (is_zero())
        return 0;
    return static_cast<long>(digit_count(coefficient_) + exponent_ - 1);
}

int Decimal::compare(const Decimal& other) const
{
    const int sign = sgn(coefficient_);
    const int other_sign = sgn(other.coefficient_);
    if (sign != other_sign)
        return sign < other_sign ? -1 : 1;
    if (sign == 0)
        return 0;
    if (exponent_ == other.exponent_)
        return sign_of(mpz_cmp(coefficient_.get_mpz_t(), other.coefficient_.get_mpz_t()));
    const long long adjusted = digit_count(coefficient_) + exponent_;
    const long long other_adjusted = digit_count(other.coefficient_) + other.exponent_;
    if (adjusted != other_adjusted)
        return adjusted < other_adjusted ? -sign : sign;
    // Same leading place: the exponents differ by less than the digit counts, so aligning is cheap.
    if (exponent_ > other.exponent_) {
        mpz_class aligned = coefficient_;
        shift_left(aligned, static_cast<long long>(exponent_) - other.exponent_);
        return sign_of(mpz_cmp(aligned.get_mpz_t(), other.coefficient_.get_mpz_t()));
    }
    mpz_class aligned = other.coefficient_;
    shift_left(aligned, static_cast<long long>(other.exponent_) - exponent_);
    return sign_of(mpz_cmp(coefficient_.get_mpz_t(), aligned.get_mpz_t()));
}

Decimal Decimal::abs() const
{
    return Decimal(::abs(coefficient_), exponent_);
}

Decimal Decimal::negated() const
{
    return Decimal(-coefficient_, exponent_);
}

Decimal Decimal::operator+(const Decimal& o) const
{
    const long long exponent = std::min<long long>(exponent_, o.exponent_);
    const bool zero = is_zero();
    const bool other_zero = o.is_zero();
    if (zero && other_zero)
        return finish(0, exponent);
    if (zero || other_zero) {
        // Adding zero keeps the other value, padded to the smaller exponent (never beyond the precision).
        const Decimal& kept = zero ? o : *this;
        const long long target = std::max<long long>(exponent, kept.exponent_ - PRECISION - 1);
        mpz_class coefficient = kept.coefficient_;
        shift_left(coefficient, kept.exponent_ - target);
        return finish(std::move(coefficient), target);
    }

    // `high` has the larger exponent. When `low` lies wholly below the rounding place of the sum,
    // a single unit just below that place rounds the same way and keeps the alignment small.
    const bool this_high = exponent_ >= o.exponent_;
    const Decimal& high = this_high ? *this : o;
    const Decimal& low = this_high ? o : *this;
    const long long high_length = digit_count(high.coefficient_);
    const long long low_length = digit_count(low.coefficient_);
    const long long floor_exponent = high.exponent_ + std::min(-1LL, high_length - PRECISION - 2);
    mpz_class low_coefficient;
    long long low_exponent = low.exponent_;
    if (low_length + low.exponent_ - 1 < floor_exponent) {
        low_coefficient = low.is_negative() ? -1 : 1;
        low_exponent = floor_exponent;
    } else {
        low_coefficient = low.coefficient_;
    }
    mpz_class sum = high.coefficient_;
    shift_left(sum, high.exponent_ - low_exponent);
    sum += low_coefficient;
    if (sum == 0)
        return finish(0, exponent);
    return finish(std::move(sum), low_exponent);
}

Decimal Decimal::operator-(const Decimal& o) const
{
    return *this + o.negated();
}

Decimal Decimal::operator*(const Decimal& o) const
{
    const long long exponent = static_cast<long long>(exponent_) + o.exponent_;
    if (is_zero() || o.is_zero())
        return finish(0, exponent);
    return finish(coefficient_ * o.coefficient_, exponent);
}

Decimal Decimal::operator/(const Decimal& o) const
{
    if (o.is_zero())
        throw Error(QStringLiteral("除数不能为零"));
    const long long ideal = static_cast<long long>(exponent_) - o.exponent_;
    if (is_zero())
        return finish(0, ideal);

    // One digit more than the precision, so the last place decides the rounding.
    const long long shift = digit_count(o.coefficient_) - digit_count(coefficient_) + PRECISION + 1;
    long long exponent = ideal - shift;
    mpz_class dividend = ::abs(coefficient_);
    mpz_class divisor = ::abs(o.coefficient_);
    if (shift >= 0)
        shift_left(dividend, shift);
    else
        shift_left(divisor, -shift);
    mpz_class quotient;
    mpz_class remainder;
    mpz_tdiv_qr(quotient.get_mpz_t(), remainder.get_mpz_t(), dividend.get_mpz_t(), divisor.get_mpz_t());
    if (remainder != 0) {
        // An inexact quotient ending in 0 or 5 would look like an exact tie; nudge it past.
        if (mpz_divisible_ui_p(quotient.get_mpz_t(), 5))
            quotient += 1;
    } else {
        // Exact: drop trailing zeros down to the ideal exponent (all at once, then give back any excess).
        if (exponent < ideal) {
            static const mpz_class ten = 10;
            const long long removed =
                static_cast<long long>(mpz_remove(quotient.get_mpz_t(), quotient.get_mpz_t(), ten.get_mpz_t()));
            const long long allowed = ideal - exponent;
            if (removed > allowed)
                shift_left(quotient, removed - allowed);
            exponent += std::min(removed, allowed);
        }
    }
    if (is_negative() != o.is_negative())
        quotient = -quotient;
    return finish(std::move(quotient), exponent);
}

QString Decimal::to_text() const
{
    const std::string digits = mpz_class(::abs(coefficient_)).get_str(10);
    const long long length = static_cast<long long>(digits.size());
    const long long left_digits = exponent_ + length;
    long long dot = 1;
    if (exponent_ <= 0 && left_digits > -6)
        dot = left_digits;

    std::string out;
    if (is_negative())
        out.push_back('-');
    if (dot <= 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-dot), '0');
        out += digits;
    } else if (dot >= length) {
        out += digits;
        out.append(static_cast<std::size_t>(dot - length), '0');
    } else {
        out.append(digits, 0, static_cast<std::size_t>(dot));
        out.push_back('.');
        out.append(digits, static_cast<std::size_t>(dot), std::string::npos);
    }
    if (left_digits != dot) {
        const long long shown = left_digits - dot;
        out.push_back('E');
        out.push_back(shown < 0 ? '-' : '+');
        out += std::to_string(shown < 0 ? -shown : shown);
    }
    return QString::fromLatin1(out.data(), static_cast<int>(out.size()));
}

} // namespace lumivale
