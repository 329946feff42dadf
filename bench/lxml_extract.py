#!/usr/bin/python3
"""The one-shot extract done with lxml and cssselect, for scripts/bench.sh to time beside ours:
parse the page, select, and print the element texts (white space collapsed), joined by line feeds,
as the one JSON line `lumivale-cli extract` prints.

    lxml_extract.py PAGE SELECTOR
"""
import json
import sys

from lxml import html
from lxml.cssselect import CSSSelector


def main():
    with open(sys.argv[1], 'rb') as page:
        root = html.fromstring(page.read())
    values = [' '.join(element.text_content().split()) for element in CSSSelector(sys.argv[2])(root)]
    print(json.dumps({'value': '\n'.join(values) if values else None}, ensure_ascii=False))


main()
