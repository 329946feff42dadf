#include <QFile>
#include <QSet>

#include <gtest/gtest.h>

#include "app/error.h"
#include "app/json.h"
#include "app/stop_flag.h"
#include "extract/candidates.h"
#include "extract/document.h"
#include "extract/field_rule.h"
#include "extract/html_tree.h"

namespace lumivale {
namespace {

QString text(const char* utf8)
{
    return QString::fromUtf8(utf8);
}

QByteArray fixture(const char* name)
{
    QFile file(QStringLiteral(LUMIVALE_TEST_DATA "/extract/") + QString::fromUtf8(name));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name;
    return file.readAll();
}

// One candidate as "name | mode | expression | attribute | value", easy to compare and to read.
QString line_of(const Candidate& c)
{
    return QStringList{c.name, c.mode, c.expression, c.attribute, c.value}.join(QStringLiteral(" | "));
}

QStringList lines_of(const std::vector<Candidate>& candidates)
{
    QStringList lines;
    for (const Candidate& c : candidates)
        lines.append(line_of(c));
    return lines;
}

// Every listed locator reads its value again: that is what picking a candidate relies on.
void expect_locators_read_back(const Document& doc, const std::vector<Candidate>& candidates)
{
    for (const Candidate& c : candidates) {
        SCOPED_TRACE(line_of(c).toStdString());
        FieldRule rule;
        rule.mode = c.mode;
        rule.expression = c.expression;
        rule.attribute = c.attribute;
        rule.normalize_space = false;
        const std::optional<QString> value = doc.extract(rule);
        ASSERT_TRUE(value.has_value());
        // A css path may match more than the candidate's element only when the path was cut.
        EXPECT_TRUE(*value == c.value || value->split(QLatin1Char('\n')).contains(c.value));
    }
}

TEST(Candidates, HtmlPageInDocumentOrderWithSkips)
{
    const Document doc(fixture("shop.html"), QStringLiteral("text/html"));
    const std::vector<Candidate> candidates = identify_candidates(doc, nullptr);
    const QStringList expected = {
        text("页面标题 | title |  |  | 小店 · 手机"),
        text("description | css | html > head > meta:nth-of-type(2) | content | 一家卖手机的小店"),
        text("星河 X1 手机 | css | html > body > div > h1 |  | 星河 X1 手机"),
        text("123 | css | #\\31 23 |  | ¥99.00"),
        text("¥99.00 | css | #\\31 23 > span |  | ¥99.00"),
        text("a.b | css | #a\\.b |  | 库存 3 件 包邮"),
        text("库存 3 件 | css | #a\\.b > span:nth-of-type(1) |  | 库存 3 件"),
        text("运费 | css | #a\\.b > span:nth-of-type(2) |  | 包邮"),
        text("红色 | css | html > body > div > ul > li:nth-of-type(1) |  | 红色"),
        text("蓝色 | css | html > body > div > ul > li:nth-of-type(2) |  | 蓝色"),
        text("黑色 | css | html > body > div > ul > li:nth-of-type(3) |  | 黑色"),
        text("送货上门 | css | html > body > div > p:nth-of-type(1) |  | 送货上门"),
        text("七天无理由退货 | css | html > body > div > p:nth-of-type(2) |  | 七天无理由退货"),
        text("qty | css | html > body > div > input:nth-of-type(1) | value | 1"),
        text("包装里的段落 | css | html > body > div > div:nth-of-type(3) > p |  | 包装里的段落"),
        text("帮助中心 | css | html > body > div > a:nth-of-type(1) |  | 帮助中心"),
        text("帮助中心 | css | html > body > div > a:nth-of-type(2) |  | 帮助中心"),
        text("2024-05-01 | css | html > body > div > time |  | 2024-05-01"),
    };
    EXPECT_EQ(lines_of(candidates), expected);
    expect_locators_read_back(doc, candidates);
}

TEST(Candidates, JsonScalarsInDocumentOrder)
{
    const Document doc(fixture("price.json"), QStringLiteral("application/json"));
    const std::vector<Candidate> candidates = identify_candidates(doc, nullptr);
    const QStringList expected = {
        text("price | json | $[\"data\"][\"price\"] |  | 99"),    text("stock | json | $[\"data\"][\"stock\"] |  | 3"),
        text("名称 | json | $[\"data\"][\"名称\"] |  | 星河 X1"), text("0 | json | $[\"data\"][\"tags\"][0] |  | 新品"),
        text("1 | json | $[\"data\"][\"tags\"][1] |  | 热卖"),    text("ok | json | $[\"ok\"] |  | true"),
    };
    EXPECT_EQ(lines_of(candidates), expected);
    expect_locators_read_back(doc, candidates);
    EXPECT_EQ(
        json_line(candidates[0].to_record()),
        text(
            R"({"name": "price", "mode": "json", "expression": "$[\"data\"][\"price\"]", "attribute": "", "value": "99"})"));
}

TEST(Candidates, JsonEdgeCases)
{
    struct Case
    {
        const char* name;
        QByteArray body;
        int count;
        const char* first;
    };
    QByteArray objects = "[";
    for (int i = 0; i < 150; ++i)
        objects += (i ? ",{\"n\":" : "{\"n\":") + QByteArray::number(i) + "}";
    objects += "]";
    QByteArray scalars = "[";
    QByteArray members = "{";
    for (int i = 0; i < 500; ++i) {
        scalars += (i ? "," : "") + QByteArray::number(i);
        members += (i ? ",\"k" : "\"k") + QByteArray::number(i) + "\":" + QByteArray::number(i);
    }
    scalars += "]";
    members += "}";
    const QByteArray deep_32 = QByteArray(31, '[') + "{\"v\":1}" + QByteArray(31, ']');
    const QByteArray deep_33 = QByteArray(32, '[') + "{\"v\":1}" + QByteArray(32, ']');
    const Case cases[] = {
        {"only the first 100 array elements", objects, 100, "n | json | $[0][\"n\"] |  | 0"},
        {"100 scalars of an array", scalars, 100, "0 | json | $[0] |  | 0"},
        {"400 candidates at most", members, 400, "k0 | json | $[\"k0\"] |  | 0"},
        {"depth 32 is listed", deep_32, 1, nullptr},
        {"depth 33 is not", deep_33, 0, nullptr},
        {"scalar root", "\"价格\"", 1, "$ | json | $ |  | 价格"},
        {"keys with dots, quotes and brackets", R"({"a.b": {"x\"]": 1, "": 2}})", 2,
         "x\\ | json | $[\"a.b\"][\"x\\\"]\"] |  | 1"},
        {"null document is read as markup", "null", 0, nullptr},
        {"non-finite numbers are left out", "[NaN, 1.5]", 1, "1 | json | $[1] |  | 1.5"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Document doc(c.body, QStringLiteral("application/json"));
        const std::vector<Candidate> candidates = identify_candidates(doc, nullptr);
        EXPECT_EQ(int(candidates.size()), c.count);
        if (c.first && !candidates.empty()) {
            EXPECT_EQ(line_of(candidates.front()), text(c.first));
        }
        expect_locators_read_back(doc, candidates);
    }
    // The 33-level value is still reachable by hand; it is only not offered.
    const QByteArray deep_33_doc = deep_33;
    EXPECT_EQ(Document(deep_33_doc).extract([] {
        FieldRule r;
        r.mode = QStringLiteral("json");
        r.expression = QStringLiteral("$") + QString(QStringLiteral("[0]")).repeated(32) + QStringLiteral(".v");
        return r;
    }()),
              QStringLiteral("1"));
}

TEST(Candidates, HtmlCapsAndDuplicates)
{
    // 500 list items: 400 candidates with the title, every expression different.
    QByteArray page = "<title>t</title><ul>";
    for (int i = 0; i < 500; ++i)
        page += "<li>item " + QByteArray::number(i) + "</li>";
    page += "</ul>";
    const std::vector<Candidate> candidates = identify_candidates(Document(page), nullptr);
    ASSERT_EQ(candidates.size(), 400u);
    QSet<QString> expressions;
    for (const Candidate& c : candidates)
        expressions.insert(c.expression);
    EXPECT_EQ(expressions.size(), 400);
    EXPECT_EQ(candidates[1].expression, text("ul > li:nth-of-type(1)"));

    // Only the first 6000 listed elements are looked at, even when they give nothing.
    QByteArray empty_then_full = QByteArray("<b></b>").repeated(6000) + "<i>x</i><b>late</b>";
    EXPECT_TRUE(identify_candidates(Document(empty_then_full), nullptr).empty());
    QByteArray almost = QByteArray("<b></b>").repeated(5999) + "<b>late</b>";
    EXPECT_EQ(identify_candidates(Document(almost), nullptr).size(), 1u);

    // Values longer than 250 characters are not offered; 250 are.
    const QByteArray long_value = "<p>" + QByteArray(251, 'x') + "</p><p>" + QByteArray(250, 'y') + "</p>";
    const std::vector<Candidate> sized = identify_candidates(Document(long_value), nullptr);
    ASSERT_EQ(sized.size(), 1u);
    EXPECT_EQ(sized[0].value.size(), 250);

    // Names: first 20 characters of the value, cut to 40 when taken from an attribute.
    const QByteArray named = "<span>" + QByteArray("一二三四五六七八九十").repeated(3) + "</span><span name=\"" +
                             QByteArray(50, 'n') + "\">v</span>";
    const std::vector<Candidate> names = identify_candidates(Document(named), nullptr);
    ASSERT_EQ(names.size(), 2u);
    EXPECT_EQ(names[0].name, text("一二三四五六七八九十一二三四五六七八九十"));
    EXPECT_EQ(names[1].name, QString(40, QLatin1Char('n')));
}

TEST(Candidates, UnclosedElementsDoNotMakeItSlow)
{
    // Unclosed elements nest 20000 deep, so the text of each of the first 6000 holds all the rest:
    // items contain items, and spans hold far more than 250 characters.
    for (const char* tag : {"<li>", "<span>"}) {
        SCOPED_TRACE(tag);
        QByteArray page;
        for (int i = 0; i < 20000; ++i)
            page += tag + QByteArray("item ") + QByteArray::number(i);
        EXPECT_TRUE(identify_candidates(Document(page), nullptr).empty());
    }
}

TEST(Candidates, StopFlagCancels)
{
    StopFlag stop;
    stop.set();
    EXPECT_THROW(identify_candidates(Document(fixture("shop.html")), &stop), Cancelled);
    EXPECT_THROW(identify_candidates(Document(fixture("price.json")), &stop), Cancelled);
}

TEST(CssPath, EscapesIdsAndCountsOnlySameTagSiblings)
{
    struct Case
    {
        const char* html;
        const char* tag; // the last element with this tag is the one described
        const char* expected;
    };
    const Case cases[] = {
        {"<div id=\"123\"><span>x</span></div>", "span", "#\\31 23 > span"},
        {"<div id=\"a.b c\"><i>x</i></div>", "i", "#a\\.b\\ c > i"},
        {"<div id=\"-1\"><i>x</i></div>", "i", "#-\\31  > i"},
        {"<div id=\"\"><b></b><i></i><b>x</b></div>", "b", "div > b:nth-of-type(2)"},
        {"<p>a</p><p>b</p>", "p", "p:nth-of-type(2)"},
        {"<section><span>only</span><em>e</em></section>", "span", "section > span"},
        {"<html><body><main id=\"m\"><ul><li>1</li></ul></main></body></html>", "li", "#m > ul > li"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.html);
        const HtmlTree tree = parse_html(QString::fromUtf8(c.html));
        int element = -1;
        for (int i = 0; i < tree.size(); ++i) {
            if (tree.has_tag(i, QString::fromUtf8(c.tag)))
                element = i;
        }
        ASSERT_GE(element, 0);
        EXPECT_EQ(css_path(tree, element), text(c.expected));
    }
    EXPECT_EQ(css_path(parse_html(QStringLiteral("x")), 0), QString());
}

TEST(CssPath, StopsAfterSixteenSteps)
{
    QString html;
    for (int i = 0; i < 20; ++i)
        html += QStringLiteral("<div>");
    html += QStringLiteral("<span>deep</span>");
    const HtmlTree tree = parse_html(html);
    const int span = tree.first_element_named(u"span");
    QStringList steps;
    for (int i = 0; i < 15; ++i)
        steps.append(QStringLiteral("div"));
    steps.append(QStringLiteral("span"));
    EXPECT_EQ(css_path(tree, span), steps.join(QStringLiteral(" > ")));
}

} // namespace
} // namespace lumivale

