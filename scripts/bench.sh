#!/usr/bin/env bash
# Builds the benchmarks in Release and prints, in one run on this machine:
#   1. the monitoring rounds (first, steady, 10 % changed) next to the bare fetch round, with the
#      ratios, CPU per check, connections per round and memory, for 2000 targets, and urlwatch's
#      three passes over the same pages, alternating with the rounds, with how many times faster
#      each round was;
#   2. the peak memory of a first round over 100,000 targets;
#   3. start-up against a baseline build: `--help` and a one-process 1 MB extract of a CSS field;
#      then the one-process extract of 808 prices from a 1 MB listing page beside lxml doing the same
#      and beside a QtCore program that only starts (the floor of any such ratio here);
#   4. the desktop program's start to its first painted main window beside a floor Qt Widgets program
#      (a window with a Chinese label and a button, same style and font) built here, alternated on
#      one Xvfb display; then how long the notification list takes to open during a big run and idle;
#   5. 200 script-built pages loaded through the browser (browser "always", 4 tabs) against a
#      Playwright script driving the same Chromium, and 2,000 plain pages with browser "auto"
#      against "off" (bench/browser_pages.py; playwright-core is installed by npm under build/);
#   6. on the display of 4., the target overview over 10,000 targets with 5 fields: its first painted
#      rows, what a refresh during a run costs the window's thread, and how long `lumivale-cli status`
#      takes to print them.
#
#   scripts/bench.sh [--baseline PATH-TO-lumivale-cli] [--big N] [--dir FOLDER] [--micro] [--desktop-only] [--extract-only]
#                    [--browser-only] [--overview-only]
#
# --baseline defaults to /work/baseline-build/lumivale-cli (skipped when missing); --big sets the
# large target count (0 skips it); --dir puts the output folders on that disk instead of the
# temporary folder; --micro also runs the micro-benchmarks (bench_* other than bench_rounds);
# --desktop-only runs only the desktop start-up comparison and the two windows during a run,
# --extract-only only the one against lxml, --browser-only only the browser fetch's,
# --overview-only only the target overview.
# LUMIVALE_JOBS: parallel build jobs (default: the number of cores).
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BASELINE=/work/baseline-build/lumivale-cli
BIG=100000
DIR=()
MICRO=0
DESKTOP_ONLY=0
EXTRACT_ONLY=0
BROWSER_ONLY=0
OVERVIEW_ONLY=0
while [ $# -gt 0 ]; do
    case "$1" in
        --baseline) BASELINE="$2"; shift 2 ;;
        --big) BIG="$2"; shift 2 ;;
        --dir) DIR=(--dir "$2"); shift 2 ;;
        --micro) MICRO=1; shift ;;
        --desktop-only) DESKTOP_ONLY=1; shift ;;
        --extract-only) EXTRACT_ONLY=1; shift ;;
        --browser-only) BROWSER_ONLY=1; shift ;;
        --overview-only) OVERVIEW_ONLY=1; shift ;;
        *) echo "usage: $0 [--baseline CLI] [--big N] [--dir FOLDER] [--micro] [--desktop-only] [--extract-only] [--browser-only] [--overview-only]" >&2; exit 2 ;;
    esac
done

"$ROOT/scripts/deps.sh"
# lxml and cssselect from Debian for the extract comparison (they serve /usr/bin/python3).
"$ROOT/scripts/install-missing.sh" python3-lxml python3-cssselect hyperfine
BUILD="$ROOT/build/release"
cmake -S "$ROOT" -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DLUMIVALE_TESTS=OFF -DLUMIVALE_BENCH=ON >/dev/null
cmake --build "$BUILD" -j"${LUMIVALE_JOBS:-$(nproc)}" >/dev/null
CLI="$BUILD/lumivale-cli"
WORK="$(mktemp -d)"
XVFB_PID=
trap 'rm -rf "$WORK"; [ -z "$XVFB_PID" ] || kill "$XVFB_PID" 2>/dev/null' EXIT

