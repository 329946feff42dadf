#include <gtest/gtest.h>

#include "support/error_of.h"
#include "support/qt_print.h"
#include "extract/compiled_rule.h"
#include "extract/document.h"

namespace lumivale {
namespace {

using test::error_of;

FieldRule rule(const char* mode, const char* expression, const char* condition = "change", const char* operand = "")
{
    FieldRule r;
    r.mode = QString::fromUtf8(mode);
    r.expression = QString::fromUtf8(expression);
    r.condition = QString::fromUtf8(condition);
    r.operand = QString::fromUtf8(operand);
    return r;
}

TEST(CompiledRule, ChecksAsValidateDoesAndCarriesTheSignature)
{
    struct Case
    {
        const char* name;
        FieldRule rule;
    } cases[] = {
        {"css", rule("css", "ul > li.odd")},
        {"regex", rule("regex", "(\\d+)元", "gt", "5")},
        {"json", rule("json", "items[*].price")},
        {"title", rule("title", "")},
        {"bad selector", rule("css", "p:hover")},
        {"bad pattern", rule("regex", "(")},
        {"bad path", rule("json", "a..b")},
        {"blank expression", rule("between", " ")},
        {"negative delta", rule("text", "", "delta", "-1")},
        {"bad selector checked after the mode", rule("nope", "p:hover")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString expected = error_of([&] { c.rule.validate(); });
        EXPECT_EQ(error_of([&] { compile_rule(c.rule); }), expected);
        if (expected.isEmpty()) {
            EXPECT_EQ(compile_rule(c.rule).signature(), c.rule.signature());
        }
    }
}

TEST(CompiledRule, AnExpressionThatDidNotCompileFailsWhereExtractionReadsIt)
{
    const Document html(QByteArray("<p>1</p>"), QStringLiteral("text/html"));
    const CompiledRule selector(rule("css", "p["));
    EXPECT_EQ(error_of([&] { html.extract(selector); }), error_of([&] { compile_selector(QStringLiteral("p[")); }));

    // The body is read before the path: a page that is not JSON fails as such whatever the path.
    const CompiledRule path(rule("json", "a..b"));
    EXPECT_TRUE(error_of([&] { html.extract(path); }).startsWith(QStringLiteral("JSON 格式错误")));
    const Document json(QByteArray(R"({"a": 1})"), QStringLiteral("application/json"));
    EXPECT_EQ(error_of([&] { json.extract(path); }), error_of([&] { json_tokens(QStringLiteral("a..b")); }));

    // A compiled rule reads what the plain rule reads, as many times as asked.
    const CompiledRule price = compile_rule(rule("regex", "(\\d+)"));
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(html.extract(price), html.extract(price.rule()));
}

} // namespace
} // namespace lumivale
