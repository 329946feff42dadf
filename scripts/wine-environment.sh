# Sourced by the scripts that run the cross-built programs under wine:
#   source scripts/wine-environment.sh KIT_PREFIX
# Sets up wine's environment (its own prefix in build/windows/wineprefix, the kit's DLLs and Qt's
# plugins on the search paths) and defines start_wine, which starts a virtual X display and wine's
# background services; the caller stops them with stop_wine.
_lumivale_root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
_lumivale_kit="$1"

# A Linux path as wine sees it: drive Z: is the root folder.
windows_path() {
    local path="${1//\//\\}"
    echo "Z:$path"
}

export WINEPREFIX="${WINEPREFIX:-$_lumivale_root/build/windows/wineprefix}"
export WINEARCH=win64
export WINEDEBUG="${WINEDEBUG:--all}"
# No .NET or browser-engine installers on a new prefix (nothing here uses them), and no menu
# entries in the Linux desktop for the shortcuts an installer makes.
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
_lumivale_gcc="$(dirname "$(x86_64-w64-mingw32-g++-posix -print-libgcc-file-name)")"
WINEPATH="$(windows_path "$_lumivale_kit/bin");$(windows_path "$_lumivale_kit/lib")"
WINEPATH="$WINEPATH;$(windows_path "$_lumivale_gcc");$(windows_path /usr/x86_64-w64-mingw32/lib)"
export WINEPATH
export QT_PLUGIN_PATH="$(windows_path "$_lumivale_kit/plugins")"
# Qt's offscreen platform on Windows reads font files from one folder (no system font lookup):
# the same Chinese and Latin fonts as the Linux tests see.
_lumivale_fonts="$(dirname "$WINEPREFIX")/qt-fonts"
mkdir -p "$_lumivale_fonts"
for _lumivale_font in /usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc /usr/share/fonts/opentype/noto/NotoSansCJK-Bold.ttc \
    /usr/share/fonts/truetype/dejavu/DejaVuSans.ttf /usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf; do
    [ -e "$_lumivale_font" ] && ln -sf "$_lumivale_font" "$_lumivale_fonts/"
done
export QT_QPA_FONTDIR="$(windows_path "$_lumivale_fonts")"

# Makes wine behave as a Chinese Windows (code page 936, Chinese dialog fonts) for what wine draws
# itself: window frames, the installer's pages. Generates the zh_CN.UTF-8 locale when missing.
use_chinese_windows() {
    if ! locale -a 2>/dev/null | grep -qix 'zh_CN.utf-\?8'; then
        local sudo=""
        [ "$(id -u)" -ne 0 ] && sudo="sudo"
        "$_lumivale_root/scripts/install-missing.sh" locales
        $sudo localedef -i zh_CN -c -f UTF-8 zh_CN.UTF-8
    fi
    export LANG=zh_CN.UTF-8
    unset LC_ALL
}

LUMIVALE_XVFB_PID=""
# Starts Xvfb on a free display (screen size LUMIVALE_SCREEN, default 1280x720) and wine's
# services. wine's services outlive the program that starts them and keep whatever output they
# inherited open (a ctest run would wait on them forever): they start here, detached.
start_wine() {
    local fdfile
    fdfile="$(mktemp)"
    Xvfb -displayfd 3 -screen 0 "${LUMIVALE_SCREEN:-1280x720}x24" -nolisten tcp 3>"$fdfile" </dev/null >/dev/null 2>&1 &
    LUMIVALE_XVFB_PID=$!
    local waited=0
    while [ ! -s "$fdfile" ] && [ $waited -lt 300 ]; do
        sleep 0.1
        waited=$((waited + 1))
    done
    [ -s "$fdfile" ] || { echo "Xvfb did not start" >&2; return 1; }
    export DISPLAY=":$(head -n 1 "$fdfile")"
    rm -f "$fdfile"
    mkdir -p "$WINEPREFIX"
    setsid wineserver -p </dev/null >/dev/null 2>&1
    setsid wine wineboot </dev/null >/dev/null 2>&1
    # wine links the user's Desktop and Documents to the Linux home folder: shortcuts and files
    # the programs put there stay inside the prefix instead.
    local folder
    for folder in "$WINEPREFIX"/drive_c/users/*/*; do
        if [ -L "$folder" ]; then
            rm "$folder"
            mkdir "$folder"
        fi
    done
}

# Ends what start_wine started: this prefix's wine server (and its programs) and the display.
stop_wine() {
    wineserver -k >/dev/null 2>&1 || true
    if [ -n "$LUMIVALE_XVFB_PID" ]; then
        kill "$LUMIVALE_XVFB_PID" 2>/dev/null || true
        LUMIVALE_XVFB_PID=""
    fi
}
