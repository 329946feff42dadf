#!/usr/bin/env bash
# Starts the desktop program under Xvfb and saves PNG screenshots of the whole screen, so the main
# window and every dialog can be looked at without a desktop. It runs lumivale-shots, the program
# plus a test-only hook (tests/shots) that opens the dialogs and fills them as its environment
# (LUMIVALE_SCREENSHOT_OPEN) says; the shipped lumivale has no such hook.
#
# Usage: scripts/screenshots.sh [OUT_DIR]        (default: build/screenshots)
# Without OPEN it takes every picture of the list below at every size: NAME-WIDTHxHEIGHT.png.
# Environment:
#   SIZES  screen sizes, default "1920x1040 1280x720 1024x600"
#   SHOTS  names from the list below to take, default all of them
#   OPEN   take one picture of this comma-separated list of steps instead (see tests/shots/screenshot_hook.h):
#          sample, demo, notice, notifications, batch, source_menu, usage, advanced, field, edit,
#          history, load, pick, stock, threshold, alerts, line_tip, page2, page3, page4, rows, details, trend,
#          channels, channel, test, site, browse, auto, run, targets, overview, overview_rows
#   NAME   file name prefix of that one picture, default "main"
#   TRAY   1 to run a system tray (trayer) at the lower right corner before the program starts
#   WAIT   seconds from the last step to the picture, default 1.5
#   LUMIVALE_BIN  the program to start, default build/release/lumivale-shots (built, or brought up to date)
set -euo pipefail

# name and the steps that lead to its picture
ALL_SHOTS=(
    "main sample"
    "notice sample,notice"
    "notifications sample,notice,notifications"
    "notice-alerts sample,alerts"
    "notifications-alerts sample,alerts,notifications"
    "notifications-tip sample,alerts,notifications,line_tip"
    "source-menu sample,source_menu"
    "batch sample,batch"
    "field-candidates sample,demo,field,load"
    "field-rule sample,demo,field,load,pick"
    "field-hints sample,demo,field,load,stock"
    "field-number sample,demo,field,load,pick,threshold"
    "advanced-network sample,advanced"
    "advanced-notices sample,advanced,page2"
    "advanced-channels sample,channels,advanced,page3"
    "advanced-browser sample,auto,advanced,page4"
    "field-browser-offer site,field,load"
    "field-browser-loaded site,field,load,browse"
    "run-browser-log site,auto,run"
    "channel-editor sample,channels,advanced,page3,channel"
    "channel-test sample,channels,advanced,page3,test"
    "history sample,demo,history,rows"
    "history-details sample,demo,history,details"
    "trend sample,demo,history,trend"
    "usage sample,usage"
    "overview targets,overview,overview_rows"
)

# One screen: optional tray, the program, wait for its steps, picture, end everything started here.
shoot() {
    local size="$1" file="$2"
    local scratch
    scratch="$(mktemp -d)"
    # Preferences, caches, temporary files and the runtime folder of this run only: the user's own
    # stay untouched.
    # The browser's profile lives in the per-user data folder: a scratch one here too.
    export XDG_CONFIG_HOME="$scratch/config" XDG_CACHE_HOME="$scratch/cache" XDG_RUNTIME_DIR="$scratch/runtime"
    export XDG_DATA_HOME="$scratch/data"
    export TMPDIR="$scratch/tmp"
    mkdir -p "$XDG_RUNTIME_DIR" "$TMPDIR" && chmod 700 "$XDG_RUNTIME_DIR"
    local tray_pid=""
    if [ "${TRAY:-0}" = "1" ]; then
        trayer --edge bottom --align right --widthtype request --height 28 --SetDockType true \
               --transparent false --tint 0xe8edf5 &
        tray_pid=$!
        for _ in $(seq 50); do
            xwininfo -root -tree 2>/dev/null | grep -q '"panel"' && break
            sleep 0.1
        done
    fi
    local ready="$scratch/ready"
    LUMIVALE_SCREENSHOT_OPEN="${OPEN:-}" LUMIVALE_SCREENSHOT_READY="$ready" ASAN_OPTIONS=detect_leaks=0 \
        "$LUMIVALE_BIN" &
    local app_pid=$!
    for _ in $(seq 300); do
        [ -e "$ready" ] && break
        sleep 0.1
    done
    [ -e "$ready" ] || echo "$file: the program did not finish its steps" >&2
    sleep "$WAIT"
    import -window root "$file"
    kill "$app_pid" 2>/dev/null || true
    wait "$app_pid" 2>/dev/null || true
    if [ -n "$tray_pid" ]; then
        kill "$tray_pid" 2>/dev/null || true
        wait "$tray_pid" 2>/dev/null || true
    fi
    rm -rf "$scratch"
    echo "$file"
}

if [ "${1:-}" = "--inner" ]; then
    shoot "$2" "$3"
    exit 0
fi

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
OUT="${1:-$ROOT/build/screenshots}"
SIZES="${SIZES:-1920x1040 1280x720 1024x600}"
WAIT="${WAIT:-1.5}"
BIN="${LUMIVALE_BIN:-}"

"$ROOT/scripts/deps.sh"
if [ -z "$BIN" ]; then
    BIN="$ROOT/build/release/lumivale-shots"
    cmake -S "$ROOT" -B "$ROOT/build/release" -DCMAKE_BUILD_TYPE=Release -DLUMIVALE_TESTS=OFF >/dev/null
    cmake --build "$ROOT/build/release" --target lumivale-shots -j"$(nproc)"
fi
mkdir -p "$OUT"
OUT="$(cd "$OUT" && pwd)"

if [ -n "${OPEN:-}" ] || [ -n "${NAME:-}" ]; then
    plan=("${NAME:-main} ${OPEN:-}")
else
    plan=()
    for entry in "${ALL_SHOTS[@]}"; do
        if [ -z "${SHOTS:-}" ] || [[ " $SHOTS " == *" ${entry%% *} "* ]]; then
            plan+=("$entry")
        fi
    done
fi

for entry in "${plan[@]}"; do
    name="${entry%% *}"
    steps="${entry#* }"
    [ "$steps" = "$name" ] && steps=""
    for size in $SIZES; do
        OPEN="$steps" TRAY="${TRAY:-0}" WAIT="$WAIT" LUMIVALE_BIN="$BIN" \
            xvfb-run -a -s "-screen 0 ${size}x24" "$0" --inner "$size" "$OUT/$name-$size.png"
    done
done
