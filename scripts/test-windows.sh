#!/usr/bin/env bash
# Cross-builds every test suite for Windows and runs it under wine with ctest (wine is ctest's
# emulator), then, when scripts/build-windows.sh has made one, installs the installer the way a
# user would. GUI tests run on Qt's offscreen platform; a virtual X display (Xvfb) serves wine
# itself and the installed program's window.
#
#   scripts/test-windows.sh [CTEST ARGUMENT...]     e.g. -R RunLock
#
# Uses the build folder of scripts/build-windows.sh (build/windows/release) and a wine prefix of
# its own (build/windows/wineprefix).
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
TRIPLET=x86_64-w64-mingw32
BUILD="$ROOT/build/windows/release"
JOBS="${LUMIVALE_JOBS:-$(nproc)}"

log() { printf '[test-windows] %s\n' "$*" >&2; }

"$ROOT/scripts/install-missing.sh" g++-mingw-w64-x86-64-posix libz-mingw-w64-dev cmake ninja-build wine wine64 \
    xvfb xauth fonts-noto-cjk x11-utils qttranslations5-l10n
"$ROOT/scripts/windows-kit.sh"
KIT="$("$ROOT/scripts/windows-kit.sh" --prefix)"
"$ROOT/scripts/configure-windows.sh" "$BUILD" "$KIT"
cmake --build "$BUILD" -j "$JOBS"

# --- wine -----------------------------------------------------------------------------------
source "$ROOT/scripts/wine-environment.sh" "$KIT"
trap stop_wine EXIT
start_wine
log "wine prefix $WINEPREFIX ready on display $DISPLAY"

# --- the suites -----------------------------------------------------------------------------
status=0
(cd "$BUILD" && ctest --output-on-failure --timeout 300 -j "$JOBS" "$@") || status=1

# Every skipped test with its reason (a skip is never silent), and the cases counted.
if [ -f "$BUILD/Testing/Temporary/LastTest.log" ]; then
    log "skipped tests and why:"
    awk '{ sub(/\r$/, "") }
         /^\[ RUN      \] / { name = $4 }
         /: Skipped$/ { getline reason; sub(/\r$/, "", reason); print "  " name ": " reason }
         /^\[==========\] [0-9]+ tests? from .* ran/ { ran += $2 }
         /^\[  PASSED  \] [0-9]+ tests?\./ { passed += $4 }
         /^\[  SKIPPED \] [0-9]+ tests?,/ { skipped += $4 }
         /^\[  FAILED  \] [0-9]+ tests?,/ { failed += $4 }
         END { printf "[test-windows] test cases: %d run, %d passed, %d skipped, %d failed\n",
                      ran, passed, skipped, failed }' \
        "$BUILD/Testing/Temporary/LastTest.log" >&2 || true
fi
[ $# -gt 0 ] && exit $status

# --- the installer --------------------------------------------------------------------------
SETUP=$(ls "$ROOT"/build/windows/dist/lumivale-*-setup.exe 2>/dev/null | head -n 1 || true)
if [ -n "$SETUP" ]; then
    "$ROOT/scripts/test-windows-installer.sh" "$SETUP" || status=1
else
    log "installer not checked: build/windows/dist has none (scripts/build-windows.sh makes it)"
fi
exit $status
