/*
 * Checks decimal numbers from reading text to writing results. Text goes in through
 * Decimal::from_text, which keeps each written digit, and comes out through to_text, so the tables
 * compare exact strings and notice a change in trailing zeros or exponent as well as in value.
 * Comparison is exact, while arithmetic rounds to 28 significant digits, ties going to the even
 * digit. Failures are compared by their message.
 */
#include "support/error_of.h"
#include "extract/decimal.h"

#include <functional>
#include <limits>

#include <gtest/gtest.h>

#include "app/error.h"

namespace lumivale {
namespace {

// The marker text equals none of the expected messages, so an action that does not fail cannot
// pass a comparison by accident.
QString error_of(const std::function<void()>& action)
{
    return test::error_of(action, QStringLiteral("<no error>"));
}

// Latin-1 is enough for the ASCII numbers given to it. The rejection test decodes UTF-8 itself,
// because one of its inputs is a full-width digit.
Decimal dec(const char* text)
{
    return Decimal::from_text(QString::fromLatin1(text));
}

// The text is plain when the exponent is not above zero and the leading digit is no lower than the
// sixth decimal place: 0.000001 stays plain and 1E-7 does not. 123e3 has digits 123 and exponent
// 3, so it is written 1.23E+5, while 0.1e1 comes to exponent 0 and is written 1. Leading zeros go
// and trailing ones stay. The 35-digit row shows that reading does not round.
TEST(Decimal, ReadsPlainTextAndWritesItBackLikePythonStr)
{
    struct Case
    {
        const char* text;
        const char* written;
    };
    const Case cases[] = {
        {"1299.00", "1299.00"},
        {"-.5", "-0.5"},
        {"+3.5", "3.5"},
        {"1.", "1"},
        {"1e3", "1E+3"},
        {"123e3", "1.23E+5"},
        {"0.1e1", "1"},
        {"7E+0", "7"},
        {"00012.3400", "12.3400"},
        {"0.000001", "0.000001"},
        {"1E-7", "1E-7"},
        {"5e-7", "5E-7"},
        {"-12.5e-10", "-1.25E-9"},
        {"0", "0"},
        {"0.00", "0.00"},
        {"0E-8", "0E-8"},
        {"1e1000", "1E+1000"},
        {"12345678901234567890123456789012345", "12345678901234567890123456789012345"},
        // A zero keeps its value whatever exponent is written.
        {"0e99999999999999999999", "0E+999999999"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(dec(c.text).to_text(), QString::fromLatin1(c.written));
    }
}

// The whole text must be one number: blanks at either end, digit separators, hex, infinities, NaN
// and digits outside ASCII all fail with the same message.
TEST(Decimal, RejectsTextThatIsNotAPlainNumber)
{
    const char* const bad[] = {"",   "+",   "-",     ".",        "e5",  "1e",   "1e+",   "1.2.3", " 1",
                               "1 ", "--1", "1_000", "Infinity", "NaN", "0x10", "1,000", "１"};
    for (const char* text : bad) {
        SCOPED_TRACE(text);
        EXPECT_EQ(error_of([&] { Decimal::from_text(QString::fromUtf8(text)); }), QStringLiteral("无法识别数值"));
    }
}

TEST(Decimal, HugeExponentsFailWithoutBuildingHugeNumbers)
{
    // The first two exponents do not even fit in 64 bits, so they must be caught while being read.
    // The third is one above the largest accepted, 999999999.
    for (const char* text : {"1e99999999999999999999", "1e-99999999999999999999", "1e1000000000"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(error_of([&] { dec(text); }), QStringLiteral("数字超出支持范围"));
    }
    // The lower end of the range is still accepted.
    EXPECT_EQ(dec("1e-999999999").adjusted_exponent(), -999999999);
}

// The long rows differ only beyond the 28th digit, so comparing through a rounded subtraction
// would call them equal. Zeros are equal whatever their sign or exponent.
TEST(Decimal, ComparesExactly)
{
    struct Case
    {
        const char* a;
        const char* b;
        int expected;
    };
    const Case cases[] = {
        {"1299.00", "1299", 0},
        {"1000", "1E+3", 0},
        {"0", "-0.000", 0},
        {"0.1", "0.10000001", -1},
        {"-1", "-0.5", -1},
        {"-0.5", "-1", 1},
        {"-1", "0", -1},
        {"99", "100", -1},
        {"100.01", "100.1", -1},
        {"1e-999999999", "0", 1},
        {"-1e-999999999", "0", -1},
        {"1e-999999999", "1e-999999998", -1},
        // Far apart exponents are decided by the leading place alone.
        {"1e900000000", "9e-900000000", 1},
        {"123456789012345678901234567890.5", "123456789012345678901234567890.50", 0},
        {"123456789012345678901234567890.5", "123456789012345678901234567890.49", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
        EXPECT_EQ(dec(c.a).compare(dec(c.b)), c.expected);
        // Swapping the operands must flip the sign of the result, and leave 0 as it is.
        EXPECT_EQ(dec(c.b).compare(dec(c.a)), -c.expected);
    }
    EXPECT_TRUE(dec("1.0") == Decimal(1));
    EXPECT_TRUE(dec("2.5") > Decimal(2) && dec("2.5") >= dec("2.50") && dec("2.5") <= dec("2.50"));
    EXPECT_TRUE(dec("-2.5") < Decimal(-2) && dec("-2.5") != Decimal(-2));
}

// In the two 29-digit sums the dropped digit is exactly 5. The one ending in 85 keeps its even 8
// and the one ending in 75 rounds its odd 7 up, so both give the same text. At the bottom of the
// range the last place is 1E-1000026: half of it rounds to zero, and 3 of them halved, 1.5, round
// to 2.
TEST(Decimal, ArithmeticRoundsTo28DigitsHalfEven)
{
    struct Case
    {
        const char* a;
        char op;
        const char* b;
        const char* result;
    };
    const Case cases[] = {
        // Division: exact quotients come back at the ideal exponent, others with 28 digits.
        {"1", '/', "3", "0.3333333333333333333333333333"},
        {"2", '/', "3", "0.6666666666666666666666666667"},
        {"1", '/', "-3", "-0.3333333333333333333333333333"},
        {"1", '/', "4", "0.25"},
        {"1.00", '/', "4", "0.25"},
        {"100", '/', "4", "25"},
        {"6", '/', "2.0", "3"},
        {"1E+2", '/', "1", "1E+2"},
        {"-7", '/', "2", "-3.5"},
        {"1", '/', "7E-5", "14285.71428571428571428571429"},
        {"0", '/', "5", "0"},
        {"1", '/', "1e-999999", "1E+999999"},
        // Subtraction and addition keep the written places while they fit.
        {"1299.00", '-', "1000", "299.00"},
        {"0.1", '-', "0.3", "-0.2"},
        {"1.50", '-', "1.5", "0.00"},
        {"1", '-', "1", "0"},
        {"0.000", '+', "7", "7.000"},
        {"0", '+', "1e-50", "1E-50"},
        {"0", '+', "0E-9", "0E-9"},
        {"0E+5", '-', "0E+3", "0E+3"},
        {"1e28", '+', "1", "1.000000000000000000000000000E+28"},
        {"12345678901234567890123456785", '+', "0", "1.234567890123456789012345678E+28"},
        {"12345678901234567890123456775", '+', "0", "1.234567890123456789012345678E+28"},
        {"9999999999999999999999999999.5", '+', "0", "1.000000000000000000000000000E+28"},
        {"5", '-', "1e-999999999", "5.000000000000000000000000000"},
        {"-1", '+', "1e-40", "-1.000000000000000000000000000"},
        {"9.999999999999999999999999999E+999999", '+', "4E+999971", "9.999999999999999999999999999E+999999"},
        // Multiplication.
        {"1.5", '*', "2", "3.0"},
        {"0.1", '*', "0.1", "0.01"},
        {"123456789012345", '*', "987654321098765", "1.219326311370210713595492539E+29"},
        // Results below the smallest normal exponent lose digits, down to zero.
        {"1e-999999", '*', "0.01", "1E-1000001"},
        {"1e-999999", '*', "1e-999999", "0E-1000026"},
        {"1E-1000026", '/', "2", "0E-1000026"},
        {"3E-1000026", '/', "2", "2E-1000026"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " " + c.op + " " + c.b);
        const Decimal a = dec(c.a);
        const Decimal b = dec(c.b);
        // Any operator other than '+', '-' and '*' falls through to division, so a new one in the
        // table needs its own branch.
        const Decimal r = c.op == '+' ? a + b : c.op == '-' ? a - b : c.op == '*' ? a * b : a / b;
        EXPECT_EQ(r.to_text(), QString::fromLatin1(c.result));
    }
}

TEST(Decimal, PercentageMoveIsComputedTo28Digits)
{
    const Decimal before = Decimal(3);
    // The quotient is rounded to 28 threes first. Times 100 that has 30 digits and is rounded
    // again, which leaves 26 decimals.
    const Decimal move = (Decimal(4) - before) / before * Decimal(100);
    EXPECT_EQ(move.to_text(), QStringLiteral("33.33333333333333333333333333"));
    EXPECT_TRUE(move < dec("33.34"));
    EXPECT_TRUE(move >= dec("33.33"));
}

// The largest exponent of a result is 999999, so 1e999999 times 10 goes one too far. In the
// addition row 5E+999971 is half a unit of the last digit; the tie rounds the odd 9 up, and the
// carry runs through all the nines past the limit. With 4 in place of 5 the sum fits, as the
// arithmetic table shows. Zero divided by zero gives the ordinary division message.
TEST(Decimal, OverflowAndDivisionByZeroFail)
{
    struct Case
    {
        const char* a;
        char op;
        const char* b;
        const char* message;
    };
    const Case cases[] = {
        {"1e999999", '*', "10", "数值运算溢出"},
        {"1e1000", '/', "1e-999000", "数值运算溢出"},
        {"9.999999999999999999999999999E+999999", '+', "5E+999971", "数值运算溢出"},
        {"1", '/', "0", "除数不能为零"},
        {"-2.5", '/', "0.000", "除数不能为零"},
        {"0", '/', "0", "除数不能为零"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " " + c.op + " " + c.b);
        const Decimal a = dec(c.a);
        const Decimal b = dec(c.b);
        EXPECT_EQ(error_of([&] {
                      // Subtraction has no branch here, so a '-' row would be divided instead.
                      const Decimal r = c.op == '+' ? a + b : c.op == '*' ? a * b : a / b;
                      ADD_FAILURE() << r.to_text().toStdString();
                  }),
                  QString::fromUtf8(c.message));
    }
}

TEST(Decimal, IntegerConstructorAndHelpers)
{
    EXPECT_EQ(Decimal(std::numeric_limits<long long>::max()).to_text(), QStringLiteral("9223372036854775807"));
    // The magnitude of the smallest long long does not fit in a long long, so negating the value
    // as it is would overflow.
    EXPECT_EQ(Decimal(std::numeric_limits<long long>::min()).to_text(), QStringLiteral("-9223372036854775808"));
    EXPECT_EQ(dec("-1.50").abs().to_text(), QStringLiteral("1.50"));
    EXPECT_EQ(dec("1.50").negated().to_text(), QStringLiteral("-1.50"));
    // The adjusted exponent is the place of the leading digit: 1000 has four digits and gives 3,
    // and 0.5 gives -1.
    EXPECT_EQ(dec("1000").adjusted_exponent(), 3);
    EXPECT_EQ(dec("0.5").adjusted_exponent(), -1);
    // For a zero the written places do not count, so the result is 0 and not -2.
    EXPECT_EQ(dec("0.00").adjusted_exponent(), 0);
    EXPECT_TRUE(dec("-3").is_negative());
    EXPECT_TRUE(dec("0.000").is_zero());
}

} // namespace
} // namespace lumivale
