#include <chrono>
#include <functional>
#include <optional>

#include <gtest/gtest.h>

#include "support/error_of.h"
#include "app/error.h"
#include "app/text.h"
#include "extract/document.h"
#include "extract/field_rule.h"

namespace lumivale {
namespace {

using Value = std::optional<QString>;

QString text(const char* utf8)
{
    return QString::fromUtf8(utf8);
}

FieldRule rule(const char* mode, const char* expression = "", bool normalize_space = true, bool ignore_case = false)
{
    FieldRule r;
    r.mode = QString::fromUtf8(mode);
    r.expression = QString::fromUtf8(expression);
    r.normalize_space = normalize_space;
    r.ignore_case = ignore_case;
    return r;
}

FieldRule css(const char* selector, const char* attribute = "")
{
    FieldRule r = rule("css", selector);
    r.attribute = QString::fromUtf8(attribute);
    return r;
}

FieldRule between(const char* start, const char* end, bool ignore_case = false)
{
    FieldRule r = rule("between", start, true, ignore_case);
    r.end = QString::fromUtf8(end);
    return r;
}

using test::error_of;

const char* const PAGE = R"(<!DOCTYPE html>
<html><head><title> 商品  详情 </title>
<script>var 价格 = "价格：1";</script>
<style>.price { color: red }</style></head>
<body>
<h1 class="name  main">手机
  Pro</h1>
<p class="price">价格：<br>
  <b>99.5</b> 元</p>
<noscript><p>价格：请开启脚本</p></noscript>
<a href="/a">一</a><a>二</a><a href="/c" download>三</a>
<ul><li>STRASSE 1</li><li>straße 2</li><li>other</li></ul>
<input name="qty" value="3" disabled>
</body></html>)";

struct Case
{
    const char* name;
    FieldRule rule;
    Value expected;
};

void run_cases(const Document& doc, std::initializer_list<Case> cases)
{
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(doc.extract(c.rule), c.expected);
    }
}

TEST(ExtractModes, ReadTheSamplePage)
{
    const Document doc(QByteArray(PAGE), QStringLiteral("text/html"));
    run_cases(doc, {
                       {"title is the element text", rule("title"), text("商品 详情")},
                       {"css element text", css("h1"), text("手机 Pro")},
                       {"css element text without normalizing", rule("css", "h1", false), text("手机\n  Pro")},
                       {"css attribute skips elements without it", css("a", "href"), text("/a\n/c")},
                       {"css attribute without a value is empty", css("a", "download"), QString()},
                       {"css token list joined by one blank", css("h1", "class"), text("name main")},
                       {"css attribute names are lower case", css("a", "HREF"), std::nullopt},
                       {"css no match", css("table"), std::nullopt},
                       {"keyword skips script text, keeps noscript paragraphs", rule("keyword", "价格"),
                        text("价格：\n价格：请开启脚本")},
                       {"keyword is case-sensitive by default", rule("keyword", "strasse"), std::nullopt},
                       {"keyword with full case folding", rule("keyword", "strasse", true, true),
                        text("STRASSE 1\nstraße 2")},
                       {"keyword expression is not trimmed", rule("keyword", " 1"), text("STRASSE 1")},
                       {"between across lines, trimmed", between("价格：", "元"), text("99.5")},
                       {"between without an end is absent", between("价格：", "美元"), std::nullopt},
                       {"between ignoring case, then normalized", between("strasse", "2", true), text("1 straße")},
                       {"regex first group", rule("regex", "价格[:：]\\s*([\\d.]+)"), text("99.5")},
                       {"regex whole match without groups, normalized", rule("regex", "[\\d.]+\\s元"), text("99.5 元")},
                       {"regex ignoring case", rule("regex", "strasse \\d", true, true), text("STRASSE 1")},
                       {"regex anchors refer to the whole text", rule("regex", "^商品"), text("商品")},
                       {"regex dot stops at line breaks", rule("regex", "价格：.+元"), std::nullopt},
                       {"regex unset group is empty", rule("regex", "(x)?价格"), text("\n")},
                       {"text joined by line feeds", rule("text", "", false),
                        text("商品 详情\n手机 Pro\n价格：\n99.5\n元\n"
                             "价格：请开启脚本\n一\n二\n三\nSTRASSE 1\n"
                             "straße 2\nother")},
                       {"unknown mode is absent", rule("xpath", "//p"), std::nullopt},
                   });
}

TEST(ExtractModes, NormalizeSpaceMakesTextOneLine)
{
    const Document doc(QByteArray("<p>a  b</p>\n<p>c</p>"), QStringLiteral("text/html"));
    EXPECT_EQ(doc.extract(rule("text")), text("a b c"));
    EXPECT_EQ(doc.extract(rule("text", "", false)), text("a b\nc"));
}

TEST(ExtractModes, TitleAbsentOrEmpty)
{
    run_cases(Document(QByteArray("<p>x</p>"), QStringLiteral("text/html")),
              {{"no title element", rule("title"), std::nullopt}});
    run_cases(Document(QByteArray("<title></title><p>x</p><title>second</title>")),
              {{"empty title element", rule("title"), QString()}});
    // An empty value is present, and joins like any other.
    run_cases(Document(QByteArray("<p> </p><p>x</p><p></p>")), {{"empty element texts", css("p"), text("\nx\n")}});
}

