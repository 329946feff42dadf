#!/usr/bin/env bash
# Whole-program checks of the Windows command-line program under wine, run by
# scripts/test-windows.sh once wine is up (its environment comes from scripts/wine-environment.sh):
# - the same answers as the Linux program for --help, for `extract` of a page named by a
#   drive-letter path, and for `run --once` over two pages of one loopback host with two workers;
# - a running task's lock keeps a second process out, and is released when the run ends;
# - Ctrl+C in the console stops a run gracefully;
# - scripts/symbolize-windows.sh resolves a module offset to its function and source line;
# - the installer (when scripts/build-windows.sh has made one) installs silently, the installed
#   program starts, and the uninstaller removes what was installed and nothing else.
#
#   scripts/test-windows-programs.sh BUILD_DIR
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="$1"
WIN_CLI="$BUILD/lumivale-cli.exe"
source "$ROOT/scripts/wine-environment.sh" "$("$ROOT/scripts/windows-kit.sh" --prefix)"
TMP="$(mktemp -d)"
SERVER_PID=""
TMUX_SOCKET="lumivale-test-windows-$$"
cleanup() {
    [ -n "$SERVER_PID" ] && kill "$SERVER_PID" 2>/dev/null || true
    tmux -L "$TMUX_SOCKET" kill-server 2>/dev/null || true
    rm -rf "$TMP"
}
trap cleanup EXIT

