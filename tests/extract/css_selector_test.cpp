#include <gtest/gtest.h>

#include <random>

#include "app/error.h"
#include "extract/css_selector.h"
#include "extract/field_rule.h"
#include "extract/html_tree.h"
#include "support/error_of.h"

namespace lumivale {
namespace {

using test::error_of;

const char* const FIXTURE = R"(<!doctype html>
<html id=html lang=EN>
<head id=head><title id=title>T</title></head>
<body id=body>
<div id=main class="box main" data-x="a-b c" title="Hello World">
  <h1 id=h1>Head</h1>
  <p id=p1 class="lead">one</p>
  <p id=p2 class="">two<span id=s1 class="price">9</span></p>
  <ul id=list>
    <li id=li1 class="odd">1</li>
    <li id=li2>2</li>
    <li id=li3 class="odd x">3</li>
    <li id=li4 lang="en-US">4</li>
    <li id=li5 class=" odd "></li>
  </ul>
  <section id=sec><p id=p3>deep <em id=em1>x</em></p><!-- c --><div id=empty><!-- only --></div><div id=ws> </div></section>
  <a id=a1 href="https://example.com/x.pdf" rel="nofollow noopener">pdf</a>
  <input id=in1 type=TEXT value=5 disabled>
  <span id="123">num</span><span id="a.b">dot</span>
</div>
<p id=p4>last</p>
</body>
</html>)";

// The ids of the selected elements, blank-separated (the tag name for an element without id).
QString ids(const HtmlTree& tree, const std::vector<int>& elements)
{
    QStringList out;
    for (const int e : elements)
        out << tree.attribute(e, u"id").value_or(tree.tag_name(e));
    return out.join(QLatin1Char(' '));
}

QString select_ids(const HtmlTree& tree, const QString& selector, int limit = 10001)
{
    return ids(tree, select(tree, compile_selector(selector), limit));
}

TEST(CssSelector, SelectsEachFeatureInDocumentOrder)
{
    struct Case
    {
        const char* selector;
        const char* expected;
    };
    const Case cases[] = {
        // Type, universal, id, class.
        {"p", "p1 p2 p3 p4"},
        {"P", "p1 p2 p3 p4"},
        {"#list > *", "li1 li2 li3 li4 li5"},
        {"#main", "main"},
        {"#123", "123"},
        {"#\\31 23", "123"},
        {"#a\\.b", "a.b"},
        {".odd", "li1 li3 li5"},
        {".odd.x", "li3"},
        {"li.odd:not(.x)", "li1 li5"},
        {"div.box.main", "main"},
        {".Odd", ""},
        // Attributes.
        {"[data-x]", "main"},
        {"[data-x=\"a-b c\"]", "main"},
        {"[data-x~=c]", "main"},
        {"[data-x~=a]", ""},
        {"[data-x~=\"a-b c\"]", ""},
        {"[data-x|=a]", "main"},
        {"[lang|=en]", "html li4"}, // lang values ignore case in HTML
        {"[title^=Hello]", "main"},
        {"[title$=World]", "main"},
        {"[title*=\"lo W\"]", "main"},
        {"[title*=world]", ""},
        {"[title*=world i]", "main"},
        {"[title*='world'i]", "main"},
        {"[type=text]", "in1"},
        {"[type=text s]", ""},
        {"[title^='']", ""},
        {"[href$='.pdf']", "a1"},
        {"a[rel~=noopener]", "a1"},
        {"[value=5]", "in1"},
        {"[DISABLED]", "in1"},
        {"[title=\"Hello\\20World\"]", "main"},
        {"[title=\"Hello\\\nWorld\"]", ""},
        // Combinators.
        {"div p", "p1 p2 p3"},
        {"div > p", "p1 p2"},
        {"body > p", "p4"},
        {"section p em", "em1"},
        {"h1 + p", "p1"},
        {"h1 ~ p", "p1 p2"},
        {"  h1  +  p  ", "p1"},
        {"ul>li+li+li", "li3 li4 li5"},
        {"div ~ p", "p4"},
        {"html > body > div > section > p > em", "em1"},
        {"ul li li", ""},
        {"#sec > div ~ div", "ws"},
        {"div > section ~ a + input", "in1"},
        // Selector lists: document order, each element once.
        {"#p4, #h1", "h1 p4"},
        {"p, .lead", "p1 p2 p3 p4"},
        // Child-indexed pseudo-classes.
        {"li:first-child", "li1"},
        {"li:last-child", "li5"},
        {"span:only-child", "s1"},
        {"li:nth-child(2n+1)", "li1 li3 li5"},
        {"li:nth-child(odd)", "li1 li3 li5"},
        {"li:nth-child(EVEN)", "li2 li4"},
        {"li:nth-child(-n+2)", "li1 li2"},
        {"li:nth-child(3)", "li3"},
        {"li:nth-child(+3)", "li3"},
        {"li:nth-child(n)", "li1 li2 li3 li4 li5"},
        {"li:nth-child(0n+0)", ""},
        {"li:nth-child( 2n - 1 )", "li1 li3 li5"},
        {"li:nth-child(-2n+5)", "li1 li3 li5"},
        {"li:nth-child(n+4)", "li4 li5"},
        {"li:nth-last-child(2)", "li4"},
        {"li:nth-child(2n+1 of .odd)", "li1 li5"},
        {"li:nth-last-child(1 of .odd)", "li5"},
        {"li:nth-child(n+2 of :not(.odd))", "li4"},
        // Type-indexed pseudo-classes.
        {"#main > p:nth-of-type(2)", "p2"},
        {"p:first-of-type", "p1 p3 p4"},
        {"#main > span:last-of-type", "a.b"},
        {"p:only-of-type", "p3 p4"},
        {"#main > :nth-last-of-type(1)", "h1 p2 list sec a1 in1 a.b"},
        {"span:nth-of-type(2)", "a.b"},
        // Others.
        {":empty", "li5 empty in1"},
        {":root", "html"},
        {":scope", "html"},
        {":is(h1, #p4)", "h1 p4"},
        {":where(em, .price)", "s1 em1"},
        {"p:not(.lead, :has(span))", "p3 p4"},
        {"div:has(> h1)", "main"},
        {"section:has(em)", "sec"},
        {"p:has(+ p)", "p1"},
        {"h1:has(~ ul)", "h1"},
        {"div:has(section p em)", "main"},
        {":has(> li.odd.x)", "list"},
        {"ul:has(li + li.x)", "list"},
        {"div:has(> section > p)", "main"},
        {"li:has(~ [lang])", "li1 li2 li3"},
        {"li:has(~ [lang], > *)", "li1 li2 li3"},
        {"p:has(+ ul, em)", "p2 p3"},
        {"*:has(> title)", "head"},
        {"li:not(:has(*))", "li1 li2 li3 li4 li5"},
        {"div :is(p, li):not(:nth-child(odd))", "p1 li2 li4"},
        {":not(html):not(head, body, div, p, li, ul, section, span, a, input, em, h1)", "title"},
        {":is(:is(:is(em)))", "em1"},
        // Escapes, comments, case, white space.
        {".\\6f dd", "li1 li3 li5"},
        {".\\6F\\64 d", "li1 li3 li5"},
        {"li/* note */.odd", "li1 li3 li5"},
        {"LI:FIRST-CHILD", "li1"},
        {"ul\n>\tli:nth-child(1)", "li1"},
        {"em, #nothing", "em1"},
    };
    const HtmlTree tree = parse_html(QString::fromUtf8(FIXTURE));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.selector);
        try {
            EXPECT_EQ(select_ids(tree, QString::fromUtf8(c.selector)), QString::fromUtf8(c.expected));
        } catch (const Error& e) {
            ADD_FAILURE() << e.message().toStdString();
        }
    }
}