# An Xvfb display of 1920 x 1040 for the desktop benchmarks; sets `env` to run a program on it.
start_display() {
    exec 5>"$WORK/display"
    Xvfb -displayfd 5 -screen 0 1920x1040x24 -nolisten tcp >/dev/null 2>&1 &
    XVFB_PID=$!
    exec 5>&-
    for _ in $(seq 100); do [ -s "$WORK/display" ] && break; sleep 0.05; done
    local display=":$(head -n1 "$WORK/display")"
    mkdir -p "$WORK/home" "$WORK/runtime" && chmod 700 "$WORK/runtime"
    env=(env DISPLAY="$display" HOME="$WORK/home" XDG_CONFIG_HOME="$WORK/home/.config"
         XDG_RUNTIME_DIR="$WORK/runtime" QT_QPA_PLATFORM=xcb)
}
stop_display() {
    kill "$XVFB_PID" 2>/dev/null
    XVFB_PID=
}
# The overview over 10,000 targets with 5 fields, on the display.
target_overview() {
    echo
    echo "== The target overview: 10,000 targets with 5 fields, idle and during a run =="
    "${env[@]}" "$BUILD/bench/overview_during_run" --cli "$CLI"
}
# Start to first paint, the desktop program against the floor program, rounds alternating the two.
desktop_startup() {
    echo "== Desktop start to first paint =="
    start_display
    # One start of each first: settings files made, fonts cached, both painted at least once.
    "${env[@]}" "$BUILD/bench/startup_floor" && "${env[@]}" "$BUILD/bench/startup_lumivale"
    for round in 1 2 3 4 5; do
        hyperfine -N -w 2 -r 10 -n floor "${env[*]} $BUILD/bench/startup_floor" \
            -n lumivale "${env[*]} $BUILD/bench/startup_lumivale" --export-json "$WORK/start-$round.json" >/dev/null
    done
    python3 - "$WORK"/start-*.json <<'EOF'
import json, statistics, sys
times = {}
for path in sys.argv[1:]:
    for r in json.load(open(path))['results']:
        times.setdefault(r['command'], []).extend(r['times'])
print('%-10s %6s %10s %10s %10s' % ('program', 'runs', 'mean ms', 'median ms', 'stddev'))
for name, t in times.items():
    print('%-10s %6d %10.2f %10.2f %10.2f' % (name, len(t), 1000 * statistics.mean(t), 1000 * statistics.median(t),
                                             1000 * statistics.stdev(t)))
ours, floor = times['lumivale'], times['floor']
print('start to first paint: %.2fx the floor by the mean, %.2fx by the median (goal <= 1.5x)'
      % (statistics.mean(ours) / statistics.mean(floor), statistics.median(ours) / statistics.median(floor)))
EOF
    echo "steps of one start (ms since main):"
    "${env[@]}" LUMIVALE_STARTUP_STEPS=1 "$BUILD/bench/startup_lumivale"
    echo
    echo "== The notification list opened during a run of 2000 targets, 16 at a time, and idle =="
    "${env[@]}" "$BUILD/bench/notice_list_during_run" --targets 2000
    target_overview
    stop_display
}
# The same extract done by lxml: parse the page, select 808 prices, print them. Rounds alternate the
# two (and the QtCore floor), so a change in the machine's load falls on all.
extract_vs_lxml() {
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
                -n "QtCore floor" "$BUILD/bench/core_floor" --export-json "$WORK/lxml-$round.json" >/dev/null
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
# No program that loads QtCore can start faster than the floor, so lxml's time over the floor's is the
# most any ratio can be on this machine; what the extract adds to the floor is the parse and the rest.
floor = times['QtCore floor']
print('a QtCore program that only starts: %.2f ms by the median, so at most %.1fx here; the extract adds %.2f ms'
      % (1000 * statistics.median(floor), statistics.median(lxml) / statistics.median(floor),
         1000 * (statistics.median(ours) - statistics.median(floor))))
EOF
    fi
}
# The browser fetch against Playwright driving the same Chromium, then "auto" against "off".
browser_fetch() {
    echo
    local playwright="$ROOT/build/playwright"
    if [ ! -d "$playwright/node_modules/playwright-core" ]; then
        # Node from elsewhere (NodeSource's package) brings its own npm and conflicts with Debian's.
        command -v npm >/dev/null || "$ROOT/scripts/install-missing.sh" npm
        mkdir -p "$playwright"
        (cd "$playwright" && [ -f package.json ] || npm init -y >/dev/null) && (cd "$playwright" && npm install --silent playwright-core@1 >/dev/null)
    fi
    python3 "$ROOT/bench/browser_pages.py" --cli "$CLI" --serve "$BUILD/bench/bench_serve" --playwright "$playwright" \
        --browser "$(command -v chromium)" --pages 200 --plain 2000 --rounds 3 --plain-rounds 7
}
if [ "$BROWSER_ONLY" -eq 1 ]; then
    browser_fetch
    exit 0
fi
if [ "$EXTRACT_ONLY" -eq 1 ]; then
    extract_vs_lxml
    exit 0
fi
if [ "$OVERVIEW_ONLY" -eq 1 ]; then
    start_display
    target_overview
    stop_display
    exit 0
fi
if [ "$DESKTOP_ONLY" -eq 1 ]; then
    desktop_startup
    exit 0
fi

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

extract_vs_lxml

echo
desktop_startup

browser_fetch

if [ "$MICRO" -eq 1 ]; then
    for b in "$BUILD"/bench/bench_*; do
        [ -x "$b" ] && [ "$(basename "$b")" != bench_rounds ] && "$b"
    done
fi
exit 0
