#!/usr/bin/env bash
# The installer of scripts/build-windows.sh under wine, run by scripts/test-windows.sh once wine is
# up (its environment comes from scripts/wine-environment.sh): it installs silently for the
# current user (/S) and for all users (/S /AllUsers) with its shortcut and uninstaller entry, the
# installed program starts on what was installed and shows its main window, and the uninstaller
# removes what was installed and nothing else (the user's folders and preferences stay).
#
#   scripts/test-windows-installer.sh SETUP.exe
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
SETUP="$1"
source "$ROOT/scripts/wine-environment.sh" "$("$ROOT/scripts/windows-kit.sh" --prefix)"

failed=0
check() {
    local name="$1"
    shift
    if "$@"; then
        printf '[installer] ok: %s\n' "$name"
    else
        printf '[installer] FAILED: %s\n' "$name"
        failed=$((failed + 1))
    fi
}
wine_run() { "$ROOT/scripts/wine-run.sh" "$@" </dev/null >/dev/null 2>&1; }
# The installed program must run on what it installed, without the kit.
without_kit() { env -u QT_PLUGIN_PATH -u QT_QPA_PLATFORM WINEPATH= "$@"; }
window_shown() {
    local _
    for _ in $(seq 600); do
        xwininfo -root -tree 2>/dev/null | grep -q '"Lumivale"' && return 0
        sleep 0.1
    done
    return 1
}
# The uninstaller works from a copy of itself in the temporary folder: wait for it to finish.
uninstalled() {
    local _
    for _ in $(seq 300); do
        [ ! -e "$1/lumivale.exe" ] && [ ! -e "$1/uninstall.exe" ] && return 0
        sleep 0.2
    done
    return 1
}
registered() { "$ROOT/scripts/wine-run.sh" reg query "$1" /v DisplayVersion 2>/dev/null | grep -q DisplayVersion; }
unregistered() { ! "$ROOT/scripts/wine-run.sh" reg query "$1" >/dev/null 2>&1; }
PREFERENCES='HKCU\Software\TamsoSoftware\Quennic'
preference_kept() { "$ROOT/scripts/wine-run.sh" reg query "$PREFERENCES" /v config 2>/dev/null | grep -q kept; }
only_user_folder_left() {
    [ -z "$(find "$1" -type f ! -path '*/我的输出/*' 2>/dev/null)" ] && [ -e "$1/我的输出/记录.txt" ]
}

# One install, start and uninstall: MODE is "" (the current user) or /AllUsers; INSTDIR and KEY are
# where that mode installs and registers.
install_round() {
    local mode="$1" instdir="$2" key="$3" menu="$4" label="/S${1:+ $1}"
    # As on a Chinese Windows: the installer's pages and wine's own texts.
    (use_chinese_windows && without_kit "$ROOT/scripts/wine-run.sh" "$SETUP" /S $mode </dev/null >/dev/null 2>&1) || true
    check "$label installs into ${instdir#"$WINEPREFIX/"}" test -e "$instdir/lumivale.exe"
    [ -e "$instdir/lumivale.exe" ] || return 0
    check "$label adds the Start-menu shortcut" test -e "$menu"
    check "$label registers its uninstaller" registered "$key"

    (cd "$instdir" && without_kit "$ROOT/scripts/wine-run.sh" lumivale.exe </dev/null >/dev/null 2>&1 &)
    check "the installed lumivale.exe starts and shows its main window" window_shown
    wineserver -k >/dev/null 2>&1 || true

    # An output folder the user kept in the program's folder, and the preferences, survive the
    # uninstaller.
    mkdir -p "$instdir/我的输出"
    echo kept >"$instdir/我的输出/记录.txt"
    wine_run reg add "$PREFERENCES" /v config /d kept /f
    wine_run "$instdir/uninstall.exe" /S $mode || true
    uninstalled "$instdir" || true
    check "the uninstaller removes what it installed and keeps the user's folder" only_user_folder_left "$instdir"
    check "the uninstaller keeps the preferences" preference_kept
    check "the uninstaller removes the shortcut" test ! -e "$menu"
    check "the uninstaller removes its registry entry" unregistered "$key"
    rm -rf "$instdir"
}

USER_DIR=$(find "$WINEPREFIX/drive_c/users" -mindepth 1 -maxdepth 1 -type d ! -name Public | head -n 1)
KEY='Software\Microsoft\Windows\CurrentVersion\Uninstall\Lumivale'
install_round "" "$USER_DIR/AppData/Local/Programs/Lumivale" "HKCU\\$KEY" \
    "$USER_DIR/AppData/Roaming/Microsoft/Windows/Start Menu/Programs/Lumivale.lnk"
install_round /AllUsers "$WINEPREFIX/drive_c/Program Files/Lumivale" "HKLM\\$KEY" \
    "$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/Lumivale.lnk"

[ $failed -eq 0 ]
