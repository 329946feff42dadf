#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>

#include "support/cli_runner.h"
#include "app/json.h"
#include "support/temp_dir.h"
#include "support/utf8_list.h"

namespace lumivale {
namespace {

struct Outcome
{
    int exit_code = -1;
    QStringList lines;
    QString err;
};

Outcome run_cli(const QStringList& arguments)
{
    const test::CliRun run = test::run_cli(arguments);
    return {run.exit_code, run.lines(), run.err.trimmed()};
}

QStringList arguments_of(std::initializer_list<const char*> words)
{
    QStringList list;
    for (const char* word : words)
        list << QString::fromUtf8(word);
    return list;
}

TEST(CliSimulate, WorkedSequences)
{
    struct Case
    {
        const char* name;
        QStringList arguments;
        std::vector<const char*> lines;
    } cases[] = {
        {"le 99",
         arguments_of({"simulate", "--condition", "le", "--operand", "99", "120", "90", "85", "110", "90"}),
         {R"({"value": "120", "fired": false})", R"({"value": "90", "fired": true})",
          R"({"value": "85", "fired": false})", R"({"value": "110", "fired": false})",
          R"({"value": "90", "fired": true})"}},
        {"percent fall",
         arguments_of({"simulate", "--condition", "percent", "--operand", "5", "100", "94"}),
         {R"({"value": "100", "fired": false})", R"({"value": "94", "fired": true})"}},
        {"percent from zero",
         arguments_of({"simulate", "--condition", "percent", "--operand", "5", "0", "3"}),
         {R"({"value": "0", "fired": false})", R"({"value": "3", "fired": true})"}},
        {"contains",
         arguments_of({"simulate", "--condition", "contains", "--operand", "有货", "缺货", "有货", "有货 少量"}),
         {R"({"value": "缺货", "fired": false})", R"({"value": "有货", "fired": true})",
          R"({"value": "有货 少量", "fired": false})"}},
        {"increase",
         arguments_of({"simulate", "--condition", "increase", "1,000", "1000"}),
         {R"({"value": "1,000", "fired": false})", R"({"value": "1000", "fired": false})"}},
        {"appeared",
         arguments_of({"simulate", "--condition", "appeared", "--absent", ""}),
         {R"({"value": null, "fired": false})", R"({"value": "", "fired": true})"}},
        {"28 digits below",
         arguments_of({"simulate", "--condition", "percent", "--operand", "33.34", "3", "4"}),
         {R"({"value": "3", "fired": false})", R"({"value": "4", "fired": false})"}},
        {"28 digits at",
         arguments_of({"simulate", "--condition", "percent", "--operand", "33.33", "3", "4"}),
         {R"({"value": "3", "fired": false})", R"({"value": "4", "fired": true})"}},
        // New entries of a list: an entry falling off does not fire, one on top does.
        {"added",
         arguments_of({"simulate", "--condition", "added", "乙\n丙", "乙", "甲\n乙"}),
         {R"({"value": "乙\n丙", "fired": true})", R"({"value": "乙", "fired": false})",
          R"({"value": "甲\n乙", "fired": true})"}},
        // Unchanged under folding: not decided again; a negative number is a value, not an option.
        {"ignore case",
         arguments_of({"simulate", "--condition", "change", "--ignore-case", "Straße", "STRASSE", "-5"}),
         {R"({"value": "Straße", "fired": true})", R"({"value": "STRASSE", "fired": false})",
          R"({"value": "-5", "fired": true})"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome outcome = run_cli(c.arguments);
        EXPECT_EQ(outcome.exit_code, 0) << outcome.err.toStdString();
        EXPECT_EQ(outcome.lines, test::utf8_list(c.lines));
    }
}

TEST(CliSimulate, DecisionFailuresArePrintedPerValue)
{
    const Outcome outcome = run_cli(arguments_of({"simulate", "--condition", "gt", "--operand", "0", "缺货", "5"}));
    EXPECT_EQ(outcome.exit_code, 0);
    ASSERT_EQ(outcome.lines.size(), 2);
    EXPECT_EQ(parse_json(outcome.lines[0]),
              Json::object({{QStringLiteral("value"), QStringLiteral("缺货")},
                            {QStringLiteral("error"),
                             QStringLiteral("数值条件要求字段中恰有一个数字，例如 ¥1,299.00；请缩小提取范围")}}));
    EXPECT_EQ(outcome.lines[1], QStringLiteral(R"({"value": "5", "fired": true})"));
}

TEST(CliSimulate, OperandIsValidatedLikeARule)
{
    struct Case
    {
        QStringList arguments;
        int exit_code;
        const char* message;
    } cases[] = {
        {arguments_of({"simulate", "--condition", "percent", "--operand", "-5", "1"}), 1, "变化量或百分比不能为负数"},
        {arguments_of({"simulate", "--condition", "contains", "1"}), 1, "该通知条件需要填写比较值"},
        {arguments_of({"simulate", "--condition", "sometimes", "1"}), 1, "不支持的通知条件"},
        {arguments_of({"simulate", "--condition", "gt", "--operand", "1 到 2", "1"}), 1,
         "数值条件要求字段中恰有一个数字，例如 ¥1,299.00；请缩小提取范围"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        const Outcome outcome = run_cli(c.arguments);
        EXPECT_EQ(outcome.exit_code, c.exit_code);
        EXPECT_TRUE(outcome.lines.isEmpty());
        EXPECT_EQ(outcome.err, QString::fromUtf8(c.message));
    }
    // No condition or no value is a usage error.
    EXPECT_EQ(run_cli(arguments_of({"simulate", "1"})).exit_code, 2);
    EXPECT_EQ(run_cli(arguments_of({"simulate", "--condition", "change"})).exit_code, 2);
}

TEST(CliValidate, PrintsTheNormalisedDocumentOrTheMessage)
{
    test::TempDir dir;
    const auto write = [&dir](const char* name, const QByteArray& bytes) {
        QFile file(dir.file(QString::fromLatin1(name)));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return file.fileName();
    };
    const QString good = write("good.pq-config.json", R"({"version": 1, "inputs": ["a.html"], "output": "out",
        "recursive": false, "preserve": true, "options": {"interval": 59.9, "extra": 1},
        "fields": [{"name": "价格", "mode": "css", "expression": ".p", "id": "f1"}]})");
    const Outcome ok = run_cli({QStringLiteral("validate"), good});
    EXPECT_EQ(ok.exit_code, 0) << ok.err.toStdString();
    const Json printed = parse_json(ok.lines.join(QLatin1Char('\n')));
    EXPECT_EQ(ok.lines.first(), QStringLiteral("{"));
    EXPECT_EQ(ok.lines.at(1), QStringLiteral(R"(  "version": 1,)"));
    EXPECT_EQ(printed[QStringLiteral("preserve")], Json(false));
    EXPECT_EQ(printed[QStringLiteral("options")][QStringLiteral("interval")], Json(59));
    EXPECT_FALSE(printed[QStringLiteral("options")].contains(QStringLiteral("extra")));
    EXPECT_EQ(printed[QStringLiteral("fields")].items().at(0).size(), 11);
    EXPECT_TRUE(ok.lines.contains(QStringLiteral(R"(      "name": "价格",)")));

    const QString bad = write("bad.json", R"({"version": 1, "inputs": [], "output": "", "options": {"once": 1}})");
    const Outcome failed = run_cli({QStringLiteral("validate"), bad});
    EXPECT_EQ(failed.exit_code, 1);
    EXPECT_TRUE(failed.lines.isEmpty());
    EXPECT_EQ(failed.err, QStringLiteral("参数 once 应为勾选状态"));

    EXPECT_EQ(run_cli({QStringLiteral("validate")}).exit_code, 2);
}

} // namespace
} // namespace lumivale
