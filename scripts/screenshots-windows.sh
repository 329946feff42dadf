#!/usr/bin/env bash
# Screenshots of the real Windows program as a user gets it: lumivale.exe from the portable zip of
# scripts/build-windows.sh, started under wine in a wine desktop window (title bars and frames as
# Windows draws them) on Xvfb, with only the zip's own DLLs, plugins and qt.conf. The shipped
# program has no screenshot hook: lumivale-shots.exe (the same program with the test-only hook of
# scripts/screenshots.sh, LUMIVALE_SCREENSHOT_OPEN) is cross-built and put beside it.
#
#   scripts/screenshots-windows.sh [OUT_DIR]       (default build/windows/screenshots)
# Environment: SIZES (default "1280x720 1024x600"), SHOTS (names from the list below), WAIT
# (seconds from the last step to the picture, default 2).
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
OUT="${1:-$ROOT/build/windows/screenshots}"
SIZES="${SIZES:-1280x720 1024x600}"
WAIT="${WAIT:-2}"

ALL_SHOTS=(
    "main sample"
    "usage sample,usage"
    "notice sample,notice"
    "field-candidates sample,demo,field,load"
    "history sample,demo,history,rows"
    "trend sample,demo,history,trend"
)

"$ROOT/scripts/install-missing.sh" wine wine64 xvfb xauth imagemagick unzip fonts-noto-cjk
ZIP=$(ls "$ROOT"/build/windows/dist/lumivale-*-windows-x64.zip 2>/dev/null | head -n 1 || true)
[ -n "$ZIP" ] || { echo "no zip in build/windows/dist: run scripts/build-windows.sh first" >&2; exit 1; }
KIT="$("$ROOT/scripts/windows-kit.sh" --prefix)"

mkdir -p "$OUT"
rm -rf "$OUT/app"
unzip -q "$ZIP" -d "$OUT/app"
APP=$(ls -d "$OUT"/app/lumivale-*)
BUILD="$ROOT/build/windows/release"
cmake --build "$BUILD" --target lumivale-shots -j "${LUMIVALE_JOBS:-$(nproc)}" >/dev/null
install -m 755 "$BUILD/lumivale-shots.exe" "$APP/"

source "$ROOT/scripts/wine-environment.sh" "$KIT"
# What the zip holds must be enough: nothing from the kit.
export WINEPATH=""
unset QT_PLUGIN_PATH
trap stop_wine EXIT
use_chinese_windows

for size in $SIZES; do
    LUMIVALE_SCREEN="$size" start_wine
    for entry in "${ALL_SHOTS[@]}"; do
        name="${entry%% *}"
        steps="${entry#* }"
        if [ -n "${SHOTS:-}" ] && ! grep -qw -- "$name" <<<"$SHOTS"; then
            continue
        fi
        ready="$(mktemp -u "$OUT/ready.XXXXXX")"
        file="$OUT/$name-$size.png"
        (cd "$APP" && LUMIVALE_SCREENSHOT_OPEN="$steps" LUMIVALE_SCREENSHOT_READY="$(windows_path "$ready")" \
            wine explorer "/desktop=lumivale,$size" lumivale-shots.exe </dev/null >/dev/null 2>&1 &)
        for _ in $(seq 600); do
            [ -e "$ready" ] && break
            sleep 0.1
        done
        [ -e "$ready" ] || echo "$name-$size: the program did not finish its steps" >&2
        sleep "$WAIT"
        import -window root "$file"
        rm -f "$ready"
        # The program and its desktop end with this prefix's wine server.
        wineserver -k >/dev/null 2>&1 || true
        setsid wineserver -p </dev/null >/dev/null 2>&1
        echo "$file"
    done
    stop_wine
done
