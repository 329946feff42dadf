#!/usr/bin/env bash
# A long headless run of lumivale-cli over loopback pages, sampling its resident memory and open
# file descriptors, to show both stay flat.
#
#   scripts/long_run.sh [--minutes M] [--pages N] [--interval S] [--every S] [--dir FOLDER] [--cli PATH]
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
MINUTES=30
PAGES=2000
INTERVAL=5
EVERY=30
DIR=""
CLI="$ROOT/build/release/lumivale-cli"
while [ $# -gt 0 ]; do
    case "$1" in
        --minutes) MINUTES="$2"; shift 2 ;;
        --pages) PAGES="$2"; shift 2 ;;
        --interval) INTERVAL="$2"; shift 2 ;;
        --every) EVERY="$2"; shift 2 ;;
        --dir) DIR="$2"; shift 2 ;;
        --cli) CLI="$2"; shift 2 ;;
        *) echo "usage: $0 [--minutes M] [--pages N] [--interval S] [--every S] [--dir FOLDER] [--cli PATH]" >&2; exit 2 ;;
    esac
done
SERVE="$ROOT/build/release/bench/bench_serve"
[ -x "$CLI" ] && [ -x "$SERVE" ] || { echo "build the Release lumivale-cli and bench_serve first (scripts/bench.sh)" >&2; exit 1; }

WORK="$(mktemp -d "${DIR:-${TMPDIR:-/tmp}}/long-run-XXXXXX")"
SECONDS_TOTAL=$((MINUTES * 60))
exec 3< <("$SERVE" --pages "$PAGES" --seconds $((SECONDS_TOTAL + 60)) --every "$EVERY")
SERVER_PID=$!
read -r PORT <&3
for i in $(seq 0 $((PAGES - 1))); do echo "http://127.0.0.1:$PORT/item/$i"; done >"$WORK/list.txt"
cat >"$WORK/task.json" <<JSON
{"version": 1, "inputs": ["$WORK/list.txt"], "output": "$WORK/out",
 "options": {"interval": $INTERVAL, "workers": 16, "host_gap": 0, "retries": 0, "use_system_proxy": false},
 "fields": [{"name": "价格", "mode": "css", "expression": "#price", "id": "price"}]}
JSON
"$CLI" run "$WORK/task.json" >"$WORK/run.log" 2>&1 &
RUN_PID=$!
trap 'kill "$RUN_PID" "$SERVER_PID" 2>/dev/null || true' EXIT

echo "pages $PAGES, interval $INTERVAL s, $MINUTES min, output in $WORK"
printf '%8s %10s %10s %6s %8s\n' seconds rss_kib hwm_kib fds rounds
START=$(date +%s)
while :; do
    NOW=$(($(date +%s) - START))
    if ! kill -0 "$RUN_PID" 2>/dev/null; then
        echo "the run ended early:"; tail -5 "$WORK/run.log"; exit 1
    fi
    RSS=$(awk '/^VmRSS:/ {print $2}' "/proc/$RUN_PID/status")
    HWM=$(awk '/^VmHWM:/ {print $2}' "/proc/$RUN_PID/status")
    FDS=$(ls "/proc/$RUN_PID/fd" | wc -l)
    ROUNDS=$(grep -c "轮完成" "$WORK/run.log" || true)
    printf '%8d %10d %10d %6d %8d\n' "$NOW" "$RSS" "$HWM" "$FDS" "$ROUNDS"
    [ "$NOW" -ge "$SECONDS_TOTAL" ] && break
    sleep "$EVERY"
done
kill -TERM "$RUN_PID"
wait "$RUN_PID" || true
tail -1 "$WORK/run.log"
grep "轮完成" "$WORK/run.log" | tail -3
rm -rf "$WORK"
