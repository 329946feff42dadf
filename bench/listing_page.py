#!/usr/bin/env python3
"""Writes a shop listing page of about 1 MB: 808 products, each a div.item with its span.price,
Chinese names and descriptions, references, unclosed list items, a sidebar whose prices lie outside
any item, and a script. The same page every time.

    listing_page.py OUTPUT.html
"""
import random
import sys

ITEMS = 808


def item(n, rng):
    price = rng.randrange(100, 1000000)
    old = price + rng.randrange(100, 50000)
    desc = ''.join(rng.choice(WORDS) for _ in range(rng.randrange(50, 66)))
    return (
        '<div class="item card" data-sku="%d">\n'
        '  <a class="thumb" href="/p/%d.html"><img src="/img/%d.jpg" alt="商品图 %d" loading="lazy"></a>\n'
        '  <h3 class="title"><a href="/p/%d.html" title="星河 X%d 旗舰版">星河 X%d 旗舰版 &amp; 礼盒装</a></h3>\n'
        '  <p class="desc">%s</p>\n'
        '  <div class="buy"><span class="price"> ¥%d.%02d </span><del>&yen;%d.%02d</del>\n'
        '    <span class="sold">已售 <b>%d</b> 件</span></div>\n'
        '  <dl class="details"><dt>颜色<dd>%s<dt>存储<dd>%d GB<dt>屏幕<dd>6.%d 英寸<dt>发货地<dd>%s</dl>\n'
        '  <ul class="tags"><li>包邮<li>七天无理由<li>%s</ul>\n'
        '  <!-- sku %d -->\n'
        '</div>\n'
    ) % (n, n, n, n, n, n, n, desc, price // 100, price % 100, old // 100, old % 100,
         rng.randrange(0, 100000), rng.choice(('曜石黑', '冰川蓝', '晨雾白')), rng.choice((128, 256, 512)),
         rng.randrange(1, 9), rng.choice(('广东 深圳', '浙江 杭州', '上海')), rng.choice(('新品', '热卖', '限时')), n)


WORDS = ['高清屏幕', '长续航', '轻薄机身', '快速充电', '双卡双待', '&nbsp;', '，', '。', '大内存 ',
         'Wi-Fi 6 ', '蓝牙 5.3 ', '全国联保', '支持 NFC ', '&lt;赠品&gt;', '旗舰芯片', '官方正品',
         '高刷新率', '超广角', '夜景模式', '，', '。', '防水防尘', '无线充电', '立体声', '双频 GPS ',
         '<b>旗舰芯片</b>', '<i>官方正品</i>']


def main():
    rng = random.Random(808)
    parts = ['<!DOCTYPE html>\n<html lang="zh-CN"><head><meta charset="utf-8"><title>手机 - 星河商城</title>\n'
             '<style>.item{float:left} .price{color:#c00}</style>\n'
             '<script>window.__cfg = {"page": 1, "tpl": "<div class=\\"item\\"><span class=\\"price\\">"};</script>\n'
             '</head>\n<body class="list">\n<div id="side"><h2>热销榜</h2><ol>']
    for k in range(10):
        parts.append('<li><a href="/p/%d.html">榜单商品 %d</a> <span class="price">¥%d.00</span>' % (k, k, 999 + k))
    parts.append('</ol></div>\n<div id="main" class="items">\n')
    for n in range(ITEMS):
        parts.append(item(n, rng))
    parts.append('</div>\n<div class="pager"><a href="?page=2">下一页 &raquo;</a></div>\n'
                 '<footer><p>&copy; 2024 星河商城</p></footer></body></html>\n')
    with open(sys.argv[1], 'w', encoding='utf-8') as out:
        out.write(''.join(parts))


main()
