/*
 * Checks a JSON value type, its reader and its writers by feeding literal texts or hand-built
 * values through them and comparing the results exactly. Many tests walk a table of rows, with a
 * trace that names the row in any failure. Reader tests inspect the parsed value directly or
 * compare the whole message of a thrown error. Writer tests compare output character by character,
 * and several parse it again to show that nothing was lost. The tests share only two small helpers
 * and one constant document, so they can run in any order.
 */
#include "app/json.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "app/error.h"

namespace lumivale {
namespace {

// Turns the outcome of a parse into text that can be compared. Input that parses returns a marker
// unlike any expected message, so wrongly accepted text shows up as a mismatch. Only Error is
// caught; another exception type would escape and fail the test.
QString error_of(const QString& text)
{
    try {
        parse_json(text);
    } catch (const Error& error) {
        return error.message();
    }
    return QStringLiteral("(no error)");
}

// Puts depth opening and closing brackets around inner, so nested(2, "1") gives [[1]]. With the
// default inner the innermost array is empty.
QString nested(int depth, const QString& inner = QString())
{
    return QString(depth, QChar(u'[')) + inner + QString(depth, QChar(u']'));
}

TEST(JsonReader, Numbers)
{
    struct Case
    {
        const char* text;
        Json::Type type;
        // Null marks a row as a double and makes the loop check value instead.
        const char* digits; // integers
        double value;       // doubles
    };
    const double inf = std::numeric_limits<double>::infinity();
    // Integers keep their digits whatever their length, except that -0 loses its sign. A fraction
    // or an exponent makes a number a double, so 1e2 is not an integer. Magnitudes too large for a
    // double become infinity and too small ones become zero, rather than errors. A zero mantissa
    // stays zero even with an exponent of twenty digits.
    const Case cases[] = {
        {"0", Json::Type::Integer, "0", 0},
        {"-0", Json::Type::Integer, "0", 0},
        {"-12", Json::Type::Integer, "-12", 0},
        {"123456789012345678901234567890", Json::Type::Integer, "123456789012345678901234567890", 0},
        {"-99999999999999999999999", Json::Type::Integer, "-99999999999999999999999", 0},
        {"1.10", Json::Type::Double, nullptr, 1.1},
        {"100.00", Json::Type::Double, nullptr, 100.0},
        {"1e2", Json::Type::Double, nullptr, 100.0},
        {"-0.0", Json::Type::Double, nullptr, -0.0},
        {"0.1", Json::Type::Double, nullptr, 0.1},
        {"2.5E-3", Json::Type::Double, nullptr, 0.0025},
        {"1e400", Json::Type::Double, nullptr, inf},
        {"-1e400", Json::Type::Double, nullptr, -inf},
        {"1.7976931348623159e308", Json::Type::Double, nullptr, inf},
        {"1e-400", Json::Type::Double, nullptr, 0.0},
        {"0e99999999999999999999", Json::Type::Double, nullptr, 0.0},
        {"4.9e-324", Json::Type::Double, nullptr, 4.9e-324},
        {"Infinity", Json::Type::Double, nullptr, inf},
        {"-Infinity", Json::Type::Double, nullptr, -inf},
        {" \t\r\n 7 \n", Json::Type::Integer, "7", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const Json value = parse_json(QString::fromUtf8(c.text));
        ASSERT_EQ(value.type(), c.type);
        if (c.digits) {
            EXPECT_EQ(value.text(), QString::fromUtf8(c.digits));
        } else {
            EXPECT_EQ(value.as_double(), c.value);
            // 0.0 and -0.0 compare equal, so the sign needs its own check.
            EXPECT_EQ(std::signbit(value.as_double()), std::signbit(c.value));
        }
    }
    // NaN differs from itself, so it cannot go through the equality check of the table.
    EXPECT_TRUE(std::isnan(parse_json(QStringLiteral("NaN")).as_double()));
    // Underflow to zero still keeps the minus sign.
    EXPECT_TRUE(std::signbit(parse_json(QStringLiteral("-1e-400")).as_double()));
}

TEST(JsonReader, IntegerAccessors)
{
    bool ok = false;
    // Both ends of the 64-bit range must convert. One step further, 9223372036854775808, is still
    // a valid integer value but reports failure through ok.
    EXPECT_EQ(parse_json(QStringLiteral("-9223372036854775808")).as_int64(&ok), std::numeric_limits<long long>::min());
    EXPECT_TRUE(ok);
    EXPECT_EQ(parse_json(QStringLiteral("9223372036854775807")).as_int64(&ok), std::numeric_limits<long long>::max());
    EXPECT_TRUE(ok);
    parse_json(QStringLiteral("9223372036854775808")).as_int64(&ok);
    EXPECT_FALSE(ok);
    // The type decides here, not the numeric value: 1.0 is whole but was read as a double.
    parse_json(QStringLiteral("1.0")).as_int64(&ok);
    EXPECT_FALSE(ok);
    // Conversion to double rounds a long integer to the nearest double, and gives infinity for 400
    // nines.
    EXPECT_EQ(parse_json(QStringLiteral("12345678901234567890123")).as_double(), 1.2345678901234568e22);
    EXPECT_TRUE(std::isinf(Json::integer(QString(400, QChar(u'9'))).as_double()));
}

TEST(JsonReader, Strings)
{
    struct Case
    {
        const char* name;
        QString text;
        QString expected;
    };
    // Raw literals leave the backslashes for the reader to decode, while ordinary literals hold
    // the finished characters. Two escapes that form a surrogate pair give one character; a lone
    // surrogate is kept as a single UTF-16 unit and is not rejected. Hex digits may be in either
    // case.
    const Case cases[] = {
        {"plain non-ASCII", QStringLiteral("\"价格 €\""), QStringLiteral("价格 €")},
        {"simple escapes", QStringLiteral(R"("\"\\\/\b\f\n\r\t")"), QStringLiteral("\"\\/\b\f\n\r\t")},
        {"unicode escape", QStringLiteral(R"("a\u00e9\u4EF7")"), QStringLiteral("aé价")},
        {"surrogate pair", QStringLiteral(R"("\ud83d\ude00")"), QString::fromUtf8("\xF0\x9F\x98\x80")},
        {"lone high surrogate", QStringLiteral(R"("x\ud800y")"),
         QStringLiteral("x") + QChar(0xD800) + QStringLiteral("y")},
        {"lone low surrogate", QStringLiteral(R"("\udc00")"), QString(QChar(0xDC00))},
        {"escape after plain text", QStringLiteral(R"("abc\n" )"), QStringLiteral("abc\n")},
        {"DEL and U+2028 raw", QStringLiteral("\"\x7f\u2028\""), QStringLiteral("\x7f\u2028")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Json value = parse_json(c.text);
        ASSERT_TRUE(value.is_string());
        EXPECT_EQ(value.as_string(), c.expected);
    }
}

TEST(JsonReader, Structure)
{
    const Json doc =
        parse_json(QStringLiteral(R"( {"b": [1, 2.5, true, false, null, "x", {}, []], "a": {"k": "v"}} )"));
    ASSERT_TRUE(doc.is_object());
    ASSERT_EQ(doc.size(), 2);
    // Members keep the order of the source text, so b comes before a.
    EXPECT_EQ(doc.members()[0].first, QStringLiteral("b"));
    EXPECT_EQ(doc.members()[1].first, QStringLiteral("a"));
    const Json& b = doc[QStringLiteral("b")];
    ASSERT_EQ(b.size(), 8);
    EXPECT_TRUE(b.items()[0].is_integer());
    EXPECT_TRUE(b.items()[1].is_double());
    EXPECT_TRUE(b.items()[2].as_bool());
    EXPECT_TRUE(b.items()[3].is_bool());
    EXPECT_TRUE(b.items()[4].is_null());
    EXPECT_TRUE(b.items()[6].is_object());
    EXPECT_TRUE(b.items()[7].is_array());
    EXPECT_EQ(doc[QStringLiteral("a")][QStringLiteral("k")].as_string(), QStringLiteral("v"));
    // Looking up an absent key yields null, and so does looking up a key in an array. Lookups can
    // therefore be chained without checking each step.
    EXPECT_TRUE(doc[QStringLiteral("missing")].is_null());
    EXPECT_TRUE(b[QStringLiteral("k")].is_null());
}

TEST(JsonReader, RepeatedKeysKeepLastValueAtFirstPlace)
{
    struct Case
    {
        const char* name;
        QString text;
        QString expected; // json_line of the result
    };
    // Builds an object with 20 distinct keys and then repeats k3 and k15, so the rule is also
    // checked on more than a handful of members. k3 is first 3, then 98, then 99; only 99 may
    // survive, still in fourth place.
    QString many = QStringLiteral("{");
    QString many_expected = QStringLiteral("{");
    for (int i = 0; i < 20; ++i) {
        many += QStringLiteral("\"k%1\": %1, ").arg(i);
        many_expected += QStringLiteral("\"k%1\": %2, ").arg(i).arg(i == 3 ? 99 : i == 15 ? 77 : i);
    }
    many += QStringLiteral("\"k3\": 98, \"k15\": 77, \"k3\": 99}");
    // Drops the comma and space left by the last pass. The input text keeps its own, since more
    // members follow there.
    many_expected.chop(2);
    many_expected += QStringLiteral("}");
    const Case cases[] = {
        {"small object", QStringLiteral(R"({"a": 1, "b": 2, "a": 3})"), QStringLiteral(R"({"a": 3, "b": 2})")},
        {"nested value replaced", QStringLiteral(R"({"x": {"y": 1}, "z": 0, "x": [2]})"),
         QStringLiteral(R"({"x": [2], "z": 0})")},
        {"large object", many, many_expected},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(json_line(parse_json(c.text)), c.expected);
    }
}

TEST(JsonReader, Errors)
{
    struct Case
    {
        QString text;
        int line;
        int column;
        const char* reason;
    };
    // Lines and columns count from 1, and CR LF is one line break. Missing items are reported
    // where they were expected, which at the end of input is one past the last character: three
    // spaces give column 4. An unterminated string is reported at its opening quote, a bad escape
    // at its backslash, and a misspelt word at its first letter. A malformed number is reported at
    // the character where it stops being valid, so 01 gives column 2.
    const Case cases[] = {
        {QString(), 1, 1, "缺少值"},
        {QStringLiteral("   "), 1, 4, "缺少值"},
        {QStringLiteral("{\"a\": 1,\n  \"b\" 2}"), 2, 7, "缺少冒号"},
        {QStringLiteral("[1 2]"), 1, 4, "缺少逗号或右括号"},
        {QStringLiteral("[1,]"), 1, 4, "缺少值"},
        {QStringLiteral("{\"a\":1,}"), 1, 8, "缺少用双引号括起的键名"},
        {QStringLiteral("{'a':1}"), 1, 2, "缺少用双引号括起的键名"},
        {QStringLiteral("{\"a\":1"), 1, 7, "缺少逗号或右括号"},
        {QStringLiteral("[1] x"), 1, 5, "多余的内容"},
        {QStringLiteral("{} {}"), 1, 4, "多余的内容"},
        {QStringLiteral("\n\n  \"价格"), 3, 3, "字符串未结束"},
        {QStringLiteral("\"ab\\"), 1, 1, "字符串未结束"},
        {QStringLiteral("[\"\\x\"]"), 1, 3, "无效的转义"},
        {QStringLiteral("\"\\u12G4\""), 1, 2, "无效的转义"},
        {QStringLiteral("\"\\u12\""), 1, 2, "无效的转义"},
        {QStringLiteral("\"a\tb\""), 1, 3, "字符串中含有控制字符"},
        {QStringLiteral("\"a\nb\""), 1, 3, "字符串中含有控制字符"},
        {QStringLiteral("[tru]"), 1, 2, "缺少值"},
        {QStringLiteral("nan"), 1, 1, "缺少值"},
        {QStringLiteral("+1"), 1, 1, "缺少值"},
        {QStringLiteral("01"), 1, 2, "数字格式无效"},
        {QStringLiteral("-"), 1, 2, "数字格式无效"},
        {QStringLiteral("1."), 1, 3, "数字格式无效"},
        {QStringLiteral(".5"), 1, 1, "缺少值"},
        {QStringLiteral("1e+"), 1, 4, "数字格式无效"},
        {QStringLiteral("-Inf"), 1, 2, "数字格式无效"},
        // A character outside the BMP counts as one column.
        {QString::fromUtf8("[\"\xF0\x9F\x98\x80\" x]"), 1, 6, "缺少逗号或右括号"},
        {QStringLiteral("\r\n[1,\r\n 2,,]"), 3, 4, "缺少值"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        EXPECT_EQ(error_of(c.text), QStringLiteral("JSON 格式错误：第 %1 行第 %2 列，%3")
                                        .arg(c.line)
                                        .arg(c.column)
                                        .arg(QString::fromUtf8(c.reason)));
    }
}

TEST(JsonReader, DepthLimit)
{
    // 1000 levels is the deepest nesting the reader accepts, and 1001 must fail.
    const Json deep = parse_json(nested(1000, QStringLiteral("1")));
    // Steps down through pointers into deep, so no level is copied.
    const Json* inner = &deep;
    int depth = 0;
    while (inner->is_array()) {
        inner = &inner->items()[0];
        ++depth;
    }
    EXPECT_EQ(depth, 1000);
    EXPECT_EQ(inner->text(), QStringLiteral("1"));
    // The writer must cope with the full depth that the reader allows.
    EXPECT_EQ(json_compact_sorted(deep), nested(1000, QStringLiteral("1")));

    // The error points at the first bracket beyond the limit, here the 1001st character.
    EXPECT_EQ(error_of(nested(1001)), QStringLiteral("JSON 格式错误：第 1 行第 1001 列，嵌套层级过深"));
    QString objects;
    for (int i = 0; i < 1001; ++i)
        objects += QStringLiteral("{\"a\":");
    // Each level takes five characters, so the 1001st brace is at 1000 * 5 + 1 = 5001. The objects
    // are never closed, which shows that the depth is checked on the way in, before the end of the
    // text is reached.
    EXPECT_EQ(error_of(objects), QStringLiteral("JSON 格式错误：第 1 行第 5001 列，嵌套层级过深"));
    // Far deeper input fails the same way instead of exhausting the stack.
    EXPECT_TRUE(error_of(nested(200000)).endsWith(QStringLiteral("嵌套层级过深")));
}

TEST(JsonValue, DeepValueIsFreedWithoutRecursion)
{
    // Built by hand, far beyond what the reader accepts.
    Json value = Json::array();
    // Each pass wraps the old value in an object and that object in an array, adding two levels,
    // about 200000 in total. Moving hands the nested value over instead of copying the whole tree
    // on each pass.
    for (int i = 0; i < 100000; ++i) {
        Json outer = Json::object();
        outer.insert(QStringLiteral("v"), std::move(value));
        std::vector<Json> items;
        items.push_back(std::move(outer));
        items.push_back(Json(i));
        value = Json::array(std::move(items));
    }
    // The size only confirms the outermost array. The real check is that value is destroyed at the
    // end of the scope without overflowing the stack.
    EXPECT_EQ(value.size(), 2);
}

TEST(JsonValue, ObjectEditing)
{
    // Building from a list treats a repeated key as the reader does: a keeps its first place and
    // takes the value 3.
    Json object = Json::object({{QStringLiteral("a"), 1}, {QStringLiteral("b"), 2}, {QStringLiteral("a"), 3}});
    EXPECT_EQ(json_line(object), QStringLiteral(R"({"a": 3, "b": 2})"));
    // Inserting an existing key replaces its value in place; a new key goes to the end.
    object.insert(QStringLiteral("b"), QStringLiteral("x"));
    object.insert(QStringLiteral("c"), nullptr);
    EXPECT_EQ(json_line(object), QStringLiteral(R"({"a": 3, "b": "x", "c": null})"));
    EXPECT_TRUE(object.remove(QStringLiteral("a")));
    EXPECT_FALSE(object.remove(QStringLiteral("a")));
    EXPECT_FALSE(object.contains(QStringLiteral("a")));
    // find gives a pointer to the stored value, so assigning through it edits the object. The
    // assertion stops the test before a null pointer could be dereferenced.
    ASSERT_NE(object.find(QStringLiteral("b")), nullptr);
    *object.find(QStringLiteral("b")) = Json(false);
    EXPECT_EQ(json_line(object), QStringLiteral(R"({"b": false, "c": null})"));
    // A string has size 0, because size counts elements or members and not characters.
    EXPECT_EQ(Json(QStringLiteral("text")).size(), 0);
    EXPECT_EQ(Json(-5LL).text(), QStringLiteral("-5"));
    // The largest unsigned 64-bit value does not fit a signed one, yet must keep its digits.
    EXPECT_EQ(Json(18446744073709551615ULL).text(), QStringLiteral("18446744073709551615"));
}

TEST(JsonValue, Equality)
{
    struct Case
    {
        const char* a;
        const char* b;
        bool equal;
    };
    // Integers and doubles compare by exact value, without rounding the integer first.
    // 9007199254740993 is 2^53 + 1 and would round to 9007199254740992 as a double, so that pair
    // must differ, while 1e22 is exactly representable and matches its integer. NaN equals NaN
    // here, unlike in C++. Member order is ignored, array order is not; the last two rows differ
    // only in the value of k0.
    const Case cases[] = {
        {"1", "1.0", true},
        {"-0", "-0.0", true},
        {"0", "0.0", true},
        {"1", "1.5", false},
        {"10000000000000000000000", "1e22", true},
        {"9007199254740993", "9007199254740992.0", false},
        {"12345678901234567890123", "1.2345678901234568e22", false},
        {"1", "true", false},
        {"0", "null", false},
        {"NaN", "NaN", true},
        {"Infinity", "1e400", true},
        {"\"1\"", "1", false},
        {"[1, [2]]", "[1.0, [2.0]]", true},
        {"[1, 2]", "[2, 1]", false},
        {R"({"a": 1, "b": [true]})", R"({"b": [true], "a": 1.0})", true},
        {R"({"a": 1})", R"({"a": 1, "b": 2})", false},
        {R"({"a": 1, "b": 2})", R"({"a": 1, "c": 2})", false},
        {R"({"k0":0,"k1":1,"k2":2,"k3":3,"k4":4,"k5":5,"k6":6,"k7":7,"k8":8,"k9":9})",
         R"({"k9":9,"k8":8,"k7":7,"k6":6,"k5":5,"k4":4,"k3":3,"k2":2,"k1":1,"k0":0})", true},
        {R"({"k0":0,"k1":1,"k2":2,"k3":3,"k4":4,"k5":5,"k6":6,"k7":7,"k8":8,"k9":9})",
         R"({"k9":9,"k8":8,"k7":7,"k6":6,"k5":5,"k4":4,"k3":3,"k2":2,"k1":1,"k0":1})", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
        const Json a = parse_json(QString::fromUtf8(c.a));
        const Json b = parse_json(QString::fromUtf8(c.b));
        EXPECT_EQ(a == b, c.equal);
        // Mixed pairs such as integer and double must give the same answer from either side.
        EXPECT_EQ(b == a, c.equal);
        EXPECT_EQ(a != b, !c.equal);
    }
}

TEST(JsonWriter, DoubleText)
{
    struct Case
    {
        double value;
        const char* text;
    };
    // Text uses the shortest digits that read back as the same double. Plain notation runs from
    // 0.0001 to just below 1e16, and outside that range an exponent with a sign and at least two
    // digits is used. Plain whole numbers gain .0, so that they read back as doubles and not as
    // integers.
    const Case cases[] = {
        {0.0, "0.0"},
        {-0.0, "-0.0"},
        {1.1, "1.1"},
        {100.0, "100.0"},
        {1000.0, "1000.0"},
        {2.5, "2.5"},
        {0.1, "0.1"},
        {0.0001, "0.0001"},
        {0.00012345, "0.00012345"},
        {0.00001, "1e-05"},
        {1.5e-7, "1.5e-07"},
        {123456789.125, "123456789.125"},
        {1e15, "1000000000000000.0"},
        {9999999999999998.0, "9999999999999998.0"},
        {1e16, "1e+16"},
        {1.2345678901234568e22, "1.2345678901234568e+22"},
        {-1e100, "-1e+100"},
        {5e-324, "5e-324"},
        {1.7976931348623157e308, "1.7976931348623157e+308"},
        {0.1 + 0.2, "0.30000000000000004"},
        {std::numeric_limits<double>::quiet_NaN(), "NaN"},
        {std::numeric_limits<double>::infinity(), "Infinity"},
        {-std::numeric_limits<double>::infinity(), "-Infinity"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const QString text = json_double_text(c.value);
        EXPECT_EQ(text, QString::fromUtf8(c.text));
        // Reading back must restore both the type and the exact value. NaN would fail the equality
        // check, so non-finite rows stop at the text.
        if (std::isfinite(c.value)) {
            const Json back = parse_json(text);
            EXPECT_TRUE(back.is_double());
            EXPECT_EQ(back.as_double(), c.value);
        }
    }
}

TEST(JsonWriter, Quote)
{
    QString text = QStringLiteral("a\"b\\c/\b\f\n\r\t");
    text += QChar(0x01);
    text += QChar(0x1f);
    text += QChar(0x7f);
    text += QStringLiteral("价");
    text += QChar(0xD800);
    text += QString::fromUtf8("\xF0\x9F\x98\x80");
    QString expected = QStringLiteral(R"("a\"b\\c/\b\f\n\r\t\u0001\u001f)");
    expected += QChar(0x7f);
    expected += QStringLiteral("价");
    expected += QChar(0xD800);
    // This last piece also carries the closing quote; the opening one is in the raw literal above.
    expected += QString::fromUtf8("\xF0\x9F\x98\x80\"");
    EXPECT_EQ(json_quote(text), expected);
    // A null QString is written as an empty string, not as null.
    EXPECT_EQ(json_quote(QString()), QStringLiteral("\"\""));
    EXPECT_EQ(parse_json(json_quote(text)).as_string(), text);
}

// Shared by several writer tests. Its keys are out of order at two levels, 1e16 is not in the form
// the writer uses, and the last integer is too long for 64 bits.
const QString NESTED_DOC = QStringLiteral(R"({"名称": "价格\n\u0007", "b": [1, -2.5, 1e16, [], {}, null, true],)"
                                          R"( "a": {"z": {"y": []}, "x": "ok"}, "n": 12345678901234567890123})");

TEST(JsonWriter, Line)
{
    const Json doc = parse_json(NESTED_DOC);
    // Member order is kept, but numbers are normalised: the 1e16 of the source comes out as 1e+16.
    EXPECT_EQ(json_line(doc), QStringLiteral(R"({"名称": "价格\n\u0007", "b": [1, -2.5, 1e+16, [], {}, null, true],)"
                                             R"( "a": {"z": {"y": []}, "x": "ok"}, "n": 12345678901234567890123})"));
    // The one-line form writes non-finite numbers as bare words, which the reader accepts.
    EXPECT_EQ(json_line(parse_json(QStringLiteral("[NaN, Infinity, -Infinity, -0.0]"))),
              QStringLiteral("[NaN, Infinity, -Infinity, -0.0]"));
    EXPECT_EQ(json_line(Json::array()), QStringLiteral("[]"));
    EXPECT_EQ(json_line(Json::object()), QStringLiteral("{}"));
    EXPECT_EQ(json_line(Json(QStringLiteral("s"))), QStringLiteral("\"s\""));
}

TEST(JsonWriter, CompactSorted)
{
    const Json doc = parse_json(NESTED_DOC);
    // Sorting applies at each level, so x also moves ahead of z inside a. Array elements stay
    // where they are.
    EXPECT_EQ(json_compact_sorted(doc),
              QStringLiteral(R"({"a":{"x":"ok","z":{"y":[]}},"b":[1,-2.5,1e+16,[],{},null,true],)"
                             R"("n":12345678901234567890123,"名称":"价格\n\u0007"})"));
    EXPECT_EQ(json_compact_sorted(
                  Json::object({{QStringLiteral("b"), 1}, {QStringLiteral("a"), Json::array({true, nullptr})}})),
              QStringLiteral(R"({"a":[true,null],"b":1})"));

    // By code point a character beyond the BMP sorts after U+FFFD, although its first UTF-16
    // unit (a surrogate) is smaller.
    const QString emoji = QString::fromUtf8("\xF0\x9F\x98\x80");
    const QString replacement(QChar(0xFFFD));
    const Json keys = Json::object({{emoji, 1},
                                    {replacement, 2},
                                    {QStringLiteral("\u4EF7"), 3},
                                    {QStringLiteral("a") + emoji, 4},
                                    {QStringLiteral("a"), 5},
                                    {QString(), 6}});
    // The empty key comes first and a key precedes any longer key that starts with it. The rest
    // follow by code point: U+4EF7, U+FFFD, then U+1F600.
    EXPECT_EQ(json_compact_sorted(keys), QStringLiteral("{\"\":6,\"a\":5,\"a") + emoji +
                                             QStringLiteral("\":4,\"\u4EF7\":3,\"") + replacement +
                                             QStringLiteral("\":2,\"") + emoji + QStringLiteral("\":1}"));
}

TEST(JsonWriter, Indented)
{
    const Json doc = parse_json(QStringLiteral(R"({"a": [1, {"b": null}], "c": {}, "d": [], "e": "é\t"})"));
    // Each level indents by two spaces, empty containers stay on one line, and no line break
    // follows the last bracket.
    EXPECT_EQ(json_indented(doc), QStringLiteral("{\n"
                                                 "  \"a\": [\n"
                                                 "    1,\n"
                                                 "    {\n"
                                                 "      \"b\": null\n"
                                                 "    }\n"
                                                 "  ],\n"
                                                 "  \"c\": {},\n"
                                                 "  \"d\": [],\n"
                                                 "  \"e\": \"é\\t\"\n"
                                                 "}"));
    // The second argument replaces the line break only; the indentation stays the same.
    EXPECT_EQ(json_indented(parse_json(QStringLiteral("[1, 2]")), QStringLiteral("\r\n")),
              QStringLiteral("[\r\n  1,\r\n  2\r\n]"));
    EXPECT_EQ(json_indented(Json(2.0)), QStringLiteral("2.0"));
}

TEST(JsonWriter, NonFiniteFailsWhereJsonIsStrict)
{
    // The bad number stands alone, inside an array and inside an object, so the check must reach
    // nested values too.
    const Json values[] = {
        Json(std::numeric_limits<double>::quiet_NaN()),
        Json::array({1, Json(-std::numeric_limits<double>::infinity())}),
        Json::object({{QStringLiteral("x"), Json(std::numeric_limits<double>::infinity())}}),
    };
    for (const Json& value : values) {
        // The trace can use json_line because that form accepts non-finite numbers.
        SCOPED_TRACE(json_line(value).toStdString());
        EXPECT_THROW(json_compact_sorted(value), Error);
        EXPECT_THROW(json_indented(value), Error);
    }
    try {
        // The message must name the offending number itself, not the array around it.
        json_compact_sorted(values[1]);
    } catch (const Error& error) {
        EXPECT_EQ(error.message(), QStringLiteral("数值无法写成 JSON：-Infinity"));
    }
}

TEST(JsonWriter, RoundTrips)
{
    // Chosen for values that are easily damaged: negative zero, the smallest and largest doubles,
    // a surrogate pair followed by a lone low surrogate, empty keys and an escaped NUL as a key.
    const QString texts[] = {
        NESTED_DOC,
        QStringLiteral(R"([0.1, 1e-7, 123e300, -0.0, 5e-324, 1.7976931348623157e308, 0, -7, "\ud800\udfff\udc00"])"),
        QStringLiteral(R"({"":{"":[[],{}]}, "\u0000": "\u001f\u007f"})"),
    };
    for (const QString& text : texts) {
        SCOPED_TRACE(text.toStdString());
        const Json value = parse_json(text);
        const QString line = json_line(value);
        EXPECT_EQ(parse_json(line), value);
        // Equality treats 1 and 1.0 as the same and ignores member order, so comparing the text
        // again catches changes that the previous check lets through.
        EXPECT_EQ(json_line(parse_json(line)), line);
        // The sorted form may reorder members, and the comparison still holds because equality
        // ignores their order.
        EXPECT_EQ(parse_json(json_compact_sorted(value)), value);
        EXPECT_EQ(parse_json(json_indented(value, QStringLiteral("\r\n"))), value);
    }
}

} // namespace
} // namespace lumivale
