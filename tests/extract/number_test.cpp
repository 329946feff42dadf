#include "extract/number.h"

#include <gtest/gtest.h>

#include "app/error.h"

namespace lumivale {
namespace {

const char* const COUNT_MESSAGE = "数值条件要求字段中恰有一个数字，例如 ¥1,299.00；请缩小提取范围";
const char* const RANGE_MESSAGE = "数字超出支持范围";

TEST(ParseNumber, ReadsTheOneNumberInAText)
{
    struct Case
    {
        const char* text;
        const char* written; // exact digits kept
    };
    const Case cases[] = {
        {"¥1,299.00", "1299.00"},
        {"库存 12 件", "12"},
        {"+3.5%", "3.5"},
        {"-.5", "-0.5"},
        {"1e3", "1E+3"},
        {"1，299", "1299"}, // full-width comma
        {"\u22127", "-7"},  // minus sign U+2212
        {"12,345,678.9", "12345678.9"},
        {"１２３", "123"}, // full-width digits
        {"e5", "5"},
        {"1.", "1"},
        {"1,000", "1000"},
        {"1,000.5e2", "1.0005E+5"}, // exponent after a grouped number
        {"1E-2", "0.01"},
        {"1e+5", "1E+5"},
        {"1e", "1"}, // no exponent digits: the "e" is just text
        {"+-5", "-5"},
        {"--5", "-5"},
        {"  ５０％  ", "50"},
        {"\u0663\u0662", "32"}, // Arabic-Indic digits
        {"\U0001D7D7", "9"},    // mathematical bold digit, outside the BMP
        {"价格：0.00 元", "0.00"},
        {"1e1000", "1E+1000"},
        {"-9.99e1000", "-9.99E+1000"},
        {"0e5000", "0E+5000"},
        {"x1e-5000", "1E-5000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        try {
            EXPECT_EQ(parse_number(QString::fromUtf8(c.text)).to_text(), QString::fromLatin1(c.written));
        } catch (const Error& e) {
            ADD_FAILURE() << e.what();
        }
    }
}

TEST(ParseNumber, EqualNumbersWrittenDifferently)
{
    EXPECT_EQ(parse_number(QStringLiteral("1,000")), parse_number(QStringLiteral("1000")));
    EXPECT_EQ(parse_number(QStringLiteral("¥1,299.00")), Decimal(1299));
    EXPECT_EQ(parse_number(QStringLiteral("1e3")), Decimal(1000));
    EXPECT_EQ(parse_number(QStringLiteral("1,000.5e2")), Decimal(100050));
    EXPECT_EQ(parse_number(QStringLiteral("１２３")), Decimal(123));
}

TEST(ParseNumber, FailsUnlessExactlyOneNumberFits)
{
    struct Case
    {
        const char* text;
        const char* message;
    };
    const Case cases[] = {
        {"原价 99 现价 89", COUNT_MESSAGE},
        {"1,29", COUNT_MESSAGE},     // 1 and 29
        {"1,0000", COUNT_MESSAGE},   // 1,000 and 0
        {"1234,567", COUNT_MESSAGE}, // 1234 and 567
        {"1.2.3", COUNT_MESSAGE},    // 1.2 and .3
        {"5-3", COUNT_MESSAGE},      // 5 and -3
        {"2024-01-01", COUNT_MESSAGE},
        {"1.e5", COUNT_MESSAGE},    // 1 and 5: a point needs digits after it
        {"12,3456", COUNT_MESSAGE}, // 12,345 and 6
        {"", COUNT_MESSAGE},
        {"   ", COUNT_MESSAGE},
        {"缺货", COUNT_MESSAGE},
        {"x²", COUNT_MESSAGE}, // superscripts are not decimal digits
        {"1e1001", RANGE_MESSAGE},
        {"-1e1001", RANGE_MESSAGE},
        {"10000000000e991", RANGE_MESSAGE},
        {"1e99999999999999999999", RANGE_MESSAGE},
        {"1e-99999999999999999999", RANGE_MESSAGE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        try {
            const Decimal value = parse_number(QString::fromUtf8(c.text));
            ADD_FAILURE() << "read " << value.to_text().toStdString();
        } catch (const Error& e) {
            EXPECT_EQ(e.message(), QString::fromUtf8(c.message));
        }
    }
}

TEST(ParseNumber, LongTextsStayCheap)
{
    // A long run of digits above the limit fails on its place, and a long number below it reads exactly.
    EXPECT_THROW(parse_number(QStringLiteral("1") + QString(5000, QLatin1Char('0'))), Error);
    const Decimal tiny = parse_number(QStringLiteral("0.") + QString(100000, QLatin1Char('0')) + QStringLiteral("1"));
    EXPECT_EQ(tiny.adjusted_exponent(), -100001);
    EXPECT_TRUE(tiny > Decimal(0));
}

} // namespace
} // namespace lumivale