TEST(CssSelector, LimitsAndSingleElementMatches)
{
    const HtmlTree tree = parse_html(QString::fromUtf8(FIXTURE));
    EXPECT_EQ(select_ids(tree, QStringLiteral("li"), 2), QStringLiteral("li1 li2"));
    EXPECT_EQ(select_ids(tree, QStringLiteral("li"), 0), QString());
    const CssSelector selector = compile_selector(QStringLiteral("ul > .odd"));
    EXPECT_EQ(selector.text(), QStringLiteral("ul > .odd"));
    const int li3 = select(tree, compile_selector(QStringLiteral("#li3")), 1).at(0);
    EXPECT_TRUE(matches(tree, selector, li3));
    EXPECT_FALSE(matches(tree, selector, li3 - 1)); // the text before it
    EXPECT_FALSE(matches(tree, selector, 0));
    // Text nodes and the doctype are never selected.
    EXPECT_EQ(select(tree, compile_selector(QStringLiteral("*")), 10001).size(), std::size_t(25));

    // The text without html, head or body keeps the markup's own tops.
    const HtmlTree bare = parse_html(QStringLiteral("<p id=a>1</p><p id=b><b id=c>2</b></p>"));
    EXPECT_EQ(select_ids(bare, QStringLiteral(":root")), QStringLiteral("a b"));
    EXPECT_EQ(select_ids(bare, QStringLiteral("p:nth-of-type(2) > b")), QStringLiteral("c"));
}

