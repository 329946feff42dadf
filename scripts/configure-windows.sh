#!/usr/bin/env bash
# Configures the Windows cross-build (MinGW-w64 against the kit) in a build folder; shared by
# scripts/build-windows.sh and scripts/test-windows.sh, which build in the same folder.
#
#   scripts/configure-windows.sh BUILD_DIR KIT_PREFIX
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="$1"
KIT="$2"
mkdir -p "$(dirname "$BUILD")"
launcher=()
if command -v ccache >/dev/null; then
    launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
# Optimised with debug information: the programs a user gets are stripped copies, and a crash
# log's module offsets are resolved against these (scripts/symbolize-windows.sh).
cmake -G Ninja -S "$ROOT" -B "$BUILD" -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/mingw-w64-x86_64.cmake" \
    -DLUMIVALE_WINDOWS_KIT="$KIT" -DCMAKE_PREFIX_PATH="$KIT" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CROSSCOMPILING_EMULATOR="$ROOT/scripts/wine-run.sh" "${launcher[@]}" >"$BUILD.configure.log" 2>&1 || {
    tail -n 40 "$BUILD.configure.log" >&2
    echo "configure failed; the whole log is $BUILD.configure.log" >&2
    exit 1
}
