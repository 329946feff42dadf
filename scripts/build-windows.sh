#!/usr/bin/env bash
# Cross-builds the Windows programs and packs them for users, all on this Debian machine:
#   build/windows/dist/lumivale-<version>-windows-x64.zip   portable: unpack anywhere, start lumivale.exe
#   build/windows/dist/lumivale-<version>-setup.exe         installer (NSIS, Chinese pages)
# The kit of libraries comes first (scripts/windows-kit.sh: about half an hour the first time, then
# reused). The unstripped programs stay in build/windows/release for scripts/symbolize-windows.sh.
#
#   scripts/build-windows.sh
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
TRIPLET=x86_64-w64-mingw32
BUILD="$ROOT/build/windows/release"
DIST="$ROOT/build/windows/dist"
JOBS="${LUMIVALE_JOBS:-$(nproc)}"
export SOURCE_DATE_EPOCH="${SOURCE_DATE_EPOCH:-1672531200}"

log() { printf '[build-windows] %s\n' "$*" >&2; }

"$ROOT/scripts/install-missing.sh" g++-mingw-w64-x86-64-posix libz-mingw-w64-dev cmake ninja-build nsis zip \
    qttranslations5-l10n binutils-mingw-w64-x86-64
"$ROOT/scripts/windows-kit.sh"
KIT="$("$ROOT/scripts/windows-kit.sh" --prefix)"

# --- the programs ---------------------------------------------------------------------------
"$ROOT/scripts/configure-windows.sh" "$BUILD" "$KIT"
cmake --build "$BUILD" -j "$JOBS" --target lumivale lumivale-cli
VERSION=$(sed -n 's/^!define VERSION "\(.*\)"/\1/p' "$BUILD/version.nsh")
[ -n "$VERSION" ] || { log "no version in $BUILD/version.nsh"; exit 1; }

# --- what a user gets -----------------------------------------------------------------------
NAME="lumivale-$VERSION"
STAGE="$DIST/stage/$NAME"
rm -rf "$DIST"
mkdir -p "$STAGE"

# DLLs are looked up where the kit and the MinGW runtime keep them; a name found in none of these
# is Windows' own (kernel32, user32, ws2_32...).
GCC_RUNTIME=$(dirname "$($TRIPLET-g++-posix -print-libgcc-file-name)")
SEARCH=("$KIT/bin" "$KIT/lib" "$GCC_RUNTIME" "/usr/$TRIPLET/lib")
find_dll() {
    local dir found
    for dir in "${SEARCH[@]}"; do
        found=$(find "$dir" -maxdepth 1 -iname "$1" -print -quit 2>/dev/null)
        if [ -n "$found" ]; then
            echo "$found"
            return
        fi
    done
}
declare -A COPIED=()
# Copies a program or plugin's DLLs, and theirs, beside the programs.
copy_dependencies() {
    local file="$1" dll path
    for dll in $($TRIPLET-objdump -p "$file" | sed -n 's/^\s*DLL Name: //p'); do
        [ -n "${COPIED[${dll,,}]:-}" ] && continue
        COPIED[${dll,,}]=1
        path=$(find_dll "$dll")
        [ -n "$path" ] || continue
        install -m 644 "$path" "$STAGE/$(basename "$path")"
        copy_dependencies "$path"
    done
}

install -m 755 "$BUILD/lumivale.exe" "$BUILD/lumivale-cli.exe" "$STAGE/"
# Qt's plugins: the Windows platform, the Windows styles, and the image formats of the icon and
# the guide's pictures.
for plugin in platforms/qwindows.dll styles/qwindowsvistastyle.dll imageformats/qico.dll imageformats/qjpeg.dll; do
    mkdir -p "$STAGE/$(dirname "$plugin")"
    install -m 644 "$KIT/plugins/$plugin" "$STAGE/$plugin"
done
for file in "$STAGE"/*.exe "$STAGE"/*/*.dll; do
    copy_dependencies "$file"
done
# Qt's own texts (standard buttons, file dialogs) in Chinese.
mkdir -p "$STAGE/translations"
install -m 644 /usr/share/qt5/translations/qtbase_zh_CN.qm "$STAGE/translations/"
# The icon and the guide's pictures, where the program looks for resources.
for resource in "$ROOT"/resources/*; do
    case "$resource" in
    *.ico | *.jpg | *.png) install -m 644 "$resource" "$STAGE/" ;;
    esac
done
# Qt looks for its plugins and translations relative to the program, not where the kit was built.
printf '[Paths]\r\nPrefix = .\r\nPlugins = .\r\nTranslations = translations\r\n' >"$STAGE/qt.conf"

# Debug information stays in the build folder; users get stripped copies.
find "$STAGE" \( -iname '*.exe' -o -iname '*.dll' \) -exec $TRIPLET-strip --strip-unneeded {} +
find "$STAGE" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +

log "files: $(find "$STAGE" -type f | wc -l), $(du -sh "$STAGE" | cut -f1) unpacked"

# --- the portable zip -----------------------------------------------------------------------
ZIP="$DIST/$NAME-windows-x64.zip"
(cd "$DIST/stage" && find "$NAME" | LC_ALL=C sort | zip -q -X -9 "$ZIP" -@)

# --- the installer --------------------------------------------------------------------------
# The file list, installed and removed one by one: the uninstaller removes only what it put there,
# so output folders a user kept in the program's folder survive it.
FILES="$DIST/installer-files.nsh"
UNFILES="$DIST/installer-unfiles.nsh"
: >"$FILES"
: >"$UNFILES"
while read -r dir; do
    rel="${dir#"$STAGE"}"
    win="${rel//\//\\}"
    printf 'SetOutPath "$INSTDIR%s"\n' "$win" >>"$FILES"
    find "$dir" -maxdepth 1 -type f | LC_ALL=C sort | while read -r file; do
        printf 'File "%s"\n' "$file" >>"$FILES"
        printf 'Delete "$INSTDIR%s\\%s"\n' "$win" "$(basename "$file")" >>"$UNFILES"
    done
done < <(find "$STAGE" -type d | LC_ALL=C sort)
# Folders deepest first, each only when empty.
find "$STAGE" -mindepth 1 -type d | LC_ALL=C sort -r | while read -r dir; do
    rel="${dir#"$STAGE"}"
    printf 'RMDir "$INSTDIR%s"\n' "${rel//\//\\}" >>"$UNFILES"
done
SETUP="$DIST/$NAME-setup.exe"
makensis -V2 -INPUTCHARSET UTF8 -DVERSION_NSH="$BUILD/version.nsh" -DFILES_NSH="$FILES" -DUNFILES_NSH="$UNFILES" \
    -DICON="$ROOT/resources/icon.ico" -DOUTFILE="$SETUP" "$ROOT/packaging/windows/installer.nsi"

log "zip:       $ZIP ($(stat -c %s "$ZIP") bytes)"
log "installer: $SETUP ($(stat -c %s "$SETUP") bytes)"
