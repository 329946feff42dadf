#!/usr/bin/env bash
# Starts the desktop program under Xvfb at several screen sizes and saves one PNG screenshot of each
# whole screen, so the windows can be looked at without a desktop.
#
# Usage: scripts/screenshots.sh [OUT_DIR]        (default: build/screenshots)
# Environment:
#   SIZES  screen sizes, default "1920x1040 1280x720 1024x600"
#   OPEN   what the program shows before the picture, comma-separated, in order (passed on as
#          LUMIVALE_SCREENSHOT_OPEN): sample, notice, notifications, batch, source_menu, usage,
#          advanced, field, history
#   TRAY   1 to run a system tray (trayer) at the lower right corner before the program starts
#   NAME   file name prefix, default "main"; files are NAME-WIDTHxHEIGHT.png
#   WAIT   seconds from the program's window appearing to the picture, default 2
#   LUMIVALE_BIN  the program to start, default build/release/lumivale (built when missing)
set -euo pipefail
# One screen: optional tray, the program, wait for its window, picture, end everything started here.
shoot() {
    local size="$1" file="$2"
    local scratch
    scratch="$(mktemp -d)"
    # Preferences, caches and the runtime folder of this run only: the user's own stay untouched.
    export XDG_CONFIG_HOME="$scratch/config" XDG_CACHE_HOME="$scratch/cache" XDG_RUNTIME_DIR="$scratch/runtime"
    mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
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
    LUMIVALE_SCREENSHOT_OPEN="${OPEN:-}" ASAN_OPTIONS=detect_leaks=0 "$LUMIVALE_BIN" &
    local app_pid=$!
    for _ in $(seq 100); do
        xwininfo -root -tree 2>/dev/null | grep -q '"Lumivale"' && break
        sleep 0.1
    done
    sleep "$WAIT"
    import -window root "$file"
    kill "$app_pid" 2>/dev/null || true
    wait "$app_pid" 2>/dev/null || true
    if [ -n "$tray_pid" ]; then
        kill "$tray_pid" 2>/dev/null || true
        wait "$tray_pid" 2>/dev/null || true
    fi
    rm -rf "$scratch"
    echo "$size: $file"
}

if [ "${1:-}" = "--inner" ]; then
    shoot "$2" "$3"
    exit 0
fi


ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
OUT="${1:-$ROOT/build/screenshots}"
SIZES="${SIZES:-1920x1040 1280x720 1024x600}"
NAME="${NAME:-main}"
WAIT="${WAIT:-2}"
BIN="${LUMIVALE_BIN:-$ROOT/build/release/lumivale}"

"$ROOT/scripts/deps.sh"
if [ ! -x "$BIN" ]; then
    cmake -S "$ROOT" -B "$ROOT/build/release" -DCMAKE_BUILD_TYPE=Release -DLUMIVALE_TESTS=OFF >/dev/null
    cmake --build "$ROOT/build/release" --target lumivale -j"$(nproc)"
fi
mkdir -p "$OUT"
OUT="$(cd "$OUT" && pwd)"

for size in $SIZES; do
    file="$OUT/$NAME-$size.png"
    OPEN="${OPEN:-}" TRAY="${TRAY:-0}" WAIT="$WAIT" LUMIVALE_BIN="$BIN" \
        xvfb-run -a -s "-screen 0 ${size}x24" "$0" --inner "$size" "$file"
done