TEST(CssSelector, CompileErrorsNameThePosition)
{
    struct Case
    {
        const char* selector;
        const char* message;
    };
    const Case cases[] = {
        {"", "第 1 个字符处缺少选择器"},
        {"   ", "第 4 个字符处缺少选择器"},
        {"div,", "第 5 个字符处缺少选择器"},
        {",div", "第 1 个字符处缺少选择器"},
        {"div >", "第 6 个字符处组合符后缺少选择器"},
        {"div > > p", "第 7 个字符处组合符后缺少选择器"},
        {"a[href", "第 2 个字符处缺少“]”"},
        {"a[=x]", "第 3 个字符处属性选择器缺少属性名"},
        {"a[x!=y]", "第 4 个字符处属性选择器的运算符无效"},
        {"a[x=]", "第 5 个字符处属性选择器缺少属性值"},
        {"a[x=y z]", "第 7 个字符处出现意外的字符“z”"},
        {"p:hover", "第 2 个字符处不支持伪类“:hover”"},
        {"p::before", "第 2 个字符处不支持伪元素"},
        {"p:", "第 3 个字符处“:”后缺少伪类名称"},
        {"li:nth-child(2x)", "第 15 个字符处伪类“:nth-child”的参数无效"},
        {"li:nth-child()", "第 14 个字符处伪类“:nth-child”的参数无效"},
        {"li:nth-child(2n+)", "第 17 个字符处伪类“:nth-child”的参数无效"},
        {"li:nth-of-type(1 of p)", "第 18 个字符处出现意外的字符“o”"},
        {"p:nth-child", "第 2 个字符处伪类“:nth-child”缺少括号中的参数"},
        {":not(p", "第 7 个字符处缺少“)”"},
        {"p:not()", "第 7 个字符处缺少选择器"},
        {"p:has()", "第 7 个字符处缺少选择器"},
        {"p:has(>)", "第 8 个字符处组合符后缺少选择器"},
        {"div)", "第 4 个字符处出现意外的字符“)”"},
        {"div!", "第 4 个字符处出现意外的字符“!”"},
        {"[a='b]", "第 4 个字符处字符串没有结束"},
        {"#", "第 2 个字符处“#”后缺少 id"},
        {"p.", "第 3 个字符处“.”后缺少类名"},
        {"ns|p", "第 3 个字符处不支持命名空间"},
        {"a /* x", "第 3 个字符处注释没有结束"},
        {"😀 >", "第 4 个字符处组合符后缺少选择器"}, // positions count code points
        {"p:is(a, 1)", "第 9 个字符处出现意外的字符“1”"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.selector);
        try {
            compile_selector(QString::fromUtf8(c.selector));
            ADD_FAILURE() << "compiled";
        } catch (const Error& e) {
            EXPECT_EQ(e.message(), QStringLiteral("CSS 选择器无效：") + QString::fromUtf8(c.message));
        }
    }

    QString nested;
    for (int i = 0; i < 40; ++i)
        nested += QStringLiteral(":is(");
    nested += QLatin1Char('p');
    for (int i = 0; i < 40; ++i)
        nested += QLatin1Char(')');
    EXPECT_THROW(compile_selector(nested), Error);
}

