#include <gtest/gtest.h>

#include "support/error_of.h"
#include "app/error.h"
#include "app/json.h"
#include "extract/document.h"
#include "extract/html_tree.h"

namespace lumivale {
namespace {

QString text(const char* utf8)
{
    return QString::fromUtf8(utf8);
}

Document document(const char* body, const char* content_type = "")
{
    return Document(QByteArray(body), QString::fromUtf8(content_type));
}

using test::error_of;

TEST(DocumentConstruction, KeepsBytesTypeAndDecodedText)
{
    const Document doc(QByteArray("\xBC\xDB"), QStringLiteral("text/html; charset=gbk"));
    EXPECT_EQ(doc.content(), QByteArray("\xBC\xDB"));
    EXPECT_EQ(doc.content_type(), QStringLiteral("text/html; charset=gbk"));
    EXPECT_EQ(doc.text(), text("价"));
}

TEST(DocumentConstruction, ExplicitEncodingFailureFailsTheDocument)
{
    // Automatic decoding would fall back; a chosen encoding must not.
    EXPECT_EQ(error_of([] { Document(QByteArray("\xBC\xDB"), QString(), QStringLiteral("utf-8")); }),
              text("无法按 utf-8 解码：第 1 个字节（0xBC）无效"));
    EXPECT_EQ(Document(QByteArray("\xBC\xDB"), QString(), QStringLiteral("gb18030")).text(), text("价"));
}

TEST(PlainText, ChoosesBetweenRawTextAndTheHtmlWalk)
{
    struct Case
    {
        const char* name;
        const char* body;
        const char* content_type;
        const char* expected;
    };
    const Case cases[] = {
        {"json media type keeps the text", "<p>a</p>", "application/json", "<p>a</p>"},
        {"json-looking text/plain kept", " \n{\"a\": \"<p>x</p>\"}", "text/plain", " \n{\"a\": \"<p>x</p>\"}"},
        {"array start kept", "[1, 2]", "text/html", "[1, 2]"},
        {"not markup kept", "价格：99\n  库存 3  ", "text/plain", "价格：99\n  库存 3  "},
        {"tag name needs a word boundary", "<divx>a</divx> <pre>b</pre>", "text/plain", "<divx>a</divx> <pre>b</pre>"},
        {"media type test is case-sensitive", "<b>a</b>", "TEXT/HTML", "<b>a</b>"},
        {"tag found in text, any case", "note:<P>a  b</p>", "text/plain", "note:\na b"},
        {"blanks after the bracket count", "x < span >a  b", "text/plain", "x < span >a b"},
        {"html media type walks the tree", "<b> a </b>\n<i>b</i>", "text/html", "a\nb"},
        {"script, style, comments and head text dropped",
         "<html><head>head text<title> 标题 </title><style>p{}</style></head>"
         "<body><!-- note --><script>var keyword = 1;</script><p>正文\t 一</p></body></html>",
         "", "标题\n正文 一"},
        {"only the direct parent hides", "<div><noscript><p>开启脚本</p>直接</noscript><template>t</template></div>",
         "text/html", "开启脚本"},
        {"empty nodes dropped", "<div>\n  <p> </p>\n<p>x</p>\n</div>", "text/html", "x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(document(c.body, c.content_type).plain(), text(c.expected));
    }
}

TEST(PlainText, LimitCountsCharactersAcrossNodes)
{
    const QString half(1000000, QLatin1Char('a'));
    const QString at_limit = QStringLiteral("<p>") + half + QStringLiteral("</p><p>") + half + QStringLiteral("</p>");
    EXPECT_EQ(Document(at_limit.toUtf8(), QStringLiteral("text/html")).plain().size(), 2000001); // one line feed
    const QString over = at_limit + QStringLiteral("<p>b</p>");
    const Document doc(over.toUtf8(), QStringLiteral("text/html"));
    const QString message = text("正文超过 200 万字，请使用 CSS 或 JSON 字段缩小范围");
    EXPECT_EQ(error_of([&] { doc.plain(); }), message);
    // Characters, not UTF-16 units: 1,000,000 characters outside the BMP stay within the limit.
    QString wide;
    for (int i = 0; i < 1000000; ++i)
        wide.append(QChar(0xD83D)).append(QChar(0xDE00));
    const QString page = QStringLiteral("<p>") + wide + QStringLiteral("</p><p>") + half + QStringLiteral("</p>");
    EXPECT_NO_THROW(Document(page.toUtf8(), QStringLiteral("text/html")).plain());
}

TEST(DocumentViews, AreBuiltOnceAndJsonFailureIsNotRemembered)
{
    const Document html = document("<title>t</title>", "text/html");
    EXPECT_EQ(&html.soup(), &html.soup());
    EXPECT_EQ(&html.plain(), &html.plain());
    const QString first = error_of([&] { html.data(); });
    EXPECT_TRUE(first.startsWith(text("JSON 格式错误"))) << first.toStdString();
    EXPECT_EQ(error_of([&] { html.data(); }), first);

    const Document json = document("{\"a\": [1, 2.50]}", "application/json");
    EXPECT_EQ(&json.data(), &json.data());
    EXPECT_EQ(json.data()[QStringLiteral("a")].items().size(), 2u);
}

TEST(SplitLines, BreaksAtEveryLineSeparator)
{
    const QString input = text("a\nb\rc\r\nd\x0B"
                               "e\x0C"
                               "f\x1C"
                               "g\x1D"
                               "h\x1E"
                               "i\xC2\x85"
                               "j\xE2\x80\xA8"
                               "k\xE2\x80\xA9"
                               "l\x1F"
                               "m\n\nn\n");
    const QStringList expected = {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"), QStringLiteral("d"),
                                  QStringLiteral("e"), QStringLiteral("f"), QStringLiteral("g"), QStringLiteral("h"),
                                  QStringLiteral("i"), QStringLiteral("j"), QStringLiteral("k"), text("l\x1Fm"),
                                  QString(),           QStringLiteral("n")};
    EXPECT_EQ(split_lines(input), expected);
    EXPECT_TRUE(split_lines(QString()).isEmpty());
}

} // namespace
} // namespace lumivale
