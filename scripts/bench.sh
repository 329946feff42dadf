#!/usr/bin/env bash
# Builds the benchmarks in Release and prints, in one run on this machine:
#   1. the monitoring rounds (first, steady, 10 % changed) next to the bare fetch round, with the
#      ratios, CPU per check, connections per round and memory, for 2000 targets;
#   2. the peak memory of a first round over 100,000 targets;
#   3. start-up against a baseline build: `--help` and a one-process 1 MB extract of a CSS field;
#      then the one-process extract of 808 prices from a 1 MB listing page beside lxml doing the same.
#
#   scripts/bench.sh [--baseline PATH-TO-lumivale-cli] [--big N] [--dir FOLDER] [--micro]
#
# --baseline defaults to /work/baseline-build/lumivale-cli (skipped when missing); --big sets the
# large target count (0 skips it); --dir puts the output folders on that disk instead of the
# temporary folder; --micro also runs the micro-benchmarks (bench_* other than bench_rounds).
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BASELINE=/work/baseline-build/lumivale-cli
BIG=100000
DIR=()
MICRO=0
while [ $# -gt 0 ]; do
    case "$1" in
        --baseline) BASELINE="$2"; shift 2 ;;
        --big) BIG="$2"; shift 2 ;;
        --dir) DIR=(--dir "$2"); shift 2 ;;
        --micro) MICRO=1; shift ;;
        *) echo "usage: $0 [--baseline CLI] [--big N] [--dir FOLDER] [--micro]" >&2; exit 2 ;;
    esac
done

"$ROOT/scripts/deps.sh"
# lxml and cssselect from Debian for the extract comparison (they serve /usr/bin/python3).
"$ROOT/scripts/install-missing.sh" python3-lxml python3-cssselect hyperfine
BUILD="$ROOT/build/release"
cmake -S "$ROOT" -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DLUMIVALE_TESTS=OFF -DLUMIVALE_BENCH=ON >/dev/null
cmake --build "$BUILD" -j"$(nproc)" >/dev/null
CLI="$BUILD/lumivale-cli"

echo "== Rounds: 2000 targets =="
"$BUILD/bench/bench_rounds" --targets 2000 "${DIR[@]}"

if [ "$BIG" -gt 0 ]; then
    echo
    echo "== Memory: first round over $BIG targets (no bare round) =="
    "$BUILD/bench/bench_rounds" --targets "$BIG" --rounds 1 --no-bare "${DIR[@]}"
fi

echo
echo "== Start-up =="
WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT
# About 1 MB of markup with the field near the end, as a product page with a long list would be.
python3 - "$WORK/page.html" <<'EOF'
import sys
rows = ''.join('<li class="item"><a href="/p/%d">商品 %d</a><span class="price">%d.00</span></li>\n' % (i, i, i)
               for i in range(12000))
page = ('<!DOCTYPE html><html><head><meta charset="utf-8"><title>清单</title></head><body><ul>%s</ul>'
        '<div id="total">合计 42</div></body></html>') % rows
open(sys.argv[1], 'w', encoding='utf-8').write(page)
EOF
ls -l "$WORK/page.html" | awk '{printf "page: %.2f MB\n", $5 / 1048576}'
"$CLI" extract "$WORK/page.html" --mode css --expr '#total'
# hyperfine splits these like a shell: the selector is quoted so that '#' starts no comment.
EXTRACT="extract $WORK/page.html --mode css --expr '#total'"
if [ -x "$BASELINE" ]; then
    hyperfine -N -w 5 -r 40 -n "baseline --help" "$BASELINE --help" -n "this --help" "$CLI --help" \
        -n "baseline extract 1 MB" "$BASELINE $EXTRACT" -n "this extract 1 MB" "$CLI $EXTRACT" \
        --export-json "$WORK/startup.json" >/dev/null
    python3 - "$WORK/startup.json" <<'EOF'
import json, sys
runs = {r['command']: r for r in json.load(open(sys.argv[1]))['results']}
print('%-24s %10s %10s' % ('command', 'mean ms', 'stddev'))
for name, r in runs.items():
    print('%-24s %10.2f %10.2f' % (name, 1000 * r['mean'], 1000 * r['stddev']))
for what, goal in (('--help', 3), ('extract 1 MB', 2)):
    ratio = runs['baseline ' + what]['mean'] / runs['this ' + what]['mean']
    print('%-14s %.2fx faster than the baseline (goal >= %dx)' % (what, ratio, goal))
EOF
else
    echo "no baseline at $BASELINE: timing this build only"
    hyperfine -N -w 5 -r 40 "$CLI --help" "$CLI $EXTRACT"
fi

# The same extract done by lxml: parse the page, select 808 prices, print them. Rounds alternate the
# two, so a change in the machine's load falls on both.
echo
python3 "$ROOT/bench/listing_page.py" "$WORK/listing.html"
ls -l "$WORK/listing.html" | awk '{printf "listing page: %.2f MB, ", $5 / 1048576}'
LISTING="extract $WORK/listing.html --mode css --expr 'div.item span.price'"
LXML="/usr/bin/python3 $ROOT/bench/lxml_extract.py $WORK/listing.html 'div.item span.price'"
"$CLI" extract "$WORK/listing.html" --mode css --expr 'div.item span.price' >"$WORK/ours.json"
/usr/bin/python3 "$ROOT/bench/lxml_extract.py" "$WORK/listing.html" 'div.item span.price' >"$WORK/lxml.json"
python3 -c 'import json, sys; print("%d values" % len(json.load(open(sys.argv[1]))["value"].split("\n")))' \
    "$WORK/ours.json"
if ! cmp -s "$WORK/ours.json" "$WORK/lxml.json"; then
    echo "the two extracts print different values: no ratio" >&2
else
    for round in 1 2 3 4 5; do
        hyperfine -N -w 2 -r 6 -n "this extract" "$CLI $LISTING" -n "lxml extract" "$LXML" \
            --export-json "$WORK/lxml-$round.json" >/dev/null
    done
    python3 - "$WORK"/lxml-*.json <<'EOF'
import json, statistics, sys
times = {}
for path in sys.argv[1:]:
    for r in json.load(open(path))['results']:
        times.setdefault(r['command'], []).extend(r['times'])
print('%-14s %6s %10s %10s %10s' % ('command', 'runs', 'mean ms', 'median ms', 'stddev'))
for name, t in times.items():
    print('%-14s %6d %10.2f %10.2f %10.2f' % (name, len(t), 1000 * statistics.mean(t), 1000 * statistics.median(t),
                                             1000 * statistics.stdev(t)))
ours, lxml = times['this extract'], times['lxml extract']
print('extract 808 prices of 1 MB: %.1fx faster than lxml by the mean, %.1fx by the median (goal >= 100x)'
      % (statistics.mean(lxml) / statistics.mean(ours), statistics.median(lxml) / statistics.median(ours)))
EOF
fi

if [ "$MICRO" -eq 1 ]; then
    for b in "$BUILD"/bench/bench_*; do
        [ -x "$b" ] && [ "$(basename "$b")" != bench_rounds ] && "$b"
    done
fi
exit 0
