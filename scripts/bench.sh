#!/usr/bin/env bash
# Builds the benchmarks in Release and prints, in one run on this machine:
#   1. the monitoring rounds (first, steady, 10 % changed) next to the bare fetch round, with the
#      ratios, CPU per check, connections per round and memory, for 2000 targets, and urlwatch's
#      three passes over the same pages, alternating with the rounds, with how many times faster
#      each round was;
#   2. the peak memory of a first round over 100,000 targets;
#   3. start-up against a baseline build: `--help` and a one-process 1 MB extract of a CSS field.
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
BUILD="$ROOT/build/release"
cmake -S "$ROOT" -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DLUMIVALE_TESTS=OFF -DLUMIVALE_BENCH=ON >/dev/null
cmake --build "$BUILD" -j"$(nproc)" >/dev/null
CLI="$BUILD/lumivale-cli"

echo "== Rounds: 2000 targets =="
PEER=()
if command -v urlwatch >/dev/null; then
    PEER=(--urlwatch "$(command -v urlwatch)")
else
    echo "urlwatch is missing (scripts/deps.sh installs it): rounds without the peer"
fi
"$BUILD/bench/bench_rounds" --targets 2000 "${DIR[@]}" "${PEER[@]}"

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

if [ "$MICRO" -eq 1 ]; then
    for b in "$BUILD"/bench/bench_*; do
        [ -x "$b" ] && [ "$(basename "$b")" != bench_rounds ] && "$b"
    done
fi
exit 0
