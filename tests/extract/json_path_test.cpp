#include "extract/json_path.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include <QStringList>

#include "app/error.h"
#include "app/json.h"
#include "support/utf8_list.h"

namespace lumivale {
namespace {

const char* const EXAMPLE_MESSAGE = "JSON 路径示例：data.price、items[0].name、items[*].price 或 /data/price";
const char* const INVALID_MESSAGE = "JSON 字段路径格式无效";

JsonStep key(const char* text)
{
    return JsonStep{QString::fromUtf8(text), false};
}

QString error_of(const QString& path)
{
    try {
        json_tokens(path);
    } catch (const Error& e) {
        return e.message();
    }
    return QStringLiteral("<no error>");
}

QStringList texts(const std::vector<const Json*>& values)
{
    QStringList out;
    for (const Json* value : values)
        out << scalar_text(*value);
    return out;
}

TEST(JsonTokens, AcceptedPaths)
{
    const JsonStep W = JSON_WILDCARD;
    struct Case
    {
        const char* path;
        std::vector<JsonStep> steps;
    };
    const Case cases[] = {
        {"data.price", {key("data"), key("price")}},
        {"items[0].name", {key("items"), key("0"), key("name")}},
        {"items[*].price", {key("items"), W, key("price")}},
        {"items.*.price", {key("items"), W, key("price")}},
        {"$.data", {key("data")}},
        {".data", {key("data")}},
        {"$data", {key("data")}},
        {"$[\"键.名\"]", {key("键.名")}},
        {"a['x.y']", {key("a"), key("x.y")}},
        {"[\"*\"]", {key("*")}},
        {"['*']", {key("*")}},
        {"a[0][1]", {key("a"), key("0"), key("1")}},
        {"/data/price", {key("data"), key("price")}},
        {"/a~01/b~10", {key("a~1"), key("b/0")}},
        {"$", {}},
        {"  $  ", {}},
        // More of the grammar.
        {"  data.price \t", {key("data"), key("price")}},
        {"unit price.单 价", {key("unit price"), key("单 价")}},
        {"items.0", {key("items"), key("0")}},
        {"items[007]", {key("items"), key("007")}},
        {"items[０]", {key("items"), key("０")}},
        {"[0]", {key("0")}},
        {"$[*]", {W}},
        {"*", {W}},
        {"a['x]y']", {key("a"), key("x]y")}},
        {"a['say \"hi\"']", {key("a"), key("say \"hi\"")}},
        {"a['']", {key("a"), key("")}},
        {"a[\"\"]", {key("a"), key("")}},
        {"a[\"q\\\"x\\\\y\\/z\\n\\u4e2d\"]", {key("a"), key("q\"x\\y/z\n中")}},
        {"a[\"[x]\"].b", {key("a"), key("[x]"), key("b")}},
        {"/", {key("")}},
        {"/a/", {key("a"), key("")}},
        {"//x", {key(""), key("x")}},
        {"/*/a.b[0]", {key("*"), key("a.b[0]")}},
        {"/~0~1", {key("~/")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        try {
            EXPECT_EQ(json_tokens(QString::fromUtf8(c.path)), c.steps);
        } catch (const Error& e) {
            ADD_FAILURE() << e.what();
        }
    }
}

TEST(JsonTokens, RejectedPaths)
{
    struct Case
    {
        const char* path;
        const char* message;
    };
    const Case cases[] = {
        // A later step exists, but something unread lies before it.
        {"a..b", EXAMPLE_MESSAGE},
        {"a.[0]", EXAMPLE_MESSAGE},
        {"[x].b", EXAMPLE_MESSAGE},
        {"a[ 0].b", EXAMPLE_MESSAGE},
        {"a[-1][2]", EXAMPLE_MESSAGE},
        {"a]b.c", EXAMPLE_MESSAGE},
        // Left over at the end, or nothing read.
        {"items[0]name", INVALID_MESSAGE},
        {"a.", INVALID_MESSAGE},
        {"a[-1]", INVALID_MESSAGE},
        {"a[ 0]", INVALID_MESSAGE},
        {"$.", INVALID_MESSAGE},
        {"", INVALID_MESSAGE},
        {"   ", INVALID_MESSAGE},
        {"$..", INVALID_MESSAGE},
        {"a[0", INVALID_MESSAGE},
        {"a[*", INVALID_MESSAGE},
        {"a[\"b\"", INVALID_MESSAGE},
        {"a['b]", INVALID_MESSAGE},
        {"a[\"b\"x]", INVALID_MESSAGE},
        {"a[]", INVALID_MESSAGE},
        {"a[²]", INVALID_MESSAGE},
        {"a]", INVALID_MESSAGE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(error_of(QString::fromUtf8(c.path)), QString::fromUtf8(c.message));
    }
}

TEST(JsonTokens, BadEscapeInQuotedKeyGivesTheJsonReadersMessage)
{
    for (const char* quoted : {"\"b\\x\"", "\"\\u12G4\"", "\"tab\there\""}) {
        SCOPED_TRACE(quoted);
        QString reader_message;
        try {
            parse_json(QString::fromUtf8(quoted));
        } catch (const Error& e) {
            reader_message = e.message();
        }
        ASSERT_FALSE(reader_message.isEmpty());
        EXPECT_EQ(error_of(QStringLiteral("a[") + QString::fromUtf8(quoted) + QStringLiteral("]")), reader_message);
    }
}

TEST(JsonValues, WalksTheDocument)
{
    const Json document = parse_json(QStringLiteral(R"({
        "data": {"price": 12.5, "name": "笔", "0": "zero-key"},
        "items": [{"price": 1}, {"name": "no price"}, {"price": "2"}],
        "empty": [],
        "a": ["first", "second"],
        "Case": 1,
        "nested": [[1, 2], {"x": 3, "y": [4]}, "text", 5]
    })"));
    struct Case
    {
        const char* path;
        std::vector<const char*> values;
    };
    const Case cases[] = {
        {"data.price", {"12.5"}},
        {"/data/name", {"笔"}},
        {"items[*].price", {"1", "2"}},
        {"items.*.price", {"1", "2"}},
        {"empty[*]", {}},
        {"empty[0]", {}},
        {"items[5]", {}},
        {"items[01].name", {"no price"}},
        {"items[００１].name", {"no price"}},
        {"items[99999999999999999999999]", {}},
        {"data[0]", {"zero-key"}},
        {"data.0", {"zero-key"}},
        {"data[\"0\"]", {"zero-key"}},
        {"/a/0", {"first"}},
        {"a.1", {"second"}},
        {"a['1']", {"second"}},
        {"case", {}},
        {"Case", {"1"}},
        {"data.price.x", {}},
        {"data.name[0]", {}},
        {"nested[*][*]", {"1", "2", "3", "[4]"}},
        {"nested.*.*.*", {"4"}},
        {"missing.*", {}},
        {"data.*", {"12.5", "笔", "zero-key"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        try {
            EXPECT_EQ(texts(json_values(document, QString::fromUtf8(c.path))), test::utf8_list(c.values));
        } catch (const Error& e) {
            ADD_FAILURE() << e.what();
        }
    }
}

TEST(JsonValues, DollarIsTheWholeDocument)
{
    const Json five = parse_json(QStringLiteral("5"));
    const std::vector<const Json*> values = json_values(five, QStringLiteral("$"));
    ASSERT_EQ(values.size(), 1u);
    EXPECT_EQ(values[0], &five);
    EXPECT_EQ(scalar_text(*values[0]), QStringLiteral("5"));
}

TEST(JsonValues, AStepMayReachAtMost10000Values)
{
    Json wide = Json::array();
    for (int i = 0; i < 10000; ++i)
        wide.append(Json(i));
    EXPECT_EQ(json_values(wide, QStringLiteral("[*]")).size(), 10000u);
    wide.append(Json(10000));
    try {
        json_values(wide, QStringLiteral("[*]"));
        ADD_FAILURE() << "10001 values accepted";
    } catch (const Error& e) {
        EXPECT_EQ(e.message(), QStringLiteral("JSON 匹配超过 10000 项，请缩小字段范围"));
    }

    // The limit holds for every step, not only for the first.
    Json rows = Json::array();
    for (int i = 0; i < 101; ++i) {
        Json row = Json::array();
        for (int j = 0; j < 100; ++j)
            row.append(Json(j));
        rows.append(std::move(row));
    }
    EXPECT_THROW(json_values(rows, QStringLiteral("[*][*]")), Error);
    EXPECT_EQ(json_values(rows, QStringLiteral("[*][0]")).size(), 101u);
}

TEST(JsonValues, BadPathFailsEvenOnAnEmptyWalk)
{
    EXPECT_THROW(json_values(Json(), QStringLiteral("a..b")), Error);
    EXPECT_THROW(json_values(Json(), QStringLiteral("a.b.")), Error);
}

TEST(ScalarText, TextAsIsAnythingElseAsCompactSortedJson)
{
    struct Case
    {
        const char* document;
        const char* text;
    };
    const Case cases[] = {
        {R"("a \"quoted\" 文本")", "a \"quoted\" 文本"},
        {R"({"b": 1, "a": [true, null]})", R"({"a":[true,null],"b":1})"},
        {R"({"k": "x\"y\n"})", R"({"k":"x\"y\n"})"},
        {"null", "null"},
        {"false", "false"},
        {"1.10", "1.1"},
        {"100.00", "100.0"},
        {"1e16", "1e+16"},
        {"0.00001", "1e-05"},
        {"-0.0", "-0.0"},
        {"123456789012345678901234567890", "123456789012345678901234567890"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.document);
        EXPECT_EQ(scalar_text(parse_json(QString::fromUtf8(c.document))), QString::fromUtf8(c.text));
    }
    EXPECT_THROW(scalar_text(Json(std::numeric_limits<double>::quiet_NaN())), Error);
    EXPECT_THROW(scalar_text(Json(std::vector<Json>{Json(HUGE_VAL)})), Error);
}

} // namespace
} // namespace lumivale
