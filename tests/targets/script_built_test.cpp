#include <gtest/gtest.h>

#include "extract/document.h"
#include "targets/script_built.h"

namespace lumivale {
namespace {

TEST(ScriptBuilt, ShortPageWithAScriptAndAMarkerIsAWall)
{
    const QByteArray filler(SCRIPT_WALL_LIMIT, 'x');
    struct Case
    {
        const char* name;
        QByteArray body;
        bool wall;
    } cases[] = {
        {"chinese wall",
         "<html><script>document.cookie='a=1';location.reload()</script>请开启JavaScript并刷新该页</html>", true},
        {"spaced, other case", "<SCRIPT src=x.js></SCRIPT><noscript>Please enable   javascript to continue</noscript>",
         true},
        {"disabled", "<script></script><p>JavaScript is disabled in your browser.</p>", true},
        {"marker without a script", "<p>请开启JavaScript</p>", false},
        {"script without a marker", "<script>var price = 1</script><p>价格 99 元，库存充足，欢迎选购本店的商品</p>",
         false},
        {"long page", "<script></script>请开启JavaScript" + filler, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Document document(c.body, QStringLiteral("text/html; charset=utf-8"));
        EXPECT_EQ(is_script_wall(document), c.wall);
        EXPECT_EQ(looks_script_built(document, false), c.wall);
        EXPECT_TRUE(looks_script_built(document, true));
    }
}

TEST(ScriptBuilt, PageShellHasAScriptAndAlmostNoTextBesideItsTitle)
{
    struct Case
    {
        const char* name;
        QByteArray body;
        bool shell;
    } cases[] = {
        {"app shell",
         "<html><head><title>某某商城 - 商品详情</title></head><body><div id=app></div>"
         "<script src=/app.js></script></body></html>",
         true},
        {"loading text", "<body><div id=app>加载中…</div><script>start()</script></body>", true},
        {"page with text", "<body><h1>商品 12</h1><p>价格 99 元，库存充足，欢迎选购</p><script></script></body>",
         false},
        {"no script", "<body><div id=app></div></body>", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Document document(c.body, QStringLiteral("text/html"));
        EXPECT_EQ(is_page_shell(document), c.shell);
        EXPECT_EQ(looks_script_built(document, false), c.shell);
    }
}

} // namespace
} // namespace lumivale
