#include "cli/option_parser.h"

#include <gtest/gtest.h>

namespace lumivale {
namespace {

const std::vector<OptionSpec> SPECS = {
    {QStringLiteral("--mode"), OptionSpec::Kind::Value},
    {QStringLiteral("--operand"), OptionSpec::Kind::Value},
    {QStringLiteral("--ignore-case"), OptionSpec::Kind::Flag},
    {QStringLiteral("--absent"), OptionSpec::Kind::Literal},
};

TEST(OptionParser, SplitsOptionsAndPositionals)
{
    struct Case
    {
        const char* name;
        QStringList arguments;
        QStringList positional;
        QStringList flags;
        QString mode; // "(none)" when not given
        QString operand;
    };
    const QString none = QStringLiteral("(none)");
    const Case cases[] = {
        {"mixed order",
         {"a.html", "--mode", "css", "--ignore-case", "b"},
         {"a.html", "b"},
         {"--ignore-case"},
         "css",
         none},
        {"equals form, last wins", {"--mode=css", "--mode=json"}, {}, {}, "json", none},
        {"empty value by equals", {"--mode=", "x"}, {"x"}, {}, "", none},
        {"value starting with a dash", {"--operand", "-5", "1"}, {"1"}, {}, none, "-5"},
        {"negative numbers and dash are positional", {"-5", "-.5", "-", "3"}, {"-5", "-.5", "-", "3"}, {}, none, none},
        {"literal stays in place", {"1", "--absent", "2"}, {"1", "--absent", "2"}, {}, none, none},
        {"double dash ends options", {"--", "--mode", "-h"}, {"--mode", "-h"}, {}, none, none},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ParsedArguments parsed = parse_arguments(c.arguments, SPECS);
        EXPECT_EQ(parsed.positional, c.positional);
        QStringList flags = parsed.flags.values();
        EXPECT_EQ(flags, c.flags);
        EXPECT_EQ(parsed.value(QStringLiteral("--mode")).value_or(none), c.mode);
        EXPECT_EQ(parsed.value(QStringLiteral("--operand")).value_or(none), c.operand);
    }
}

TEST(OptionParser, RejectsWhatItCannotUse)
{
    struct Case
    {
        const char* name;
        QStringList arguments;
        QString message;
    };
    const Case cases[] = {
        {"unknown long option", {"x", "--modus", "css"}, "未知选项：--modus"},
        {"unknown short option", {"-x"}, "未知选项：-x"},
        {"value missing at the end", {"--mode"}, "选项 --mode 需要一个值"},
        {"flag given a value", {"--ignore-case=yes"}, "选项 --ignore-case 不接受值"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            parse_arguments(c.arguments, SPECS);
            ADD_FAILURE() << "no usage error";
        } catch (const UsageError& error) {
            EXPECT_EQ(error.message(), c.message);
        }
    }
    EXPECT_THROW(parse_arguments({"a", "--help"}, SPECS), HelpRequested);
    EXPECT_THROW(parse_arguments({"-h"}, SPECS), HelpRequested);
}

} // namespace
} // namespace lumivale