namespace lumivale {
namespace {

// A shorter locator is offered only when it selects exactly the elements the positional one does.
TEST(ShorterCssPath, OfferedOnlyForTheSameElements)
{
    const HtmlTree tree = parse_html(QStringLiteral(
        "<html><body><div><div class=\"box\"><span class=\"price now\">150</span>"
        "<span class=\"price old\">199</span></div></div>"
        "<ul id=\"news\"><li><a class=\"t\">甲</a></li><li><a class=\"t\">乙</a></li></ul>"
        "<p><a class=\"t\">页脚</a></p><b id=\"stock\">有货</b><i>x</i><i>y</i></body></html>"));
    struct Case
    {
        const char* name;
        const char* selector;
        std::optional<const char*> shorter;
    } cases[] = {
        // .price alone also takes the old price; .now takes just this one.
        {"class that only one element has", "html > body > div > div > span:nth-of-type(1)", ".now"},
        {"element with an id", "html > body > b", "#stock"},
        // .t also takes the footer link: anchored at the list's id it selects just the entries.
        {"list entries anchored at an id", "#news > li > a", "#news .t"},
        {"nothing shorter than the anchored form", "#news a", std::nullopt},
        {"list entries by position", "html > body > ul > li > a", "#news .t"},
        {"nothing to go by", "html > body > i:nth-of-type(2)", std::nullopt},
        {"selects nothing", "html > body > table", std::nullopt},
        {"does not compile", "div >", std::nullopt},
        {"already short", "#stock", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<QString> got = shorter_css_path(tree, QString::fromUtf8(c.selector));
        if (c.shorter)
            EXPECT_EQ(got, std::optional<QString>(QString::fromUtf8(*c.shorter)));
        else
            EXPECT_EQ(got, std::nullopt) << got->toStdString();
    }
}

} // namespace
} // namespace lumivale
