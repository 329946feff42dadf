#include <functional>

#include <gtest/gtest.h>

#include "support/error_of.h"
#include "app/error.h"
#include "extract/conditions.h"
#include "extract/field_rule.h"

namespace lumivale {
namespace {

const FieldValue kAbsent = std::nullopt;

FieldRule rule_for(const char* condition, const char* operand = "", bool ignore_case = false)
{
    FieldRule rule;
    rule.condition = QString::fromUtf8(condition);
    rule.operand = QString::fromUtf8(operand);
    rule.ignore_case = ignore_case;
    return rule;
}

FieldValue text(const char* value)
{
    return QString::fromUtf8(value);
}

using test::error_of;

TEST(Comparable, FullCaseFoldingOnlyWithIgnoreCase)
{
    const FieldRule folding = rule_for("change", "", true);
    EXPECT_EQ(comparable(text("Straße"), folding), text("strasse"));
    EXPECT_EQ(comparable(text("ΣΊΣΥΦΟΣ"), folding), text("σίσυφοσ"));
    EXPECT_EQ(comparable(text("ǅ ﬁ İ"), folding), text("ǆ fi i\u0307"));
    EXPECT_EQ(comparable(kAbsent, folding), kAbsent);
    EXPECT_EQ(comparable(text(""), folding), text(""));
    const FieldRule exact = rule_for("change");
    EXPECT_EQ(comparable(text("Straße"), exact), text("Straße"));
}

// The worked sequences: replayed as the monitor does (first value initial, later values decided
// only when they differ from the stored one).
TEST(ReplayCondition, WorkedSequences)
{
    struct Case
    {
        const char* name;
        const char* condition;
        const char* operand;
        std::vector<FieldValue> values;
        std::vector<bool> fired;
    } cases[] = {
        {"le 99",
         "le",
         "99",
         {text("120"), text("90"), text("85"), text("110"), text("90")},
         {false, true, false, false, true}},
        {"percent fall", "percent", "5", {text("100"), text("94")}, {false, true}},
        {"percent from zero", "percent", "5", {text("0"), text("3")}, {false, true}},
        {"contains", "contains", "有货", {text("缺货"), text("有货"), text("有货 少量")}, {false, true, false}},
        {"increase on grouping only", "increase", "", {text("1,000"), text("1000")}, {false, false}},
        {"appeared empty text", "appeared", "", {kAbsent, text("")}, {false, true}},
        // A missing field satisfies nothing, so coming back inside the range fires again.
        {"le back from missing", "le", "99", {text("90"), kAbsent, text("90")}, {true, false, true}},
        {"disappeared", "disappeared", "", {kAbsent, text("a"), kAbsent, kAbsent}, {false, false, true, false}},
        {"change initial fires", "change", "", {text("a"), text("a"), text("b")}, {true, false, true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto steps = replay_condition(rule_for(c.condition, c.operand), c.values);
        ASSERT_EQ(steps.size(), c.fired.size());
        for (size_t i = 0; i < steps.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(steps[i].value, c.values[i]);
            EXPECT_FALSE(steps[i].error) << steps[i].error->toStdString();
            EXPECT_EQ(steps[i].fired, c.fired[i]);
        }
    }
}

TEST(ReplayCondition, UnchangedUnderIgnoreCaseIsNotDecided)
{
    // "STOCK" after "stock" is no change when case is ignored, so equals does not fire again even
    // though the value is stored in its new spelling.
    const auto steps = replay_condition(rule_for("change", "", true), {text("stock"), text("STOCK"), text("Stock2")});
    EXPECT_TRUE(steps[0].fired);
    EXPECT_FALSE(steps[1].fired);
    EXPECT_TRUE(steps[2].fired);
}

TEST(ReplayCondition, FailuresAreReportedPerValueAndStoredAnyway)
{
    const auto steps = replay_condition(rule_for("gt", "0"), {text("缺货"), text("5"), text("原价 9 现价 8")});
    ASSERT_EQ(steps.size(), 3u);
    EXPECT_EQ(steps[0].error, QStringLiteral("数值条件要求字段中恰有一个数字，例如 ¥1,299.00；请缩小提取范围"));
    // The stored 缺货 counts as not satisfied, so 5 enters the range.
    EXPECT_FALSE(steps[1].error);
    EXPECT_TRUE(steps[1].fired);
    EXPECT_TRUE(steps[2].error);
    EXPECT_FALSE(steps[2].fired);
}

TEST(ConditionMatch, PresenceConditions)
{
    struct Case
    {
        const char* name;
        const char* condition;
        FieldValue old_value;
        FieldValue new_value;
        bool initial;
        bool fires;
    } cases[] = {
        {"change initial absent", "change", kAbsent, kAbsent, true, false},
        {"change initial empty", "change", kAbsent, text(""), true, true},
        {"change same", "change", text("a"), text("a"), false, false},
        {"change to absent", "change", text("a"), kAbsent, false, true},
        {"change absent to empty", "change", kAbsent, text(""), false, true},
        {"appeared initial", "appeared", kAbsent, text("x"), true, true},
        {"appeared initial absent", "appeared", kAbsent, kAbsent, true, false},
        {"appeared present before", "appeared", text("a"), text("b"), false, false},
        {"disappeared initial absent", "disappeared", kAbsent, kAbsent, true, false},
        {"disappeared", "disappeared", text(""), kAbsent, false, true},
        {"disappeared both absent", "disappeared", kAbsent, kAbsent, false, false},
        {"unknown condition", "sometimes", text("a"), text("b"), false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(condition_match(rule_for(c.condition), c.old_value, c.new_value, c.initial), c.fires);
    }
}

TEST(ConditionMatch, StateConditionsFireOnTheTransition)
{
    struct Case
    {
        const char* name;
        const char* condition;
        const char* operand;
        bool ignore_case;
        FieldValue old_value;
        FieldValue new_value;
        bool initial;
        bool fires;
    } cases[] = {
        {"equals folded", "equals", "Stock", true, text("x"), text("stock"), false, true},
        {"equals exact", "equals", "Stock", false, text("x"), text("stock"), false, false},
        {"equals sharp s", "equals", "STRASSE", true, text("x"), text("Straße"), false, true},
        {"contains stays", "contains", "有货", false, text("有货"), text("有货 少量"), false, false},
        {"contains initial", "contains", "有货", false, kAbsent, text("有货"), true, true},
        {"contains absent new", "contains", "有货", false, text("缺货"), kAbsent, false, false},
        {"double blank never matches collapsed", "contains", "a  b", false, text("x"), text("a b"), false, false},
        {"not_contains absent old", "not_contains", "缺货", false, kAbsent, text("有货"), false, true},
        {"not_contains absent new", "not_contains", "缺货", false, text("缺货"), kAbsent, false, false},
        {"not_contains stays", "not_contains", "缺货", false, text("有货"), text("有货!"), false, false},
        {"gt enters", "gt", "100", false, text("¥99"), text("¥1,299.00"), false, true},
        {"ge boundary exact", "ge", "1299", false, text("1,298.99"), text("1,299.00"), false, true},
        {"lt initial outside", "lt", "10", false, kAbsent, text("10"), true, false},
        {"lt unreadable old", "lt", "10", false, text("售罄"), text("9"), false, true},
        {"le unreadable old outside", "le", "10", false, text("a 1 b 2"), text("11"), false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const FieldRule rule = rule_for(c.condition, c.operand, c.ignore_case);
        EXPECT_EQ(condition_match(rule, c.old_value, c.new_value, c.initial), c.fires);
    }
}

TEST(ConditionMatch, MovementConditionsUseExactDecimals)
{
    struct Case
    {
        const char* name;
        const char* condition;
        const char* operand;
        FieldValue old_value;
        FieldValue new_value;
        bool initial;
        bool fires;
    } cases[] = {
        {"increase", "increase", "", text("¥9.90"), text("¥10"), false, true},
        {"increase on fall", "increase", "", text("10"), text("9"), false, false},
        {"decrease", "decrease", "", text("10"), text("9.99"), false, true},
        {"increase initial", "increase", "", kAbsent, text("5"), true, false},
        {"increase from absent", "increase", "", kAbsent, text("5"), false, false},
        {"decrease to absent", "decrease", "", text("5"), kAbsent, false, false},
        {"delta zero any move", "delta", "0", text("1"), text("1.0001"), false, true},
        {"delta zero on grouping", "delta", "0", text("1,000"), text("1000"), false, false},
        {"delta below", "delta", "5", text("100"), text("104.99"), false, false},
        {"delta at", "delta", "5", text("100"), text("95"), false, true},
        {"percent at", "percent", "6", text("100"), text("94"), false, true},
        {"percent below", "percent", "6.01", text("100"), text("94"), false, false},
        {"percent from zero whatever threshold", "percent", "1000000", text("0"), text("0.001"), false, true},
        {"percent zero to zero text change", "percent", "0", text("0"), text("0.00"), false, false},
        {"percent 28 digits above", "percent", "33.34", text("3"), text("4"), false, false},
        {"percent 28 digits at", "percent", "33.33", text("3"), text("4"), false, true},
        // 1 ÷ 3 × 100 to 28 digits is 33.33333333333333333333333333: a threshold between it and the
        // true 33.3… does not fire; 2 ÷ 3 rounds up to …67, so a threshold of …67 does fire.
        {"percent 28 digits exact", "percent", "33.33333333333333333333333333", text("3"), text("4"), false, true},
        {"percent past 28 digits", "percent", "33.333333333333333333333333331", text("3"), text("4"), false, false},
        {"percent rounded up", "percent", "66.66666666666666666666666667", text("3"), text("5"), false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(condition_match(rule_for(c.condition, c.operand), c.old_value, c.new_value, c.initial), c.fires);
    }
}

TEST(ConditionMatch, NumberFailuresPropagate)
{
    const QString two_numbers = QStringLiteral("数值条件要求字段中恰有一个数字，例如 ¥1,299.00；请缩小提取范围");
    struct Case
    {
        const char* name;
        const char* condition;
        const char* operand;
        FieldValue old_value;
        FieldValue new_value;
        bool initial;
        QString message;
    } cases[] = {
        {"gt two numbers", "gt", "0", text("1"), text("原价 99 现价 89"), false, two_numbers},
        {"gt initial without number", "gt", "0", kAbsent, text("缺货"), true, two_numbers},
        {"gt unreadable operand", "gt", "abc", text("1"), text("2"), false, two_numbers},
        {"increase unreadable old", "increase", "", text("缺货"), text("5"), false, two_numbers},
        {"percent unreadable threshold", "percent", "", text("1"), text("2"), false, two_numbers},
        {"delta too large", "delta", "1", text("1"), text("1e1001"), false, QStringLiteral("数字超出支持范围")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const FieldRule rule = rule_for(c.condition, c.operand);
        EXPECT_EQ(error_of([&] { condition_match(rule, c.old_value, c.new_value, c.initial); }), c.message);
    }
}

} // namespace
} // namespace lumivale

namespace lumivale {
namespace {

// New entries of a list: only a line the old value did not hold fires; one that falls off does not.
TEST(ConditionMatch, AddedFiresOnlyOnNewLines)
{
    struct Case
    {
        const char* name;
        FieldValue old_value;
        FieldValue new_value;
        bool initial;
        bool normalize_space;
        bool ignore_case;
        bool fires;
    } cases[] = {
        {"first value with entries", kAbsent, text("甲\n乙"), true, true, false, true},
        {"first value blank", kAbsent, text(" \n "), true, true, false, false},
        {"first value absent", kAbsent, kAbsent, true, true, false, false},
        {"absent before counts as no lines", kAbsent, text("甲"), false, true, false, true},
        {"entry on top", text("乙\n丙"), text("甲\n乙\n丙"), false, true, false, true},
        {"entry fell off the bottom", text("甲\n乙\n丙"), text("甲\n乙"), false, true, false, false},
        {"reordered only", text("甲\n乙"), text("乙\n甲"), false, true, false, false},
        {"to absent", text("甲"), kAbsent, false, true, false, false},
        {"only white space differs, collapsed", text("a b"), text("a  b"), false, true, false, false},
        {"only white space differs, kept", text("a b"), text("a  b"), false, false, false, true},
        {"only case differs, ignored", text("Notice"), text("notice"), false, true, true, false},
        {"only case differs, kept", text("Notice"), text("notice"), false, true, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FieldRule rule = rule_for("added", "", c.ignore_case);
        rule.normalize_space = c.normalize_space;
        EXPECT_EQ(condition_match(rule, c.old_value, c.new_value, c.initial), c.fires);
    }
    FieldRule rule = rule_for("added");
    rule.validate();
    // Replayed as the monitor does: a change that only drops an entry is decided and does not fire.
    const auto steps = replay_condition(rule, {text("乙\n丙"), text("乙"), text("甲\n乙"), text("甲\n乙")});
    ASSERT_EQ(steps.size(), 4u);
    EXPECT_TRUE(steps[0].fired);
    EXPECT_FALSE(steps[1].fired);
    EXPECT_TRUE(steps[2].fired);
    EXPECT_FALSE(steps[3].fired);
}

TEST(AddedLines, DetailListsAtMostFiveNewLinesInOrder)
{
    const FieldRule rule = rule_for("added");
    const auto lines = added_lines(rule, text("旧一\n旧二"), text("新一\n旧一\n新二\n新一\n \n旧二\n新三"));
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], QStringLiteral("新一"));
    EXPECT_EQ(lines[2], QStringLiteral("新三"));
    EXPECT_EQ(added_lines_detail(lines), QStringLiteral("新增 3 条：新一；新二；新三"));

    std::vector<QString> seven;
    for (int i = 1; i <= 7; ++i)
        seven.push_back(QStringLiteral("公告%1").arg(i));
    EXPECT_EQ(added_lines_detail(seven), QStringLiteral("新增 7 条：公告1；公告2；公告3；公告4；公告5等 7 条"));
    // A long entry is cut for the notice, never the stored value.
    const QString long_line(200, QLatin1Char('x'));
    const QString detail = added_lines_detail({long_line});
    EXPECT_LT(detail.size(), 120);
    EXPECT_TRUE(detail.endsWith(QStringLiteral("…")));
}

} // namespace
} // namespace lumivale
