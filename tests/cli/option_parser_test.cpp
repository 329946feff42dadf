#include "cli/option_parser.h"

#include <gtest/gtest.h>

#include "support/utf8_list.h"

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
        std::vector<const char*> arguments;
        std::vector<const char*> positional;
        std::vector<const char*> flags;
        const char* mode; // "(none)" when not given
        const char* operand;
    };
    const char* const none = "(none)";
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
        const ParsedArguments parsed = parse_arguments(test::utf8_list(c.arguments), SPECS);
        EXPECT_EQ(parsed.positional, test::utf8_list(c.positional));
        QStringList flags = parsed.flags.values();
        EXPECT_EQ(flags, test::utf8_list(c.flags));
        EXPECT_EQ(parsed.value(QStringLiteral("--mode")).value_or(QString::fromUtf8(none)), QString::fromUtf8(c.mode));
        EXPECT_EQ(parsed.value(QStringLiteral("--operand")).value_or(QString::fromUtf8(none)),
                  QString::fromUtf8(c.operand));
    }
}

TEST(OptionParser, RejectsWhatItCannotUse)
{
    struct Case
    {
        const char* name;
        std::vector<const char*> arguments;
        const char* message;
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
            parse_arguments(test::utf8_list(c.arguments), SPECS);
            ADD_FAILURE() << "no usage error";
        } catch (const UsageError& error) {
            EXPECT_EQ(error.message(), QString::fromUtf8(c.message));
        }
    }
    EXPECT_THROW(parse_arguments({QStringLiteral("a"), QStringLiteral("--help")}, SPECS), HelpRequested);
    EXPECT_THROW(parse_arguments({QStringLiteral("-h")}, SPECS), HelpRequested);
}

} // namespace
} // namespace lumivale
