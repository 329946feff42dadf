#!/usr/bin/env python3
"""Writes the starting inputs of every fuzz target into fuzz/corpus/<target>/seed-*.

The seeds come from the test fixtures (tests/data) and from the cases the test suites use; the
fuzz runs add what they find beside them. Run it again after adding a target or a fixture.
"""
import json
import pathlib

ROOT = pathlib.Path(__file__).resolve().parent.parent
DATA = ROOT / "tests" / "data"
CORPUS = ROOT / "fuzz" / "corpus"


def fixture(name):
    return (DATA / name).read_bytes()


SHOP = fixture("extract/shop.html")
GBK = fixture("extract/gbk.html")
LATIN = fixture("extract/latin.txt")
PRICE = fixture("extract/price.json")


def text(s):
    return s.encode("utf-8")


TASK = {
    "version": 1,
    "inputs": ["https://example.com/", "D:/清单/商品.txt"],
    "output": "D:/结果",
    "recursive": True,
    "preserve": True,
    "options": {"interval": 60, "workers": 4, "host_gap": 1.5, "encoding": "gb18030",
                "headers": {"Cookie": "a=b"}, "proxy": "http://user:pw@127.0.0.1:8080",
                "user_agent": "Good/1"},
    "fields": [
        {"name": "标题"},
        {"name": "价格", "mode": "css", "expression": "#\\31 23 .price", "condition": "le", "operand": "¥99"},
        {"name": "库存", "mode": "regex", "expression": "库存 (\\d+) 件", "ignore_case": True},
        {"name": "数据", "mode": "json", "expression": "data.tags[*]", "condition": "percent", "operand": "5%"},
        {"name": "区间", "mode": "between", "expression": "价格", "end": "元", "enabled": False},
    ],
}

SEEDS = {
    "json": {
        "price": PRICE,
        "shapes": text('[1, -0, 1.5e300, 123456789012345678901234567890, NaN, -Infinity, "\\ud800x", '
                       '{"a": 1, "a": 2}, [[]], {}, null, true, "\\u0000\\n\\"中"]'),
        "task": text(json.dumps(TASK, ensure_ascii=False, indent=2)),
    },
    "html": {
        "shop": SHOP,
        "gbk": GBK,
        "odd": text('<!doctype x><p a=1 b="2" c=\'3\' d>x&amp;y&#x4e2d;&copy<br/><?pi?><![CDATA[c]]>'
                    '<!--c--><table><tr><td>1<td>2</table><script>"</p>"</script></p></div>'),
    },
    "css": {
        "price": text("#\\31 23 > span.price\n") + SHOP,
        "structural": text("ul li:nth-child(2n+1 of :not(.x)), li:last-of-type\n") + SHOP,
        "has": text("div:has(> span[aria-label|=运费 i]):is(#a\\.b, .wrap) ~ p:empty\n") + SHOP,
        "attributes": text('input[value=""], a[href^="/he" s], [name$=ty], :root > *, :scope\n') + SHOP,
    },
    "json_path": {
        "name": text("data.名称\n") + PRICE,
        "wildcard": text("data.tags[*]\n") + PRICE,
        "pointer": text("/data/price\n") + PRICE,
        "quoted": text("$[\"data\"]['stock']\n") + PRICE,
        "root": text("$\n") + PRICE,
    },
    "number": {
        "price": text("¥1,299.00\n¥1，199.50\n5%"),
        "exponents": text("1e999999999\n-0.000001E-999999999\n1e3"),
        "plain": text("库存 12 件\n\u221212\n0"),
        "digits": text("１２３.４５\n٣٫٥\n-.5"),
    },
    "decoding": {
        "gbk": b"\xff" + text("text/html\n") + GBK,
        "declared": b"\x00" + text("text/html; charset=GBK\n") + GBK,
        "meta": b"\x00\n" + SHOP,
        "latin": b"\x85" + text("text/plain; charset=windows-1252\n") + LATIN,
        "utf16": b"\x84" + text("text/plain\n") + b"\xff\xfea\x00b\x00",
        "bom": b"\x00" + text("application/json\n") + b"\xef\xbb\xbf" + PRICE,
    },
    "list_txt": {
        "list": text("# 清单\n\nhttps://example.com/a\n首页\thttps://example.com/\nwww.example.org/x?q=1;2\r\n"
                     "D:/本地/页面.html\nftp://x/\n"),
        "utf16": "https://example.com/中\r\n".encode("utf-16"),
        "gb18030": "https://example.com/\t商品\n".encode("gb18030"),
    },
    "list_csv": {
        "list": text(' URL ,名称\nhttps://example.com/a,甲\n,\n"https://example.com/b?x=1,2","乙 ""丙"""\n'
                     "https://example.com/c\nnot an address,丁\n"),
        "chinese": text("网址,name\r\nhttps://例子.测试/\r\n"),
    },
    "list_json": {
        "array": text('["https://example.com/a", {"url": "https://example.com/b", "name": "乙"}, '
                      '{"url": 1}, {"name": "x"}, 3, {"url": "https://example.com/c", "name": 2.5}]'),
        "urls": text('{"urls": ["www.example.com", {"url": "http://[::1]:8080/x"}]}'),
        "data": PRICE,
        "bad": text('{"urls": "https://example.com/"}'),
    },
    "list_html": {
        "shop": text("商品 页面\n") + SHOP,
        "device": text("con\n<p>x</p>"),
    },
    "list_url": {
        "shortcut": text("[InternetShortcut]\r\nURL=https://example.com/a?b=1\r\nIconIndex=0\r\n"),
        "comments": text("; 注释\n# 注释\n[Other]\nurl: https://example.org/\n[InternetShortcut]\nurl : www.x.cn\n"),
        "missing": text("[internetshortcut]\nURL=https://example.com/\n"),
    },
    "inputs": {
        "array": text('["https://example.com/", "D:/清单", "https://example.com/"]'),
        "semicolons": text('https://a.example/?x=1;y=2'),
        "mixed": text('"C:/a;b" ; https://a.example/;https://b.example/\r\n~/清单.txt\n$HOME/x;%APPDATA%\\y'),
        "existing": text('  "/tmp"  '),
    },
    "url": {
        "upper": text("HTTPS://Example.COM:443/A/b?Q=1#frag"),
        "www": text("www.bücher.de"),
        "ipv6": text("http://[::1]:8080/x?y"),
        "percent": text("https://example.com/a%zzb%E4%B8%AD"),
        "bad": text("https://user@example.com/"),
    },
    "task_config": {
        "task": text(json.dumps(TASK, ensure_ascii=False, indent=2)),
        "bom": b"\xef\xbb\xbf" + text('{"version": 1, "inputs": [], "output": "", "fields": []}'),
    },
    "pattern": {
        "capture": b"\x00" + text("库存 (\\d+) 件\x00") + SHOP,
        "caseless": b"\x01" + text("(?<name>STRASSE)|caf\\X\x00Straße café"),
        "catastrophic": b"\x00" + text("(a+)+$\x00") + b"a" * 40 + b"!",
        "between": b"\x02" + text("<li>\x00</li>\x00") + SHOP,
        "between_caseless": b"\x03" + text("STRASSE\x00\x00straße x Straße"),
    },
}


def main():
    for target, seeds in SEEDS.items():
        folder = CORPUS / target
        folder.mkdir(parents=True, exist_ok=True)
        for name, data in seeds.items():
            (folder / ("seed-" + name)).write_bytes(data)


if __name__ == "__main__":
    main()
