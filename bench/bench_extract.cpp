// Documents and extraction on generated shop pages of about 1 MB and 8 MB: nested markup, tables,
// lists with unclosed items and paragraphs, entities, scripts, Chinese text and prices. Reports MB/s
// of the page's bytes for decoding, decoding plus the tree, the plain text view, one CSS field (parse, select, element
// text), one pattern field over the plain text, and the candidate listing.

#include <benchmark/benchmark.h>

#include <QByteArray>

#include "extract/candidates.h"
#include "extract/compiled_rule.h"
#include "extract/decoding.h"
#include "extract/document.h"

namespace {

using namespace lumivale;

QByteArray make_page(int target_bytes)
{
    QByteArray page = "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>星河商城 - 今日特价</title>\n"
                      "<script>window.__state = {\"items\": [1, 2, 3], \"cart\": \"<p>not markup</p>\"};</script>\n"
                      "<style>.price { color: #c00 } td { padding: 2px }</style></head>\n<body>\n";
    for (int section = 0; page.size() < target_bytes; ++section) {
        const QByteArray n = QByteArray::number(section);
        page += "<div class=\"section s" + n + "\"><h2>第 " + n + " 区 &amp; 推荐</h2>\n<table class=\"grid\">\n";
        for (int row = 0; row < 12; ++row) {
            const QByteArray r = QByteArray::number(row);
            page += "<tr><td class=\"name\"><a href=\"/item/" + n + "-" + r + "\">星河 X" + r +
                    " 手机&nbsp;旗舰版</a></td><td class=\"price\">¥" + QByteArray::number(1000 + section * 7 + row) +
                    ".00</td><td>库存 " + r + " 件</td></tr>\n";
        }
        page += "</table>\n<ul class=\"notes\"><li>七天无理由退货<li>全国包邮 &lt;偏远地区除外&gt;<li>正品保证</ul>\n"
                "<p>本区商品每日更新，价格以下单时为准。<p>如有疑问请联系客服。\n"
                "<div class=\"promo\"><span data-id=\"" +
                n + "\">满 299 减 30</span> <strong>限时</strong></div>\n";
        if (section % 10 == 0)
            page += "<script>track(\"section-" + n + "\");</script>\n";
        page += "</div>\n";
    }
    page += "</body></html>\n";
    return page;
}

const QByteArray& page_of(int megabytes)
{
    static const QByteArray one = make_page(1 << 20);
    static const QByteArray eight = make_page(8 << 20);
    return megabytes == 1 ? one : eight;
}

void finish(benchmark::State& state, const QByteArray& page)
{
    state.SetBytesProcessed(int64_t(state.iterations()) * page.size());
    state.counters["MB"] = double(page.size()) / (1 << 20);
}

void BM_Decode(benchmark::State& state)
{
    const QByteArray& page = page_of(int(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(decode_body(page, QStringLiteral("text/html"), AUTOMATIC_ENCODING));
    finish(state, page);
}

// Decoding and the tree alone: the base the views below build on.
void BM_DocumentTree(benchmark::State& state)
{
    const QByteArray& page = page_of(int(state.range(0)));
    for (auto _ : state) {
        const Document document(page, QStringLiteral("text/html"));
        benchmark::DoNotOptimize(&document.soup());
    }
    finish(state, page);
}

void BM_PlainText(benchmark::State& state)
{
    const QByteArray& page = page_of(int(state.range(0)));
    for (auto _ : state) {
        const Document document(page, QStringLiteral("text/html"));
        benchmark::DoNotOptimize(document.plain().size());
    }
    finish(state, page);
}

// Compiled once, as a run compiles its fields.
CompiledRule rule_of(const char* mode, const char* expression)
{
    FieldRule rule;
    rule.mode = QString::fromLatin1(mode);
    rule.expression = QString::fromUtf8(expression);
    return compile_rule(rule);
}

// Parse, select and element text: what one CSS field costs on a fresh document.
void BM_CssField(benchmark::State& state)
{
    const QByteArray& page = page_of(int(state.range(0)));
    const CompiledRule rule = rule_of("css", ".section:nth-of-type(3) td.price");
    for (auto _ : state) {
        const Document document(page, QStringLiteral("text/html"));
        benchmark::DoNotOptimize(document.extract(rule));
    }
    finish(state, page);
}

// The pattern search alone, over a plain text built once.
void BM_RegexField(benchmark::State& state)
{
    const QByteArray& page = page_of(int(state.range(0)));
    const Document document(page, QStringLiteral("text/html"));
    document.plain();
    const CompiledRule rule = rule_of("regex", "第 7 区.*?¥([\\d.]+)");
    for (auto _ : state)
        benchmark::DoNotOptimize(document.extract(rule));
    finish(state, page);
}

void BM_Candidates(benchmark::State& state)
{
    const QByteArray& page = page_of(int(state.range(0)));
    for (auto _ : state) {
        const Document document(page, QStringLiteral("text/html"));
        benchmark::DoNotOptimize(identify_candidates(document, nullptr).size());
    }
    finish(state, page);
}

BENCHMARK(BM_Decode)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DocumentTree)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainText)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CssField)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RegexField)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Candidates)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
