// HTML tree building and CSS selection on generated pages of 1 MB and 8 MB.
#include <benchmark/benchmark.h>

#include <random>

#include <QString>

#include "extract/css_selector.h"
#include "extract/html_tree.h"

namespace {

using namespace lumivale;

// A shop-like page: nested blocks, tables, lists with unclosed items and paragraphs, references,
// scripts and styles, Chinese text and prices. The same seed gives the same page.
QString make_page(int target_bytes)
{
    std::mt19937 random(20240601);
    QString page = QStringLiteral(
        "<!DOCTYPE html>\n<html lang=\"zh-CN\"><head><meta charset=\"utf-8\"><title>商品列表 &amp; 今日价格</title>\n"
        "<link rel=\"stylesheet\" href=\"/s.css\"><style>.price{color:#c00} ul>li{margin:0}</style>\n"
        "<script>var data = {\"a\": 1, \"b\": \"<div>\"}; if (a < b && c > d) { go(); }</script></head>\n"
        "<body class=\"page list\"><div id=\"wrap\" class=\"container main\">\n<nav><ul class=\"menu\">");
    for (int i = 0; i < 12; ++i)
        page += QStringLiteral("<li><a href=\"/c/%1?x=1&amp;y=2\">分类 %1</a>").arg(i);
    page += QStringLiteral("</ul></nav>\n<div class=\"items\">\n");
    int n = 0;
    int bytes = page.toUtf8().size();
    while (bytes < target_bytes) {
        for (int k = 0; k < 50; ++k, ++n) {
            const int price = int(random() % 100000);
            const QString item =
                QStringLiteral(
                    "<div class=\"item card\" id=\"item-%1\" data-sku=\"%1\">\n"
                    "  <h3 class=\"name\"><a href=\"/p/%1.html\" title=\"商品 %1\">商品名称 %1 &mdash; "
                    "限时优惠</a></h3>\n"
                    "  <p>这是一段描述文字，包含<b>加粗</b>与<i>斜体</i>&nbsp;以及更多说明<br>换行之后的内容。\n"
                    "  <p class=\"note\">未闭合的段落 &lt;注意&gt; &copy 2024\n"
                    "  <div class=\"buy\"><span class=\"price\">¥ %2.%3</span> <del>&yen;%4</del>\n"
                    "  <table class=\"params\"><tr><th>颜色<td>红色</tr><tr><th>尺寸<td>%5 cm</tr>"
                    "<tr><th>库存<td class=\"stock\">%6</tr></table>\n"
                    "  <ul class=\"tags\"><li>新品<li>包邮<li>热卖</ul>\n"
                    "  <img src=\"/img/%1.jpg\" alt=\"图片 %1\"><input type=\"hidden\" name=\"sku\" value=\"%1\">\n"
                    "  <!-- item %1 --></div></div>\n")
                    .arg(n)
                    .arg(price / 100)
                    .arg(price % 100, 2, 10, QLatin1Char('0'))
                    .arg(price / 50 + 10)
                    .arg(int(random() % 200))
                    .arg(int(random() % 1000));
            page += item;
            bytes += item.toUtf8().size();
        }
        const QString script = QStringLiteral("<script>window.track && track(%1, '</div>');</script>\n").arg(n);
        page += script;
        bytes += script.size();
    }
    page += QStringLiteral("</div></div><footer><p>&copy; 2024 示例商店</p></footer></body></html>\n");
    return page;
}

const QString& page(int megabytes)
{
    static const QString one = make_page(1 << 20);
    static const QString eight = make_page(8 << 20);
    return megabytes == 1 ? one : eight;
}

void BM_ParseHtml(benchmark::State& state)
{
    const QString& text = page(int(state.range(0)));
    const qint64 bytes = text.toUtf8().size();
    std::size_t memory = 0;
    int nodes = 0;
    for (auto _ : state) {
        const HtmlTree tree = parse_html(text);
        memory = tree.memory_size();
        nodes = tree.size();
        benchmark::DoNotOptimize(nodes);
    }
    state.SetBytesProcessed(state.iterations() * bytes);
    state.counters["nodes"] = nodes;
    state.counters["tree_bytes_per_page_byte"] = double(memory) / double(bytes);
}
BENCHMARK(BM_ParseHtml)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond);

// What a css field costs on a fresh page: build the tree, select, read every element's text.
void BM_ParseSelectText(benchmark::State& state)
{
    const QString& text = page(1);
    const qint64 bytes = text.toUtf8().size();
    const CssSelector selector = compile_selector(QStringLiteral("div.item .buy > span.price"));
    int total = 0;
    for (auto _ : state) {
        const HtmlTree tree = parse_html(text);
        total = 0;
        for (const int e : select(tree, selector, 10001))
            total += tree.element_text(e).size();
        benchmark::DoNotOptimize(total);
    }
    state.SetBytesProcessed(state.iterations() * bytes);
}
BENCHMARK(BM_ParseSelectText)->Unit(benchmark::kMillisecond);

void BM_Select(benchmark::State& state, const char* selector_text)
{
    const HtmlTree tree = parse_html(page(1));
    const CssSelector selector = compile_selector(QString::fromUtf8(selector_text));
    std::size_t found = 0;
    for (auto _ : state) {
        found = select(tree, selector, 10001).size();
        benchmark::DoNotOptimize(found);
    }
    state.counters["found"] = double(found);
    state.counters["elements_per_second"] =
        benchmark::Counter(double(tree.size()) * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK_CAPTURE(BM_Select, class_descendant, "div.item .buy > span.price")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Select, nth_of_type, "table.params tr:nth-of-type(3) td")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Select, id_path, "#item-1000 .buy > span")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Select, has, "div.item:has(> h3 a[href$='7.html']) .stock")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Select, no_match_descendant, "section div")->Unit(benchmark::kMillisecond);

void BM_ElementTextOfBody(benchmark::State& state)
{
    const HtmlTree tree = parse_html(page(1));
    const int body = tree.first_element_named(u"body");
    int length = 0;
    for (auto _ : state) {
        length = tree.element_text(body).size();
        benchmark::DoNotOptimize(length);
    }
    state.SetBytesProcessed(state.iterations() * page(1).toUtf8().size());
}
BENCHMARK(BM_ElementTextOfBody)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