// Form states as a browser shows the markup before any script runs (out-of-stock buttons,
// ticked options, the option a drop-down starts with).
TEST(CssSelector, FormStatesAsBrowsersDefineThem)
{
    const char* const form = R"(<form>
<button id=buy disabled>无货</button><button id=cart>加入购物车</button>
<input id=t1 type=text><input id=t2 type=text disabled="false">
<input id=c1 type=checkbox checked><input id=c2 type=CheckBox CHECKED><input id=c3 type=checkbox>
<input id=r1 type=radio checked><input id=x1 type=text checked>
<fieldset id=f1 disabled>
  <legend id=l1><input id=in-legend></legend>
  <legend id=l2><input id=in-second-legend></legend>
  <textarea id=ta></textarea>
  <fieldset id=f2><select id=s0><option id=o0>x</option></select></fieldset>
</fieldset>
<select id=s1><option id=o1 disabled>请选择</option><option id=o2>红</option><option id=o3>蓝</option></select>
<select id=s2><optgroup id=g1 disabled><option id=o4>a</option></optgroup><option id=o5 selected>b</option><option id=o6 selected>c</option></select>
<select id=s3 size=3><option id=o7>a</option></select>
<select id=s4 multiple><option id=o8 selected>a</option><option id=o9 selected>b</option></select>
<option id=o10 selected>loose</option>
<a id=link disabled>link</a>
</form>)";
    struct Case
    {
        const char* selector;
        const char* expected;
    } cases[] = {
        // Any disabled attribute disables, whatever its value; a disabled fieldset disables the
        // controls it holds except inside its first legend, not their options; an optgroup does.
        {":disabled", "buy t2 f1 in-second-legend ta f2 s0 o1 g1 o4"},
        {"button:enabled", "cart"},
        {":enabled", "cart t1 c1 c2 c3 r1 x1 in-legend o0 s1 o2 o3 s2 o5 o6 s3 o7 s4 o8 o9 o10"},
        // Ticked boxes and radios; a drop-down starts with its last selected option, else its
        // first one that is not disabled; a list box or a multiple select only with selected ones.
        {":checked", "c1 c2 r1 o0 o2 o6 o8 o9 o10"},
        {"select:not(:has(option:checked))", "s3"},
        {"#buy:disabled, #cart:disabled", "buy"},
    };
    const HtmlTree tree = parse_html(QString::fromUtf8(form));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.selector);
        const CssSelector selector = compile_selector(QString::fromUtf8(c.selector));
        EXPECT_EQ(ids(tree, select(tree, selector, 10001)).toStdString(), c.expected);
        // Judging one element at a time agrees with selecting over the tree.
        std::vector<int> one_by_one;
        for (int i = 1; i < tree.size(); ++i) {
            if (matches(tree, selector, i))
                one_by_one.push_back(i);
        }
        EXPECT_EQ(ids(tree, one_by_one).toStdString(), c.expected);
    }
}

