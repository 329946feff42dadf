#!/usr/bin/env bash
# Cross-builds the Windows programs and packs them for users, all on this Debian machine:
#   build/windows/dist/lumivale-<version>-windows-x64.zip   portable: unpack anywhere, start lumivale.exe
#   build/windows/dist/lumivale-<version>-setup.exe         installer (NSIS, Chinese pages)
# The kit of libraries comes first (scripts/windows-kit.sh: about half an hour the first time, then
# reused). What goes into the packages is CMake's install() (cmake/windows-package.cmake), packed
# by CPack. The unstripped programs stay in build/windows/release for scripts/symbolize-windows.sh.
#
#   scripts/build-windows.sh
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="$ROOT/build/windows/release"
DIST="$ROOT/build/windows/dist"
JOBS="${LUMIVALE_JOBS:-$(nproc)}"
export SOURCE_DATE_EPOCH="${SOURCE_DATE_EPOCH:-1672531200}"

log() { printf '[build-windows] %s\n' "$*" >&2; }

"$ROOT/scripts/install-missing.sh" g++-mingw-w64-x86-64-posix libz-mingw-w64-dev cmake ninja-build nsis \
    qttranslations5-l10n binutils-mingw-w64-x86-64
"$ROOT/scripts/windows-kit.sh"
KIT="$("$ROOT/scripts/windows-kit.sh" --prefix)"

# --- the programs ---------------------------------------------------------------------------
"$ROOT/scripts/configure-windows.sh" "$BUILD" "$KIT"
cmake --build "$BUILD" -j "$JOBS" --target lumivale lumivale-cli

# --- what a user gets -----------------------------------------------------------------------
# CPack lays out the program's folder once per package in its own scratch folder.
rm -rf "$DIST" "$BUILD/packages"
if ! (cd "$BUILD" && cpack -B "$BUILD/packages") >"$BUILD/packages.log" 2>&1; then
    tail -n 40 "$BUILD/packages.log" >&2
    log "packing failed; the whole log is $BUILD/packages.log"
    exit 1
fi
mkdir -p "$DIST"
mv "$BUILD"/packages/lumivale-*-windows-x64.zip "$BUILD"/packages/lumivale-*-setup.exe "$DIST/"
ZIP=$(ls "$DIST"/lumivale-*-windows-x64.zip)
SETUP=$(ls "$DIST"/lumivale-*-setup.exe)
log "zip:       $ZIP ($(stat -c %s "$ZIP") bytes)"
log "installer: $SETUP ($(stat -c %s "$SETUP") bytes)"