passed=0
failed=0
skipped=0
ok() {
    passed=$((passed + 1))
    printf '[programs] ok: %s\n' "$1"
}
bad() {
    failed=$((failed + 1))
    printf '[programs] FAILED: %s\n' "$1"
    [ $# -gt 1 ] && printf '%s\n' "$2" | sed 's/^/    /'
    return 0
}
skip() {
    skipped=$((skipped + 1))
    printf '[programs] skipped: %s\n' "$1"
}

# The Linux program to compare with: the sanitizer build of scripts/test.sh when it is there, else
# a plain build of its own.
LINUX_CLI="$ROOT/build/test/lumivale-cli"
if [ ! -x "$LINUX_CLI" ]; then
    LINUX_CLI="$ROOT/build/windows/linux/lumivale-cli"
    cmake -S "$ROOT" -B "$ROOT/build/windows/linux" -DCMAKE_BUILD_TYPE=Release -DLUMIVALE_TESTS=OFF >/dev/null
    cmake --build "$ROOT/build/windows/linux" -j "${LUMIVALE_JOBS:-$(nproc)}" --target lumivale-cli >/dev/null
fi
export QT_QPA_PLATFORM=offscreen

win() { "$ROOT/scripts/wine-run.sh" "$WIN_CLI" "$@"; }
# Times, durations, which check waited for its host and the folder of this run differ between two
# runs; the rest must not.
mask() {
    sed -E -e 's/\r$//' -e 's#\\\\#/#g' -e 's#\\#/#g' -e "s#Z:$TMP#<DIR>#g" -e "s#$TMP#<DIR>#g" \
        -e 's/[0-9]{4}-[0-9]{2}-[0-9]{2}[ T][0-9]{2}:[0-9]{2}:[0-9]{2}([,.][0-9]+)?([+-][0-9]{2}:?[0-9]{2})?/<TIME>/g' \
        -e 's/[0-9]+(\.[0-9]+)? 秒/<S> 秒/g' -e 's/"elapsed": [0-9.]+/"elapsed": <S>/g' \
        -e 's/（另等候同站间隔 <S> 秒）//'
}
same() {
    local name="$1" linux="$2" windows="$3"
    if [ "$(mask <<<"$linux")" = "$(mask <<<"$windows")" ]; then
        ok "$name"
    else
        bad "$name" "$(diff <(mask <<<"$linux") <(mask <<<"$windows") | head -n 20)"
    fi
}

# --- help -----------------------------------------------------------------------------------
same "--help as on Linux" "$("$LINUX_CLI" --help 2>&1)" "$(win --help 2>&1)"

# --- extract of a local page by a drive-letter path -------------------------------------------
mkdir -p "$TMP/pages"
cat >"$TMP/pages/a.html" <<'EOF'
<html><head><meta charset="utf-8"><title>价格页</title></head>
<body><p class="price">￥ 1,280.50</p><p class="name">示例商品</p></body></html>
EOF
cp "$TMP/pages/a.html" "$TMP/pages/b.html"
DRIVE_PATH="Z:${TMP//\//\\}\\pages\\a.html"
linux_out=$("$LINUX_CLI" extract "$TMP/pages/a.html" --mode css --expr .price 2>&1) || true
windows_out=$(win extract "$DRIVE_PATH" --mode css --expr .price 2>&1) || true
same "extract of $DRIVE_PATH as on Linux" "$linux_out" "$windows_out"
[ -n "$linux_out" ] || bad "extract printed nothing on Linux"

# --- run --once over a loopback host, two workers --------------------------------------------
PORT=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
python3 -m http.server "$PORT" --bind 127.0.0.1 --directory "$TMP/pages" >/dev/null 2>&1 &
SERVER_PID=$!
for _ in $(seq 50); do
    python3 -c "import socket; socket.create_connection(('127.0.0.1', $PORT), 1)" 2>/dev/null && break
    sleep 0.2
done
# The task as each program names its output folder.
write_task() {
    local file="$1" output="$2" options="$3"
    cat >"$file" <<EOF
{"version": 1,
 "inputs": ["http://127.0.0.1:$PORT/a.html", "http://127.0.0.1:$PORT/b.html"],
 "output": "$output",
 "options": $options,
 "fields": [{"name": "价格", "mode": "css", "expression": ".price", "id": "f-price"},
            {"name": "标题", "mode": "title", "id": "f-title"}]}
EOF
}
for gap in 1 0; do
    options="{\"once\": true, \"workers\": 2, \"host_gap\": $gap}"
    write_task "$TMP/linux-$gap.json" "$TMP/out-linux-$gap" "$options"
    write_task "$TMP/windows-$gap.json" "Z:${TMP//\//\\\\}\\\\out-windows-$gap" "$options"
    linux_out=$(timeout 120 "$LINUX_CLI" run "$TMP/linux-$gap.json" 2>&1) || true
    started=$SECONDS
    windows_status=0
    windows_out=$(timeout 120 "$ROOT/scripts/wine-run.sh" "$WIN_CLI" run "Z:${TMP//\//\\}\\windows-$gap.json" 2>&1) ||
        windows_status=$?
    if [ $windows_status -eq 124 ]; then
        bad "run --once, two workers, host gap $gap: still running after 120 s" "$windows_out"
        wineserver -k 2>/dev/null || true
        "$ROOT/scripts/wine-run.sh" wineboot </dev/null >/dev/null 2>&1 || true
        continue
    fi
    printf '[programs] run --once, host gap %s: ended with %s after %s s\n' "$gap" "$windows_status" $((SECONDS - started))
    # Two workers finish the two pages in either order, on either system: the lines are compared
    # as a set.
    same "run --once, two workers, host gap $gap, as on Linux" \
        "$(sed "s#out-linux-$gap#OUT#g" <<<"$linux_out" | mask | LC_ALL=C sort)" \
        "$(sed "s#out-windows-$gap#OUT#g" <<<"$windows_out" | mask | LC_ALL=C sort)"
    # The hang at exit this guards against came in about one run of five: one run proves little.
    hung=0
    for _ in 1 2 3 4 5; do
        rm -rf "$TMP/out-windows-$gap"
        repeat_status=0
        timeout 60 "$ROOT/scripts/wine-run.sh" "$WIN_CLI" run "Z:${TMP//\//\\}\\windows-$gap.json" >/dev/null 2>&1 ||
            repeat_status=$?
        if [ $repeat_status -eq 124 ]; then
            hung=$((hung + 1))
            wineserver -k 2>/dev/null || true
            "$ROOT/scripts/wine-run.sh" wineboot </dev/null >/dev/null 2>&1 || true
        fi
    done
    [ $hung -eq 0 ] && ok "run --once, two workers, host gap $gap: five more runs each end" ||
        bad "run --once, two workers, host gap $gap: $hung of five more runs did not end within 60 s"
done

# --- the run lock between two processes, and Ctrl+C ------------------------------------------
write_task "$TMP/long.json" "Z:${TMP//\//\\\\}\\\\out-long" '{"interval": 3600}'
LONG_TASK="Z:${TMP//\//\\}\\long.json"
LOCK="$TMP/out-long/_pellory/monitor.lock"
tmux -L "$TMUX_SOCKET" new-session -d -x 200 -y 50 \
    "'$ROOT/scripts/wine-run.sh' '$WIN_CLI' run '$LONG_TASK' >'$TMP/long.out' 2>&1; echo \$? >'$TMP/long.status'"
for _ in $(seq 300); do
    grep -q '第 1 轮完成' "$TMP/long.out" 2>/dev/null && break
    sleep 0.2
done
if ! grep -q '第 1 轮完成' "$TMP/long.out" 2>/dev/null; then
    bad "a long run under a console finishes its first round" "$(cat "$TMP/long.out" 2>/dev/null)"
else
    [ -e "$LOCK" ] && ok "a running task holds its lock file" || bad "a running task holds its lock file"
    second_status=0
    second_out=$(timeout 120 "$ROOT/scripts/wine-run.sh" "$WIN_CLI" run "$LONG_TASK" 2>&1) || second_status=$?
    if [ $second_status -eq 1 ] && grep -q '该保存目录正在被另一个监测任务使用' <<<"$second_out"; then
        ok "a second process is kept out while the first runs"
    else
        bad "a second process is kept out while the first runs (exit $second_status)" "$second_out"
    fi
    tmux -L "$TMUX_SOCKET" send-keys C-c
    for _ in $(seq 300); do
        [ -s "$TMP/long.status" ] && break
        sleep 0.2
    done
    if [ ! -s "$TMP/long.status" ]; then
        # wine turns a console's Ctrl+C into the program's console event only when it owns the
        # terminal; where it does not, the run cannot see it at all.
        skip "Ctrl+C: wine did not deliver the console's Ctrl+C within 60 s (the run is stopped by force)"
        tmux -L "$TMUX_SOCKET" kill-server 2>/dev/null || true
        wineserver -k 2>/dev/null || true
        "$ROOT/scripts/wine-run.sh" wineboot </dev/null >/dev/null 2>&1 || true
    else
        status=$(cat "$TMP/long.status")
        if [ "$status" = 0 ] && tr -d '\r' <"$TMP/long.out" | tail -n 1 | grep -q '已停止 | 累计变化 0，失败 0$' &&
            [ ! -e "$LOCK" ]; then
            ok "Ctrl+C in the console stops the run gracefully and releases the lock"
        else
            bad "Ctrl+C in the console stops the run gracefully (exit $status, lock left: $([ -e "$LOCK" ] && echo yes || echo no))" \
                "$(tail -n 5 "$TMP/long.out")"
        fi
        third_status=0
        third_out=$(timeout 120 "$ROOT/scripts/wine-run.sh" "$WIN_CLI" run "$LONG_TASK" --once 2>&1) || third_status=$?
        [ $third_status -eq 0 ] && ok "the next process runs once the lock is released" ||
            bad "the next process runs once the lock is released (exit $third_status)" "$third_out"
    fi
fi

# --- symbolizing a crash log ------------------------------------------------------------------
# A frame as the crash log writes it, made from the address of the program's main function.
# awk reads to the end: stopping early would end the writer by SIGPIPE, a failure under pipefail.
base=$(x86_64-w64-mingw32-objdump -p "$WIN_CLI" | awk '$1 == "ImageBase" && !found { print $2; found = 1 }')
main=$(x86_64-w64-mingw32-nm "$WIN_CLI" | awk '$3 == "main" && !found { print $1; found = 1 }')
if [ -n "$main" ]; then
    frame=$(printf 'lumivale-cli.exe+0x%x (main+0x10) [0x%x]' $((0x$main - 0x$base + 16)) $((0x$main + 16)))
    resolved=$(printf '2024-01-01 00:00:00\nlumivale::Error: 测试\n%s\n' "$frame" |
        LUMIVALE_WINDOWS_BUILD="$BUILD" "$ROOT/scripts/symbolize-windows.sh")
    grep -q '=> main at .*cli_main\.cpp:[0-9]' <<<"$resolved" && ok "symbolize-windows.sh resolves a module offset" ||
        bad "symbolize-windows.sh resolves a module offset" "$resolved"
else
    bad "symbolize-windows.sh: no main symbol in $WIN_CLI"
fi

# --- the installer ------------------------------------------------------------------------------
SETUP=$(ls "$ROOT"/build/windows/dist/lumivale-*-setup.exe 2>/dev/null | head -n 1 || true)
if [ -z "$SETUP" ]; then
    skip "installer: build/windows/dist has none (scripts/build-windows.sh makes it)"
else
    (
        # The installed program must run on what it installed, without the kit; the installer
        # runs as on a Chinese Windows.
        use_chinese_windows
        export WINEPATH=""
        unset QT_PLUGIN_PATH
        "$ROOT/scripts/wine-run.sh" "$SETUP" /S </dev/null >/dev/null 2>&1
    ) || true
    INSTALLED=$(find "$WINEPREFIX/drive_c/users" -ipath '*/Programs/Lumivale/lumivale.exe' 2>/dev/null | head -n 1)
    KEY='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Lumivale'
    if [ -z "$INSTALLED" ]; then
        bad "the installer installs silently for the current user" "$(find "$WINEPREFIX/drive_c/users" -iname 'lumivale*' | head)"
    else
        ok "the installer installs silently for the current user"
        INSTDIR=$(dirname "$INSTALLED")
        MENU=$(find "$WINEPREFIX/drive_c/users" -ipath '*/Start Menu/Programs/Lumivale.lnk' | head -n 1)
        [ -n "$MENU" ] && ok "the installer adds the Start-menu shortcut" || bad "the installer adds the Start-menu shortcut"
        "$ROOT/scripts/wine-run.sh" reg query "$KEY" /v DisplayVersion 2>/dev/null | grep -q DisplayVersion &&
            ok "the installer registers its uninstaller" || bad "the installer registers its uninstaller"
        # The installed program starts and shows its main window (an X window of that title).
        (
            export WINEPATH=""
            unset QT_PLUGIN_PATH QT_QPA_PLATFORM
            cd "$INSTDIR" && "$ROOT/scripts/wine-run.sh" lumivale.exe </dev/null >/dev/null 2>&1 &
        )
        shown=no
        for _ in $(seq 600); do
            if xwininfo -root -tree 2>/dev/null | grep -q '"Lumivale"'; then
                shown=yes
                break
            fi
            sleep 0.1
        done
        [ $shown = yes ] && ok "the installed lumivale.exe starts and shows its main window" ||
            bad "the installed lumivale.exe starts and shows its main window"
        wineserver -k >/dev/null 2>&1 || true
        # An output folder the user kept in the program's folder survives the uninstaller.
        mkdir -p "$INSTDIR/我的输出"
        echo kept >"$INSTDIR/我的输出/记录.txt"
        "$ROOT/scripts/wine-run.sh" "$INSTDIR/uninstall.exe" /S </dev/null >/dev/null 2>&1 || true
        # The uninstaller works from a copy of itself in the temporary folder: wait for it.
        for _ in $(seq 300); do
            [ ! -e "$INSTALLED" ] && [ ! -e "$INSTDIR/uninstall.exe" ] && break
            sleep 0.2
        done
        left=$(find "$INSTDIR" -type f ! -path '*/我的输出/*' 2>/dev/null | head -n 5)
        if [ -z "$left" ] && [ -e "$INSTDIR/我的输出/记录.txt" ] && [ ! -e "$MENU" ]; then
            ok "the uninstaller removes what it installed and keeps the user's folder"
        else
            bad "the uninstaller removes what it installed and keeps the user's folder" "left: $left"
        fi
        "$ROOT/scripts/wine-run.sh" reg query "$KEY" >/dev/null 2>&1 &&
            bad "the uninstaller removes its registry entry" || ok "the uninstaller removes its registry entry"
        rm -rf "$INSTDIR"
    fi
fi

printf 'programs: %d passed, %d failed, %d skipped\n' "$passed" "$failed" "$skipped"
[ $failed -eq 0 ]
