#include <gtest/gtest.h>

#include <random>

#include "extract/html_tree.h"

namespace lumivale {
namespace {

// Markup-like picture of the tree: text in quotes, so separate text nodes stay visible.
QString shape(const HtmlTree& tree)
{
    QString out;
    std::vector<int> open;
    for (int i = 1; i < tree.size(); ++i) {
        while (!open.empty() && i >= tree.subtree_end(open.back())) {
            out += QStringLiteral("</") + tree.tag_name(open.back()) + QLatin1Char('>');
            open.pop_back();
        }
        const QString data = tree.data(i).toString();
        switch (tree.kind(i)) {
        case HtmlNodeKind::Element:
            out += QLatin1Char('<') + tree.tag_name(i);
            for (int a = 0; a < tree.attribute_count(i); ++a) {
                out += QLatin1Char(' ') + tree.attribute_name(i, a).toString() + QStringLiteral("=\"") +
                       tree.attribute_value(i, a).toString() + QLatin1Char('"');
            }
            out += QLatin1Char('>');
            // Childless elements print no end tag, so void and empty elements read the same.
            if (tree.first_child(i) >= 0)
                open.push_back(i);
            break;
        case HtmlNodeKind::Text:
            out += QLatin1Char('"') + data + QLatin1Char('"');
            break;
        case HtmlNodeKind::Comment:
            out += QStringLiteral("<!--") + data + QStringLiteral("-->");
            break;
        case HtmlNodeKind::Doctype:
            out += QStringLiteral("<!doctype ") + data + QLatin1Char('>');
            break;
        case HtmlNodeKind::ProcessingInstruction:
            out += QStringLiteral("<?") + data + QLatin1Char('>');
            break;
        case HtmlNodeKind::CData:
            out += QStringLiteral("<![CDATA[") + data + QStringLiteral("]]>");
            break;
        case HtmlNodeKind::Document:
            break;
        }
    }
    while (!open.empty()) {
        out += QStringLiteral("</") + tree.tag_name(open.back()) + QLatin1Char('>');
        open.pop_back();
    }
    return out;
}

struct Case
{
    const char* name;
    const char* html;
    const char* expected;
};

void check_shapes(const Case* cases, std::size_t count)
{
    for (std::size_t k = 0; k < count; ++k) {
        const Case& c = cases[k];
        SCOPED_TRACE(c.name);
        EXPECT_EQ(shape(parse_html(QString::fromUtf8(c.html))).toStdString(), std::string(c.expected));
    }
}

TEST(HtmlTree, ShapeFollowsTheMarkupAsWritten)
{
    const Case cases[] = {
        // Nothing is implied.
        {"no html/head/body added", "<title>t</title><p>x", "<title>\"t\"</title><p>\"x\"</p>"},
        {"no tbody added", "<table><tr><td>1</td></tr></table>", "<table><tr><td>\"1\"</td></tr></table>"},
        {"empty document", "", ""},
        // Unclosed elements nest; end tags close what was opened inside.
        {"unclosed p nests", "<p>a<p>b", "<p>\"a\"<p>\"b\"</p></p>"},
        {"unclosed li nests, closed by ul", "<ul><li>a<li>b</ul>c", "<ul><li>\"a\"<li>\"b\"</li></li></ul>\"c\""},
        {"end tag closes everything inside", "<div><b><i>x</div>y", "<div><b><i>\"x\"</i></b></div>\"y\""},
        {"end tag closes the most recent of its name", "<div><div>a</div>b</div>c",
         "<div><div>\"a\"</div>\"b\"</div>\"c\""},
        {"stray end tag ignored, text stays one piece", "<div>a</span>b</div>", "<div>\"ab\"</div>"},
        {"stray end tag at top", "</p>x</div>", "\"x\""},
        {"misnested inline", "<b>1<i>2</b>3</i>", "<b>\"1\"<i>\"2\"</i></b>\"3\""},
        // Void elements never have children.
        {"void elements", "<br>x<img src=a.png>y<input>z</input>", "<br>\"x\"<img src=\"a.png\">\"y\"<input>\"z\""},
        {"void with slash", "<p>a<br/>b<hr />c</p>", "<p>\"a\"<br>\"b\"<hr>\"c\"</p>"},
        {"legacy void elements", "<keygen>a<frame>b<wbr>c", "<keygen>\"a\"<frame>\"b\"<wbr>\"c\""},
        // A self-closing slash on an ordinary element is ignored, as browsers do; in svg it closes.
        {"self-closing div stays open", "<div/>x<span/>y", "<div>\"x\"<span>\"y\"</span></div>"},
        {"self-closing inside svg closes", "<svg><path d=\"1\"/><g/>t</svg>u",
         "<svg><path d=\"1\"><g>\"t\"</svg>\"u\""},
        {"self-closing svg", "<svg/><p>x", "<svg><p>\"x\"</p>"},
        // Upper-case markup.
        {"upper-case names", "<DIV CLASS=\"A\" Id=x>T</Div>", "<div class=\"A\" id=\"x\">\"T\"</div>"},
        // Raw text.
        {"script is raw text", "<script>if (a<b && c>d) w(\"</p>\")</script><p>x",
         "<script>\"if (a<b && c>d) w(\"</p>\")\"</script><p>\"x\"</p>"},
        {"script end tag any case", "<script>x</SCRIPT >y", "<script>\"x\"</script>\"y\""},
        {"script end needs a boundary", "<script>a</scripts>b</script>", "<script>\"a</scripts>b\"</script>"},
        {"unclosed script takes the rest", "<script>a<b>&amp;", "<script>\"a<b>&amp;\"</script>"},
        {"style raw text, no references", "<style>a>b{content:\"&amp;\"}</style>",
         "<style>\"a>b{content:\"&amp;\"}\"</style>"},
        {"title decodes references but keeps tags as text", "<title>a &amp; <b>b</b></title>",
         "<title>\"a & <b>b</b>\"</title>"},
        {"textarea like title", "<textarea><p>&lt;x&gt;</textarea>", "<textarea>\"<p><x>\"</textarea>"},
        {"noscript is ordinary markup", "<noscript><p>x</p></noscript>", "<noscript><p>\"x\"</p></noscript>"},
        // Other node kinds.
        {"comment", "a<!-- c -->b", "\"a\"<!-- c -->\"b\""},
        {"empty comments", "<!---->1<!-->2<!--->3", "<!---->\"1\"<!---->\"2\"<!---->\"3\""},
        {"comment closed by --!>", "<!--x--!>y", "<!--x-->\"y\""},
        {"unterminated comment", "a<!--b<p>", "\"a\"<!--b<p>-->"},
        {"doctype", "<!DOCTYPE html><p>", "<!doctype html><p>"},
        {"processing instruction", "<?xml version=\"1.0\"?><a>", "<?xml version=\"1.0\"?><a>"},
        {"cdata", "<p><![CDATA[<x>&amp;]]></p>", "<p><![CDATA[<x>&amp;]]></p>"},
        {"bogus declaration", "<!x y>z", "<!--x y-->\"z\""},
        {"end tag of a non-name", "</3 x>z", "<!--3 x-->\"z\""},
        // Text that only looks like markup.
        {"literal less-than", "a < b <3 </>c", "\"a < b <3 c\""},
        {"less-than at the end", "a<", "\"a<\""},
        {"end tag opener at the end", "a</", "\"a</\""},
        // Attributes.
        {"attribute forms", "<a x y=1 z = '2' w=\"a>b\" v=>t", "<a x=\"\" y=\"1\" z=\"2\" w=\"a>b\" v=\"\">\"t\"</a>"},
        {"repeated attribute keeps the first", "<a id=1 ID=2>", "<a id=\"1\">"},
        {"slashes between attributes", "<a/b=1/ c>", "<a b=\"1/\" c=\"\">"},
        {"tag cut off by the end is dropped", "<p>a<b class=\"x", "<p>\"a\"</p>"},
        {"end tag with attributes", "<b>x</b class=\">\">y", "<b>\"x\"</b>\"y\""},
    };
    check_shapes(cases, std::size(cases));
}

// Names are one whatever their length and however each occurrence spells them.
TEST(HtmlTree, NamesMatchInAnyCaseAndLength)
{
    const Case cases[] = {
        {"long names closed in another case", "<BlockQuoteX a>1</blockquotex>2<blockquotex>3</BLOCKQUOTEX>",
         "<blockquotex a=\"\">\"1\"</blockquotex>\"2\"<blockquotex>\"3\"</blockquotex>"},
        {"names of eight and nine units", "<abcdefgh><abcdefghi>x</ABCDEFGH>y</abcdefghi>",
         "<abcdefgh><abcdefghi>\"x\"</abcdefghi></abcdefgh>\"y\""},
        {"one name, many spellings", "<Div><dIV><DIV>x</div></Div></dIv>y",
         "<div><div><div>\"x\"</div></div></div>\"y\""},
        {"repeated long attribute in another case", "<a data-Value-Long=1 DATA-VALUE-LONG=2 data-value-long=3>",
         "<a data-value-long=\"1\">"},
        {"same length, same beginning", "<abcde1><abcde2>x</abcde1>y", "<abcde1><abcde2>\"x\"</abcde2></abcde1>\"y\""},
        {"names that share a beginning", "<ab><abc><abcd>x</abc>y</ab>z",
         "<ab><abc><abcd>\"x\"</abcd></abc>\"y\"</ab>\"z\""},
        {"only ASCII letters fold", "<XÉ><xé>y</xÉ>z", "<xÉ><xé>\"y\"</xé></xÉ>\"z\""},
        {"end tag at the very end", "<span>x</SPAN", "<span>\"x\"</span>"},
    };
    check_shapes(cases, std::size(cases));
}

TEST(HtmlTree, DecodesCharacterReferences)
{
    const Case cases[] = {
        {"common named", "&amp;&lt;&gt;&quot;&apos;&nbsp;", "\"&<>\"'\u00a0\""},
        {"numeric", "&#65;&#x42;&#X43;&#0068;", "\"ABCD\""},
        {"numeric without semicolon", "&#65x&#x41g", "\"AxAg\""},
        {"legacy without semicolon", "&copy 2024 &amp &lt", "\"\u00a9 2024 & <\""},
        {"legacy prefix of a longer name", "&notit; &notin;", "\"\u00acit; \u2209\""},
        {"upper-case legacy", "&AMP;&COPY", "\"&\u00a9\""},
        {"not a reference", "&foo; & &; &#; &#x;", "\"&foo; & &; &#; &#x;\""},
        {"names are case-sensitive", "&Amp;", "\"&Amp;\""},
        {"two code points", "&NotEqualTilde;", "\"\u2242\u0338\""},
        {"astral", "&#x1F600;&Afr;", "\"\U0001F600\U0001D504\""},
        {"zero, too large, surrogate", "&#0;&#x110000;&#99999999999;&#xD800;", "\"\ufffd\ufffd\ufffd\ufffd\""},
        {"windows-1252 numbers", "&#128;&#x99;&#x9D;", "\"\u20ac\u2122\u009d\""},
        {"long name", "&CounterClockwiseContourIntegral;", "\"\u2233\""},
        {"name past the longest", "&aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa;",
         "\"&aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa;\""},
        // In attribute values a legacy reference before "=" or a letter stays as written.
        {"attribute values", "<a href=\"?a=1&copy=2&amp;b=3&copyx&copy;&copy.\" t=&lt;>",
         "<a href=\"?a=1&copy=2&b=3&copyx\u00a9\u00a9.\" t=\"<\">"},
        {"attribute keeps full references before letters", "<a t='&amp;x &notin;x'>", "<a t=\"&x \u2209x\">"},
    };
    check_shapes(cases, std::size(cases));
}

TEST(HtmlTree, NavigatesAndReadsAttributes)
{
    const HtmlTree tree = parse_html(QStringLiteral(
        "<ul id=list><li class=\" a  b\tc \" rel=x>1</li> <!--c--> <li data-x=\" keep  this \" disabled>2</li></ul>"));
    const int ul = tree.first_element_named(u"ul");
    ASSERT_GT(ul, 0);
    EXPECT_EQ(tree.parent(ul), 0);
    EXPECT_EQ(tree.parent_element(ul), -1);
    EXPECT_EQ(tree.node(ul).element_count, 2);
    const int first = tree.first_element_child(ul);
    const int second = tree.last_element_child(ul);
    EXPECT_EQ(tree.next_element_sibling(first), second);
    EXPECT_EQ(tree.prev_element_sibling(second), first);
    EXPECT_EQ(tree.next_element_sibling(second), -1);
    EXPECT_EQ(tree.node(second).element_position, 2);
    EXPECT_EQ(tree.parent_element(first), ul);
    EXPECT_TRUE(tree.has_tag(first, u"li"));
    EXPECT_EQ(tree.first_element_named(u"table"), -1);

    EXPECT_EQ(tree.attribute(first, u"class"), QStringLiteral("a b c"));
    EXPECT_EQ(tree.attribute_tokens(first, u"class"),
              (QStringList{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")}));
    EXPECT_EQ(tree.attribute_view(first, u"class")->toString(), QStringLiteral(" a  b\tc "));
    EXPECT_EQ(tree.attribute(second, u"data-x"), QStringLiteral(" keep  this "));
    EXPECT_EQ(tree.attribute(second, u"disabled"), QString());
    EXPECT_FALSE(tree.attribute(second, u"class").has_value());
    EXPECT_FALSE(tree.attribute(ul, u"ID").has_value()) << "names compare exactly, in lower case";
    EXPECT_TRUE(tree.has_attribute(ul, u"id"));
    EXPECT_TRUE(HtmlTree::is_token_list_attribute(u"accept-charset"));
    EXPECT_FALSE(HtmlTree::is_token_list_attribute(u"id"));
}

TEST(HtmlTree, ElementText)
{
    struct TextCase
    {
        const char* name;
        const char* html;
        const char* tag; // the first element of this name
        const char* expected;
    };
    const TextCase cases[] = {
        {"pieces trimmed and joined by one blank", "<div>\n  a  <b> b\tc </b>\n<i></i>  d </div>", "div", "a b\tc d"},
        {"unicode white space trimmed, zero-width space kept", "<div>\u3000x\u00a0<b>\u200by</b></div>", "div",
         "x \u200by"},
        {"excluded contents", "<div>a<script>s</script><style>t</style><!--c--><template>u<p>v</p></template>b</div>",
         "div", "a b"},
        {"ruby annotations excluded", "<p><ruby>漢<rp>(</rp><rt>kan</rt><rp>)</rp></ruby>字</p>", "p", "漢 字"},
        {"cdata counts, instructions and doctype do not", "<p>a<![CDATA[ b ]]><?c?><!doctype d>e</p>", "p", "a b e"},
        {"no text", "<p> <!-- x --> </p>", "p", ""},
        {"script element's own text", "<script> var x = 1; </script>", "script", "var x = 1;"},
        {"references decoded", "<span>&lt;b&gt; &amp;</span>", "span", "<b> &"},
        {"void element", "<p><br>x</p>", "br", ""},
    };
    for (const TextCase& c : cases) {
        SCOPED_TRACE(c.name);
        const HtmlTree tree = parse_html(QString::fromUtf8(c.html));
        const int element = tree.first_element_named(QString::fromUtf8(c.tag));
        ASSERT_GT(element, 0);
        EXPECT_EQ(tree.element_text(element), QString::fromUtf8(c.expected));
    }
}

TEST(HtmlTree, ElementsHaveNoCharacterData)
{
    const HtmlTree tree = parse_html(QStringLiteral("<p>a&amp;b<a href=x title='&lt;' id=y>t</a><br class=c></p>"));
    int elements = 0;
    for (int i = 0; i < tree.size(); ++i) {
        if (!tree.is_element(i))
            continue;
        ++elements;
        EXPECT_TRUE(tree.data(i).isEmpty()) << tree.tag_name(i).toStdString();
    }
    EXPECT_EQ(elements, 3);
    EXPECT_EQ(tree.attribute_count(tree.first_element_named(u"a")), 3);
    EXPECT_EQ(tree.attribute_count(tree.first_element_named(u"p") + 1), 0) << "a text node has no attributes";
}

// Links agree with each other and with document order, whatever the markup.
void expect_consistent(const HtmlTree& tree)
{
    std::vector<int> last_seen_child(std::size_t(tree.size()), -1);
    std::vector<int> elements(std::size_t(tree.size()), 0);
    for (int i = 1; i < tree.size(); ++i) {
        const int p = tree.parent(i);
        ASSERT_TRUE(p >= 0 && p < i) << i;
        ASSERT_LE(tree.subtree_end(i), tree.subtree_end(p));
        ASSERT_GT(tree.subtree_end(i), i);
        ASSERT_EQ(tree.prev_sibling(i), last_seen_child[std::size_t(p)]);
        if (last_seen_child[std::size_t(p)] < 0)
            ASSERT_EQ(tree.first_child(p), i);
        else
            ASSERT_EQ(tree.next_sibling(last_seen_child[std::size_t(p)]), i);
        last_seen_child[std::size_t(p)] = i;
        if (tree.is_element(i)) {
            ASSERT_EQ(tree.node(i).element_position, ++elements[std::size_t(p)]);
            ASSERT_FALSE(tree.tag_name(i).isEmpty());
            for (const QChar c : tree.tag_name(i))
                ASSERT_FALSE(c >= QLatin1Char('A') && c <= QLatin1Char('Z'));
        } else {
            ASSERT_EQ(tree.first_child(i), -1);
        }
    }
    for (int i = 0; i < tree.size(); ++i) {
        ASSERT_EQ(tree.last_child(i), last_seen_child[std::size_t(i)]);
        ASSERT_EQ(tree.node(i).element_count, elements[std::size_t(i)]);
        // The subtree is exactly the following nodes whose ancestors include i.
        const int end = tree.subtree_end(i);
        if (end < tree.size()) {
            int a = tree.parent(end);
            while (a > i)
                a = tree.parent(a);
            ASSERT_NE(a, i);
        }
    }
    ASSERT_EQ(tree.subtree_end(0), tree.size());
}

TEST(HtmlTree, RandomMarkupKeepsTheTreeConsistent)
{
    static const char* const PIECES[] = {
        "<",    ">",      "/",      "</",     "<!--",     "-->",      "<!",    "<?",    "<![CDATA[", "]]>", "&",
        "&amp", "&#x",    ";",      "&lt;",   "=",        "\"",       "'",     " ",     "\n",        "p",   "div",
        "br",   "script", "title",  "svg",    "a",        "x1",       "class", "é",     "中",        "😀",   "<p>",
        "</p>", "<br/>",  "<div/>", "</div>", "<script>", "</script", "<li>",  "<svg>", "<title>"};
    std::mt19937 random(7);
    for (int round = 0; round < 3000; ++round) {
        QString html;
        const int pieces = int(random() % 60);
        for (int k = 0; k < pieces; ++k)
            html += QString::fromUtf8(PIECES[random() % std::size(PIECES)]);
        SCOPED_TRACE(html.toStdString());
        const HtmlTree tree = parse_html(html);
        expect_consistent(tree);
        if (testing::Test::HasFatalFailure())
            return;
        for (int i = 1; i < tree.size(); ++i) {
            if (tree.is_element(i))
                tree.element_text(i);
        }
    }
}

TEST(HtmlTree, DeepNestingWorks)
{
    const int depth = 100000;
    QString html;
    for (int i = 0; i < depth; ++i)
        html += QStringLiteral("<div>");
    html += QStringLiteral("x");
    const HtmlTree tree = parse_html(html);
    ASSERT_EQ(tree.size(), depth + 2);
    EXPECT_EQ(tree.subtree_end(1), depth + 2);
    EXPECT_EQ(tree.parent(depth + 1), depth);
    EXPECT_EQ(tree.element_text(1), QStringLiteral("x"));

    // One end tag closes the innermost; all of them close the top one.
    const HtmlTree one = parse_html(html + QStringLiteral("</div><p>y"));
    EXPECT_EQ(one.parent(one.first_element_named(u"p")), depth - 1);
    QString closing;
    for (int i = 0; i < depth; ++i)
        closing += QStringLiteral("</div>");
    const HtmlTree all = parse_html(html + closing + QStringLiteral("<p>y"));
    const int p = all.first_element_named(u"p");
    EXPECT_EQ(all.parent(p), 0);
    EXPECT_EQ(all.prev_element_sibling(p), 1);
}

} // namespace
} // namespace lumivale
