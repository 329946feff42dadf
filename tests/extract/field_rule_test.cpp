#include <functional>

#include <gtest/gtest.h>

#include <QRegularExpression>

#include "support/error_of.h"
#include "app/error.h"
#include "app/names.h"
#include "app/json.h"
#include "extract/field_rule.h"
#include "extract/regex_compile.h"

namespace lumivale {
namespace {

using test::error_of;

TEST(FieldRuleTables, ModesAndConditionsInSelectorOrder)
{
    const std::vector<std::pair<const char*, const char*>> modes = {
        {"关键词所在行", "keyword"}, {"两段文字之间", "between"}, {"CSS 选择器", "css"},  {"JSON 字段路径", "json"},
        {"页面标题", "title"},       {"整页正文", "text"},        {"正则表达式", "regex"}};
    ASSERT_EQ(MODES().size(), modes.size());
    for (size_t i = 0; i < modes.size(); ++i) {
        EXPECT_EQ(MODES()[i].label, QString::fromUtf8(modes[i].first));
        EXPECT_EQ(MODES()[i].key, QString::fromUtf8(modes[i].second));
    }
    const std::vector<std::pair<const char*, const char*>> conditions = {
        {"任何变化", "change"},   {"包含文字", "contains"},   {"不包含文字", "not_contains"},
        {"等于文字", "equals"},   {"数值大于", "gt"},         {"数值大于等于", "ge"},
        {"数值小于", "lt"},       {"数值小于等于", "le"},     {"数值上涨", "increase"},
        {"数值下跌", "decrease"}, {"变化量至少", "delta"},    {"变化百分比至少", "percent"},
        {"字段出现", "appeared"}, {"字段消失", "disappeared"}, {"出现新条目", "added"}};
    ASSERT_EQ(CONDITIONS().size(), conditions.size());
    for (size_t i = 0; i < conditions.size(); ++i) {
        EXPECT_EQ(CONDITIONS()[i].label, QString::fromUtf8(conditions[i].first));
        EXPECT_EQ(CONDITIONS()[i].key, QString::fromUtf8(conditions[i].second));
    }
}

TEST(FieldRule, DefaultRuleHasFreshIdAndValidates)
{
    const FieldRule a;
    const FieldRule b;
    const QRegularExpression hex32(QStringLiteral("^[0-9a-f]{32}$"));
    EXPECT_TRUE(hex32.match(a.id).hasMatch()) << a.id.toStdString();
    EXPECT_NE(a.id, b.id);
    EXPECT_EQ(a.signature(), b.signature());
    EXPECT_EQ(a.name, QStringLiteral("页面标题"));
    EXPECT_EQ(a.mode, QStringLiteral("title"));
    EXPECT_EQ(a.condition, QStringLiteral("change"));
    EXPECT_TRUE(a.normalize_space);
    EXPECT_FALSE(a.ignore_case);
    EXPECT_TRUE(a.enabled);
    EXPECT_NO_THROW(a.validate());
    // Version 4 UUID: the version nibble is 4 and the variant bits are 10.
    EXPECT_EQ(a.id.at(12), QLatin1Char('4'));
    EXPECT_TRUE(QStringLiteral("89ab").contains(a.id.at(16)));
}

TEST(FieldRule, SignatureSerialisesTheEightSettingsExactly)
{
    // The default rule: independently computed SHA-256 of its one-line settings text.
    const QString default_text =
        QStringLiteral(R"({"attribute": "", "condition": "change", "end": "", "expression": "", "ignore_case": false, )"
                       R"("mode": "title", "normalize_space": true, "operand": ""})");
    const QString default_hash = QStringLiteral("c2889ec4eae6029907347716341b58289233694ea992cc5b425d8d2be06b0b66");
    EXPECT_EQ(stable_id(default_text), default_hash);
    EXPECT_EQ(FieldRule().signature(), default_hash);

    // Non-ASCII stays as itself; quote, backslash and the named controls use short escapes, other
    // controls \u00xx in lower case; DEL and "/" stay as they are.
    FieldRule rule;
    rule.name = QStringLiteral("不参与签名");
    rule.mode = QStringLiteral("between");
    rule.expression = QString::fromUtf8("价格\"\\\n\x01😀");
    rule.end = QStringLiteral("结束\t");
    rule.condition = QStringLiteral("contains");
    rule.operand = QString::fromUtf8("有货\x1f\r\b\f/\x7f");
    rule.normalize_space = false;
    rule.ignore_case = true;
    const QString text =
        QString::fromUtf8("{\"attribute\": \"\", \"condition\": \"contains\", \"end\": \"结束\\t\", "
                          "\"expression\": \"价格\\\"\\\\\\n\\u0001😀\", \"ignore_case\": true, \"mode\": \"between\", "
                          "\"normalize_space\": false, \"operand\": \"有货\\u001f\\r\\b\\f/\x7f\"}");
    const QString hash = QStringLiteral("9b1242c1ccccf6494b5d1bd597b60d2123daabb9de547205767e288ca0696352");
    EXPECT_EQ(stable_id(text), hash);
    EXPECT_EQ(rule.signature(), hash);
}

TEST(FieldRule, SignatureIgnoresNameEnabledAndIdOnly)
{
    FieldRule base;
    base.mode = QStringLiteral("css");
    base.expression = QStringLiteral("#price");
    const QString signature = base.signature();

    FieldRule same = base;
    same.name = QStringLiteral("新名字");
    same.enabled = false;
    same.id = fresh_rule_id();
    EXPECT_EQ(same.signature(), signature);

    const std::vector<std::pair<const char*, std::function<void(FieldRule&)>>> edits = {
        {"mode", [](FieldRule& r) { r.mode = QStringLiteral("json"); }},
        {"expression", [](FieldRule& r) { r.expression = QStringLiteral("#price2"); }},
        {"end", [](FieldRule& r) { r.end = QStringLiteral("元"); }},
        {"attribute", [](FieldRule& r) { r.attribute = QStringLiteral("href"); }},
        {"condition", [](FieldRule& r) { r.condition = QStringLiteral("increase"); }},
        {"operand", [](FieldRule& r) { r.operand = QStringLiteral("5"); }},
        {"normalize_space", [](FieldRule& r) { r.normalize_space = false; }},
        {"ignore_case", [](FieldRule& r) { r.ignore_case = true; }},
    };
    for (const auto& edit : edits) {
        SCOPED_TRACE(edit.first);
        FieldRule changed = base;
        edit.second(changed);
        EXPECT_NE(changed.signature(), signature);
    }
}

TEST(FieldRule, RecordRoundTripKeepsKeyOrder)
{
    FieldRule rule;
    rule.name = QStringLiteral("价格");
    rule.mode = QStringLiteral("css");
    rule.expression = QStringLiteral(".price");
    rule.attribute = QStringLiteral("data-v");
    rule.condition = QStringLiteral("le");
    rule.operand = QStringLiteral("99");
    rule.ignore_case = true;
    const Json record = rule.to_record();
    const QStringList expected = {QStringLiteral("name"),        QStringLiteral("mode"),
                                  QStringLiteral("expression"),  QStringLiteral("end"),
                                  QStringLiteral("attribute"),   QStringLiteral("condition"),
                                  QStringLiteral("operand"),     QStringLiteral("normalize_space"),
                                  QStringLiteral("ignore_case"), QStringLiteral("enabled"),
                                  QStringLiteral("id")};
    QStringList keys;
    for (const Json::Member& member : record.members())
        keys << member.first;
    EXPECT_EQ(keys, expected);

    const FieldRule back = FieldRule::from_record(record);
    EXPECT_EQ(back.to_record(), record);
    EXPECT_EQ(back.signature(), rule.signature());
}

TEST(FieldRule, FromRecordFillsDefaultsAndFreshIds)
{
    const FieldRule partial = FieldRule::from_record(parse_json(QStringLiteral(R"({"name": "库存", "id": ""})")));
    EXPECT_EQ(partial.name, QStringLiteral("库存"));
    EXPECT_EQ(partial.mode, QStringLiteral("title"));
    EXPECT_TRUE(partial.normalize_space);
    EXPECT_EQ(partial.id.size(), 32);

    const FieldRule kept = FieldRule::from_record(parse_json(QStringLiteral(R"({"id": "abc"})")));
    EXPECT_EQ(kept.id, QStringLiteral("abc"));
    const FieldRule a = FieldRule::from_record(Json::object());
    const FieldRule b = FieldRule::from_record(Json::object());
    EXPECT_NE(a.id, b.id);
}

TEST(FieldRule, FromRecordRejectsForeignKeysAndWrongTypes)
{
    struct Case
    {
        const char* name;
        const char* record;
        const char* message;
    } cases[] = {
        {"array", R"(["name"])", "字段记录格式无效：每个字段必须是一个对象"},
        {"text", R"("页面标题")", "字段记录格式无效：每个字段必须是一个对象"},
        {"foreign key", R"({"name": "a", "selector": "#x"})", "字段记录含有不支持的键“selector”"},
        // The foreign key is reported before any type problem.
        {"foreign before type", R"({"name": 1, "zzz": 1})", "字段记录含有不支持的键“zzz”"},
        {"number name", R"({"name": 5})", "字段内容应为文字"},
        {"null id", R"({"id": null})", "字段内容应为文字"},
        {"text switch", R"({"enabled": "true"})", "字段开关格式无效"},
        {"number switch", R"({"ignore_case": 1})", "字段开关格式无效"},
        // Every text key is checked before the switches.
        {"text before switch", R"({"enabled": 1, "operand": 2})", "字段内容应为文字"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Json record = parse_json(QString::fromUtf8(c.record));
        EXPECT_EQ(error_of([&] { FieldRule::from_record(record); }), QString::fromUtf8(c.message));
    }
}

TEST(FieldRule, ValidateReportsTheFirstFailingCheck)
{
    struct Case
    {
        const char* name;
        std::function<void(FieldRule&)> edit;
        const char* message; // empty: passes
    } cases[] = {
        {"default", [](FieldRule&) {}, ""},
        {"blank name", [](FieldRule& r) { r.name = QStringLiteral(" \u3000\t"); }, "请填写字段名称"},
        {"blank name before bad mode",
         [](FieldRule& r) {
             r.name = QString();
             r.mode = QStringLiteral("xpath");
         },
         "请填写字段名称"},
        {"80 characters", [](FieldRule& r) { r.name = QString(80, QLatin1Char('a')); }, ""},
        {"80 astral characters",
         [](FieldRule& r) {
             r.name.clear();
             for (int i = 0; i < 80; ++i)
                 r.name += QString::fromUtf8("😀");
         },
         ""},
        {"81 characters", [](FieldRule& r) { r.name = QString(81, QLatin1Char('a')); }, "字段名称最多 80 个字"},
        {"81 counted untrimmed", [](FieldRule& r) { r.name = QString(80, QLatin1Char('a')) + QLatin1Char(' '); },
         "字段名称最多 80 个字"},
        {"unknown mode",
         [](FieldRule& r) {
             r.mode = QStringLiteral("xpath");
             r.condition = QStringLiteral("sometimes");
         },
         "不支持的取值方式"},
        {"unknown condition", [](FieldRule& r) { r.condition = QStringLiteral("sometimes"); }, "不支持的通知条件"},
        {"title ignores expression", [](FieldRule& r) { r.expression = QStringLiteral("(("); }, ""},
        {"keyword blank expression",
         [](FieldRule& r) {
             r.mode = QStringLiteral("keyword");
             r.expression = QStringLiteral("   ");
         },
         "请填写定位文字或字段路径"},
        {"css empty expression", [](FieldRule& r) { r.mode = QStringLiteral("css"); }, "请填写定位文字或字段路径"},
        {"between blank end passes",
         [](FieldRule& r) {
             r.mode = QStringLiteral("between");
             r.expression = QStringLiteral("价格：");
             r.end = QStringLiteral(" ");
         },
         ""},
        {"between empty end",
         [](FieldRule& r) {
             r.mode = QStringLiteral("between");
             r.expression = QStringLiteral("价格：");
         },
         "请填写结束文字"},
        {"json bad path",
         [](FieldRule& r) {
             r.mode = QStringLiteral("json");
             r.expression = QStringLiteral("items[0]name");
         },
         "JSON 字段路径格式无效"},
        {"json good path",
         [](FieldRule& r) {
             r.mode = QStringLiteral("json");
             r.expression = QStringLiteral("items[*].price");
         },
         ""},
        {"regex with groups and classes",
         [](FieldRule& r) {
             r.mode = QStringLiteral("regex");
             r.expression = QStringLiteral(R"(价格[:：]\s*([\d.]+)\w*)");
         },
         ""},
        {"regex before operand",
         [](FieldRule& r) {
             r.mode = QStringLiteral("regex");
             r.expression = QStringLiteral("(a");
             r.condition = QStringLiteral("contains");
         },
         "正则表达式无效：missing closing parenthesis（位置 2）"},
        {"contains blank operand",
         [](FieldRule& r) {
             r.condition = QStringLiteral("contains");
             r.operand = QStringLiteral("  ");
         },
         "该通知条件需要填写比较值"},
        {"increase without operand", [](FieldRule& r) { r.condition = QStringLiteral("increase"); }, ""},
        {"le empty operand", [](FieldRule& r) { r.condition = QStringLiteral("le"); }, "该通知条件需要填写比较值"},
        {"percent negative",
         [](FieldRule& r) {
             r.condition = QStringLiteral("percent");
             r.operand = QStringLiteral("-5");
         },
         "变化量或百分比不能为负数"},
        {"delta minus sign",
         [](FieldRule& r) {
             r.condition = QStringLiteral("delta");
             r.operand = QString::fromUtf8("\u22123");
         },
         "变化量或百分比不能为负数"},
        {"gt negative allowed",
         [](FieldRule& r) {
             r.condition = QStringLiteral("gt");
             r.operand = QStringLiteral("-5");
         },
         ""},
        {"percent with sign",
         [](FieldRule& r) {
             r.condition = QStringLiteral("percent");
             r.operand = QStringLiteral("5%");
         },
         ""},
        {"percent two numbers",
         [](FieldRule& r) {
             r.condition = QStringLiteral("percent");
             r.operand = QStringLiteral("1 to 2");
         },
         "数值条件要求字段中恰有一个数字，例如 ¥1,299.00；请缩小提取范围"},
        {"gt too large",
         [](FieldRule& r) {
             r.condition = QStringLiteral("gt");
             r.operand = QStringLiteral("1e1001");
         },
         "数字超出支持范围"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FieldRule rule;
        c.edit(rule);
        EXPECT_EQ(error_of([&] { rule.validate(); }), QString::fromUtf8(c.message));
    }
}

TEST(RegexCompile, UnicodeAwareClassesAndLoneSurrogates)
{
    const auto code = compile_pattern(QStringLiteral(R"(^\d+\s\w+$)"), false);
    const QString subject = QString::fromUtf8("１２\u3000价格");
    pcre2_match_data* data = pcre2_match_data_create_from_pattern(code.get(), nullptr);
    const int rc = pcre2_match(code.get(), reinterpret_cast<PCRE2_SPTR>(subject.utf16()), PCRE2_SIZE(subject.size()), 0,
                               0, data, nullptr);
    pcre2_match_data_free(data);
    EXPECT_GT(rc, 0);

    // A lone surrogate would make PCRE2 refuse the pattern; it stands for U+FFFD instead.
    const QString lone = QStringLiteral("a") + QChar(0xD800) + QStringLiteral("b");
    EXPECT_EQ(replace_lone_surrogates(lone), QString::fromUtf8("a\uFFFDb"));
    EXPECT_NO_THROW(compile_pattern(lone, true));
    const QString pair = QString::fromUtf8("x😀") + QChar(0xDC00);
    EXPECT_EQ(replace_lone_surrogates(pair), QString::fromUtf8("x😀\uFFFD"));
}

} // namespace
} // namespace lumivale