// jQuery's :contains() is refused with the modes that find text instead.
TEST(CssSelector, ContainsPointsToTheTextModes)
{
    for (const char* text : {"span:contains(有货)", "span:contains"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(error_of([&] { compile_selector(QString::fromUtf8(text)); }),
                  QStringLiteral("CSS 选择器无效：第 5 个字符处不支持伪类“:contains”：按文字查找请改用取值方式"
                                 "“关键词所在行”或“两段文字之间”"));
    }
}

// A browser adds tbody to every table it shows, so copied selectors carry steps the markup lacks.
TEST(CssSelector, TbodyStepsOfCopiedSelectors)
{
    struct Case
    {
        const char* selector;
        bool any;
        const char* without;
    } cases[] = {
        {"#main > table > tbody > tr:nth-child(2) > td:nth-child(3)", true,
         "#main > table > tr:nth-child(2) > td:nth-child(3)"},
        {"table tbody tr", true, "table tr"},
        {"tbody > tr > td", true, "tr > td"},
        {"table > TBODY", true, "table"},
        {"table>tbody>tr>td, tbody td", true, "table>tr>td, td"},
        {"table > tbody.rows > tr", true, ""}, // more than a bare step: left to the user
        {"tbody", true, ""},
        {"tbody tbody", true, ""},
        {"tbody > tbody, table > tbody > tr", true, ""}, // one of the list would be left empty
        {"table > tbody > tr[title=\",,\"]", true, "table > tr[title=\",,\"]"},
        {"table /* rows */ > tbody > tr", true, "table > tr"},
        {":is(tbody) tr", false, ""},
        {".tbody > tr, [class=\"tbody x\"] td", false, ""},
        {"table tr", false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.selector);
        const TbodySteps steps = tbody_steps(QString::fromUtf8(c.selector));
        EXPECT_EQ(steps.any, c.any);
        EXPECT_EQ(steps.without, QString::fromUtf8(c.without));
    }
    EXPECT_THROW(tbody_steps(QStringLiteral("table > tbody >")), Error);
}

TEST(CssSelector, FieldRuleValidationCompilesTheSelector)
{
    FieldRule rule;
    rule.mode = QStringLiteral("css");
    rule.expression = QStringLiteral("ul > li:nth-child(2) a[href$='.pdf']");
    EXPECT_NO_THROW(rule.validate());
    rule.expression = QStringLiteral("ul > li:hover");
    try {
        rule.validate();
        ADD_FAILURE() << "validated";
    } catch (const Error& e) {
        EXPECT_EQ(e.message(), QStringLiteral("CSS 选择器无效：第 8 个字符处不支持伪类“:hover”"));
    }
}

TEST(CssSelector, EscapesIdentifiers)
{
    struct Case
    {
        QString in;
        QString out;
    };
    const Case cases[] = {
        {QStringLiteral("123"), QStringLiteral("\\31 23")},
        {QStringLiteral("-"), QStringLiteral("\\-")},
        {QStringLiteral("-1a"), QStringLiteral("-\\31 a")},
        {QStringLiteral("--x"), QStringLiteral("--x")},
        {QStringLiteral("_a-1"), QStringLiteral("_a-1")},
        {QStringLiteral("a.b"), QStringLiteral("a\\.b")},
        {QStringLiteral("a b"), QStringLiteral("a\\ b")},
        {QStringLiteral("#x:y"), QStringLiteral("\\#x\\:y")},
        {QString::fromUtf8("\x01x\x7f"), QStringLiteral("\\1 x\\7f ")},
        {QString(QChar(0)) + QLatin1Char('a'), QString(QChar(0xFFFD)) + QLatin1Char('a')},
        {QStringLiteral("中文😀"), QStringLiteral("中文😀")},
        {QString(), QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in.toStdString());
        EXPECT_EQ(css_escape_identifier(c.in), c.out);
    }

    // Whatever an id holds, "#" and its escaped form select exactly that element.
    const QString odd_ids[] = {QStringLiteral("123"), QStringLiteral("-"),     QStringLiteral("-5"),
                               QStringLiteral("a b"), QStringLiteral("x:y"),   QStringLiteral("[a]"),
                               QStringLiteral("中"),  QStringLiteral("\"q\""), QStringLiteral("a\\b"),
                               QStringLiteral("\t"),  QStringLiteral("😀1")};
    QString html;
    for (const QString& id : odd_ids) {
        QString quoted = id;
        quoted.replace(QLatin1Char('"'), QStringLiteral("&quot;"));
        html += QStringLiteral("<i id=\"") + quoted + QStringLiteral("\"></i>");
    }
    const HtmlTree tree = parse_html(html);
    for (const QString& id : odd_ids) {
        SCOPED_TRACE(id.toStdString());
        const auto found = select(tree, compile_selector(QLatin1Char('#') + css_escape_identifier(id)), 10);
        ASSERT_EQ(found.size(), std::size_t(1));
        EXPECT_EQ(tree.attribute(found[0], u"id"), id);
    }
}

// Selecting over a whole tree remembers walks; judging one element at a time must agree with it.
// Random nesting of a few tags, some with class a or b, deep and wide enough that walks get long
// enough to be remembered.
QString random_markup(std::mt19937& random)
{
    static const char* const TAGS[] = {"div", "p", "span", "li", "ul"};
    QString html;
    for (int k = 0; k < 600; ++k) {
        const int r = int(random() % 10);
        const QString tag = QString::fromUtf8(TAGS[random() % std::size(TAGS)]);
        if (r < 6) {
            html += QLatin1Char('<') + tag;
            if (random() % 3 == 0)
                html += random() % 2 ? QStringLiteral(" class=a") : QStringLiteral(" class=b");
            html += QLatin1Char('>');
        } else if (r < 9) {
            html += QStringLiteral("</") + tag + QLatin1Char('>');
        } else {
            html += QStringLiteral("t");
        }
    }
    return html;
}

TEST(CssSelector, SelectionAgreesWithSingleMatches)
{
    static const char* const SELECTORS[] = {
        "div p",
        "div > p span",
        "ul li ~ li",
        "p + span",
        "div ~ p > span",
        "li:nth-child(2n+1 of .a)",
        "span:nth-last-child(-n+2 of div > .b)",
        "div:has(p span)",
        "div:has(> .a ~ .b)",
        ":not(div) :is(.a, .b) li",
        "p:nth-of-type(3)",
        "span:nth-last-of-type(2)",
        "div .a ~ .b .a",
        ".a:has(+ .b) ~ p",
        "ul:empty",
        "li:only-child",
        ".b:has(~ div p)",
    };
    std::mt19937 random(11);
    for (int round = 0; round < 40; ++round) {
        const QString html = random_markup(random);
        const HtmlTree tree = parse_html(html);
        for (const char* text : SELECTORS) {
            SCOPED_TRACE(text);
            const CssSelector selector = compile_selector(QString::fromUtf8(text));
            std::vector<int> one_by_one;
            for (int i = 1; i < tree.size(); ++i) {
                if (matches(tree, selector, i))
                    one_by_one.push_back(i);
            }
            ASSERT_EQ(select(tree, selector, 1000000), one_by_one) << html.toStdString();
        }
    }
}

// Selector lists: each selector of a list is matched on its own and the results merge in
// document order, however many selectors and compounds the list has.
TEST(CssSelector, SelectionOfListsAgreesWithSingleMatches)
{
    QString long_list = QStringLiteral("ul li ~ li");
    for (int k = 0; k < 22; ++k)
        long_list += QStringLiteral(", div > p span");
    const QString selectors[] = {
        QStringLiteral("div p, li"),
        QStringLiteral("p + span, ul li ~ li, div > p"),
        QStringLiteral("span, span .a, div span"),
        QStringLiteral(".a > .b, .b > .a, .a + .a"),
        QStringLiteral("div .a ~ .b .a, li:has(> .a), p:not(.b) > span ~ *"),
        QStringLiteral(":root, :root > *, * > :root"),
        long_list, // more compounds than one walk follows at once
    };
    std::mt19937 random(23);
    for (int round = 0; round < 20; ++round) {
        const QString html = random_markup(random);
        const HtmlTree tree = parse_html(html);
        for (const QString& text : selectors) {
            SCOPED_TRACE(text.toStdString());
            const CssSelector selector = compile_selector(text);
            std::vector<int> one_by_one;
            for (int i = 1; i < tree.size(); ++i) {
                if (matches(tree, selector, i))
                    one_by_one.push_back(i);
            }
            ASSERT_EQ(select(tree, selector, 1000000), one_by_one) << html.toStdString();
            // A limit keeps the first ones.
            const std::size_t limit = one_by_one.size() / 2;
            ASSERT_EQ(select(tree, selector, int(limit)),
                      std::vector<int>(one_by_one.begin(), one_by_one.begin() + std::ptrdiff_t(limit)));
        }
    }
}

TEST(CssSelector, DeepAndWideDocuments)
{
    const int count = 100000;
    QString deep;
    for (int i = 0; i < count; ++i)
        deep += QStringLiteral("<div>");
    deep += QStringLiteral("<p>x");
    const HtmlTree tree = parse_html(deep);
    const auto count_of = [](const HtmlTree& t, const char* selector) {
        return int(select(t, compile_selector(QString::fromUtf8(selector)), 1000000).size());
    };
    EXPECT_EQ(count_of(tree, "div p"), 1);
    EXPECT_EQ(count_of(tree, "section div"), 0);
    EXPECT_EQ(count_of(tree, "div > div"), count - 1);
    EXPECT_EQ(count_of(tree, "div:has(p)"), count);
    EXPECT_EQ(count_of(tree, "div:has(> p)"), 1);
    EXPECT_EQ(count_of(tree, "div:has(div p)"), count - 1);
    EXPECT_EQ(count_of(tree, ":root div div p"), 1);
    EXPECT_EQ(count_of(tree, "div:not(:has(span)) p"), 1);
    EXPECT_EQ(count_of(tree, "div:only-child:nth-of-type(1):empty"), 0);

    QString wide = QStringLiteral("<ul>");
    for (int i = 0; i < count; ++i)
        wide += i % 2 ? QStringLiteral("<li class=x>") : QStringLiteral("<li>");
    const HtmlTree list = parse_html(wide);
    EXPECT_EQ(count_of(list, "li"), count);
    EXPECT_EQ(count_of(list, "li:only-child"), count) << "unclosed li elements nest";
    QString flat = QStringLiteral("<ul>");
    for (int i = 0; i < count; ++i)
        flat += i % 2 ? QStringLiteral("<li class=x></li>") : QStringLiteral("<li></li>");
    const HtmlTree siblings = parse_html(flat);
    EXPECT_EQ(count_of(siblings, "li ~ li"), count - 1);
    EXPECT_EQ(count_of(siblings, "li.x ~ li:not(.x)"), count / 2 - 1);
    EXPECT_EQ(count_of(siblings, "li:nth-last-child(1)"), 1);
    EXPECT_EQ(count_of(siblings, "li:nth-child(2 of .x)"), 1);
    EXPECT_EQ(count_of(siblings, "li:nth-last-child(-n+3 of .x)"), 3);
    EXPECT_EQ(count_of(siblings, "li:nth-last-of-type(2)"), 1);
    EXPECT_EQ(count_of(siblings, "li:has(~ .x)"), count - 1);
    EXPECT_EQ(count_of(siblings, "li:has(~ li + .x)"), count - 2);
    EXPECT_EQ(count_of(siblings, "li:has(+ li + .x)"), count / 2 - 1);
    EXPECT_EQ(count_of(siblings, "li:has(~ li.y + .x)"), 0);
}

} // namespace
} // namespace lumivale
