#!/usr/bin/env bash
# A new user's first walk through the desktop program, driven with xdotool under Xvfb at 1280x720:
# enter a page the script serves on 127.0.0.1, add a field by double-clicking a candidate of the
# loaded sample, save it, start, change the page's price, wait for the notice, open the history.
# Screenshots of each step land in OUT_DIR (default build/walkthrough) as NN-step.png, to look at.
# A tool for people, not a test: the clicks are screen positions of the 1280x720 layout.
#
# Usage: scripts/walkthrough.sh [OUT_DIR]
# Environment: LUMIVALE_BIN the program to start (default build/release/lumivale, the shipped program
# without the screenshot hook, built or brought up to date).
set -euo pipefail

# Ends what the walk started; globals, as the exit trap runs after walk() has returned.
scratch="" server_pid="" app_pid=""
finish() {
    if [ -n "$app_pid" ]; then kill "$app_pid" 2>/dev/null || true; wait "$app_pid" 2>/dev/null || true; fi
    if [ -n "$server_pid" ]; then kill "$server_pid" 2>/dev/null || true; wait "$server_pid" 2>/dev/null || true; fi
    [ -n "$scratch" ] && rm -rf "$scratch"
}

walk() {
    local out="$1"
    scratch="$(mktemp -d)"
    export XDG_CONFIG_HOME="$scratch/config" XDG_CACHE_HOME="$scratch/cache" XDG_RUNTIME_DIR="$scratch/runtime"
    mkdir -p "$XDG_RUNTIME_DIR" "$scratch/site" && chmod 700 "$XDG_RUNTIME_DIR"
    trap finish EXIT

    page() {
        cat >"$scratch/site/item.html" <<HTML
<!DOCTYPE html>
<html lang="zh-CN"><head><meta charset="utf-8"><title>星河 X1 手机 - 星河数码旗舰店</title></head>
<body>
<h1 class="product-name">星河 X1 手机 8GB+256GB 曜石黑</h1>
<div class="price-box"><span class="label">到手价</span><span class="price" id="price">$1</span></div>
<p class="stock">库存：$2</p>
</body></html>
HTML
    }
    page "¥120.00" "有货"
    local port
    port="$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')"
    python3 -m http.server "$port" --bind 127.0.0.1 --directory "$scratch/site" >"$scratch/server.log" 2>&1 &
    server_pid=$!
    for _ in $(seq 50); do
        curl -sf "http://127.0.0.1:$port/item.html" >/dev/null && break
        sleep 0.1
    done

    local step=0
    shot() {
        step=$((step + 1))
        local file
        file="$(printf '%s/%02d-%s.png' "$out" "$step" "$1")"
        import -window root "$file"
        echo "$file"
    }
    click() { xdotool mousemove "$1" "$2" click 1; sleep 0.4; }
    double_click() { xdotool mousemove "$1" "$2" click --repeat 2 --delay 80 1; sleep 0.6; }
    # Replaces the text of the field at x y (the pointer stays there, so the keys go to it).
    retype() {
        click "$1" "$2"
        xdotool key ctrl+a
        xdotool type --delay 20 "$3"
        sleep 0.3
    }
    # Waits until a window whose name matches $1 is mapped.
    wait_window() {
        for _ in $(seq 100); do
            xdotool search --onlyvisible --name "$1" >/dev/null 2>&1 && return 0
            sleep 0.2
        done
        echo "no window named $1" >&2
        return 1
    }

    ASAN_OPTIONS=detect_leaks=0 "$LUMIVALE_BIN" >"$scratch/app.log" 2>&1 &
    app_pid=$!
    wait_window '^Lumivale$'
    sleep 1.5
    shot start

    # The task: the served page, an output folder of this walk, checks every 5 seconds.
    retype 400 97 "http://127.0.0.1:$port/item.html"
    retype 500 134 "$scratch/out"
    retype 120 347 "5"
    shot task

    # A field from the loaded sample: load, double-click the price, test it, save it.
    click 935 195
    wait_window '字段'
    sleep 1
    click 978 27
    sleep 2.5
    shot field-candidates
    double_click 280 303
    click 985 564
    sleep 2
    shot field-rule
    click 900 643
    sleep 1
    shot field-saved

    # Start: the first round records baselines.
    click 653 384
    sleep 4
    shot running

    # The price falls; the next round records the change and raises the notice.
    page "¥90.00" "有货"
    sleep 9
    shot notice

    # The history shows the change.
    click 58 634
    wait_window '变化记录'
    sleep 2
    shot history
    xdotool key Escape
    sleep 0.5
    click 762 384
    sleep 2
    shot stopped
}

if [ "${1:-}" = "--inner" ]; then
    walk "$2"
    exit 0
fi

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
OUT="${1:-$ROOT/build/walkthrough}"
BIN="${LUMIVALE_BIN:-}"
"$ROOT/scripts/deps.sh"
command -v xdotool >/dev/null || {
    SUDO=""
    [ "$(id -u)" -ne 0 ] && SUDO="sudo"
    $SUDO apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends xdotool
}
if [ -z "$BIN" ]; then
    BIN="$ROOT/build/release/lumivale"
    cmake -S "$ROOT" -B "$ROOT/build/release" -DCMAKE_BUILD_TYPE=Release -DLUMIVALE_TESTS=OFF >/dev/null
    cmake --build "$ROOT/build/release" --target lumivale -j"$(nproc)"
fi
mkdir -p "$OUT"
OUT="$(cd "$OUT" && pwd)"
LUMIVALE_BIN="$BIN" xvfb-run -a -s "-screen 0 1280x720x24" "$0" --inner "$OUT"