TEST(ExtractModes, JsonAnswers)
{
    const Document doc(
        QByteArray(R"({"data": {"price": 1.10, "tags": ["a", "b"], "n": null, "big": 12345678901234567890},
                                      "items": [{"p": 1}, {"q": 2}, {"p": 3}]})"),
        QStringLiteral("application/json"));
    run_cases(doc, {
                       {"double in its shortest form", rule("json", "data.price"), text("1.1")},
                       {"array as compact json", rule("json", "data.tags"), text("[\"a\",\"b\"]")},
                       {"null as text", rule("json", "data.n"), text("null")},
                       {"integer keeps its digits", rule("json", "data.big"), text("12345678901234567890")},
                       {"wildcard values joined", rule("json", "items[*].p"), text("1\n3")},
                       {"missing path is absent", rule("json", "data.stock"), std::nullopt},
                       {"css on json is absent", css("p"), std::nullopt},
                   });
    const Document html(QByteArray("<p>x</p>"), QStringLiteral("text/html"));
    const QString message = error_of([&] { html.extract(rule("json", "a")); });
    EXPECT_TRUE(message.startsWith(text("JSON 格式错误"))) << message.toStdString();
}

TEST(ExtractModes, EngineMessagesReachTheField)
{
    const Document doc(QByteArray("<p>x</p>"), QStringLiteral("text/html"));
    EXPECT_TRUE(error_of([&] { doc.extract(rule("regex", "(")); }).startsWith(text("正则表达式无效")));
    EXPECT_TRUE(error_of([&] { doc.extract(css("p[")); }).startsWith(text("CSS 选择器无效")));
    EXPECT_FALSE(error_of([&] { doc.extract(rule("json", "a..b")); }).isEmpty());
}

QByteArray repeated(const char* piece, int count)
{
    QByteArray out;
    for (int i = 0; i < count; ++i)
        out.append(piece);
    return out;
}

TEST(ExtractLimits, CountsAndLengthsFailInsteadOfTruncating)
{
    const QString too_many = text("匹配项过多，请缩小提取范围");
    const QString too_long = text("字段超过 20 万字，请缩小字段范围");
    const QString css_too_long = text("字段超过 20 万字，请缩小 CSS 选择范围");
    const QString selector_too_many = text("选择器匹配超过 10000 项，请缩小范围");

    const Document spans_10000(repeated("<span>x</span>", 10000), QStringLiteral("text/html"));
    EXPECT_EQ(spans_10000.extract(css("span"))->size(), 2 * 10000 - 1);
    const Document spans_10001(repeated("<span>x</span>", 10001), QStringLiteral("text/html"));
    EXPECT_EQ(error_of([&] { spans_10001.extract(css("span")); }), selector_too_many);
    // Elements without the attribute still count as selected.
    EXPECT_EQ(error_of([&] { spans_10001.extract(css("span", "title")); }), selector_too_many);

    EXPECT_EQ(spans_10000.extract(rule("regex", "x"))->size(), 2 * 10000 - 1);
    EXPECT_EQ(error_of([&] { spans_10001.extract(rule("regex", "x")); }), too_many);
    EXPECT_EQ(error_of([&] { spans_10001.extract(rule("keyword", "x")); }), too_many);
    const Document pairs(repeated("<p>[x]</p>", 10001), QStringLiteral("text/html"));
    EXPECT_EQ(error_of([&] { pairs.extract(between("[", "]")); }), too_many);

    // 200000 characters pass; one more fails, counted in characters rather than UTF-16 units.
    const QByteArray emoji = "\xF0\x9F\x98\x80";
    const Document exact("<p>" + repeated(emoji.constData(), 100000) + "</p><p>" + repeated("a", 99999) + "</p>",
                         QStringLiteral("text/html"));
    EXPECT_EQ(code_point_length(*exact.extract(css("p"))), 200000);
    EXPECT_EQ(code_point_length(*exact.extract(rule("text", "", false))), 200000);
    const Document longer("<p>" + repeated("a", 100000) + "</p><p>" + repeated("b", 100001) + "</p>",
                          QStringLiteral("text/html"));
    EXPECT_EQ(error_of([&] { longer.extract(css("p")); }), css_too_long);
    EXPECT_EQ(error_of([&] { longer.extract(rule("text")); }), too_long);
    EXPECT_EQ(error_of([&] { longer.extract(rule("regex", "[ab]+")); }), too_long);
}

TEST(ExtractLimits, CatastrophicPatternStopsAtTheTimeLimit)
{
    const Document doc(QByteArray(repeated("a", 40000) + "b"), QStringLiteral("text/plain"));
    const auto started = std::chrono::steady_clock::now();
    const QString message = error_of([&] { doc.extract(rule("regex", "(a+)+$")); });
    const auto elapsed = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(message, text("正则表达式匹配超过 0.25 秒，已停止；请简化表达式或缩小范围"));
    // A sanity bound only: without the limit this search would run for ages.
    EXPECT_LT(elapsed, std::chrono::seconds(2));
}

TEST(ExtractRegex, EmptyMatchesAdvanceLikePerl)
{
    const Document doc(QByteArray("a1"), QStringLiteral("text/plain"));
    EXPECT_EQ(doc.extract(rule("regex", "\\d*", false)), text("\n1\n"));
    // Unicode-aware classes: full-width digits are digits.
    const Document wide(QByteArray("价格 ９９ 元"), QStringLiteral("text/plain"));
    EXPECT_EQ(wide.extract(rule("regex", "\\d+")), text("９９"));
}

TEST(ExtractBetween, MatchesDoNotOverlap)
{
    const Document doc(QByteArray("[a][b] [c [d]"), QStringLiteral("text/plain"));
    EXPECT_EQ(doc.extract(between("[", "]")), text("a\nb\nc [d"));
    // The "[" that ended the first match does not start the next one.
    EXPECT_EQ(doc.extract(between("[", "[")), text("a]\nc"));
}

} // namespace
} // namespace lumivale
