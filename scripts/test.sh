#!/usr/bin/env bash
# Builds everything with AddressSanitizer and UndefinedBehaviorSanitizer and runs every test.
# LUMIVALE_JOBS: parallel jobs (default: the number of cores); LUMIVALE_TEST_REGEX: only the tests it matches.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$ROOT/scripts/deps.sh"
BUILD="$ROOT/build/test"
WERROR=OFF
if [ -n "${CI:-}" ]; then
    WERROR=ON
fi
JOBS="${LUMIVALE_JOBS:-$(nproc)}"
launcher=()
if command -v ccache >/dev/null; then
    launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
cmake -S "$ROOT" -B "$BUILD" -DCMAKE_BUILD_TYPE=Debug -DLUMIVALE_SANITIZE=ON -DLUMIVALE_WERROR="$WERROR" \
    "${launcher[@]}" >/dev/null
cmake --build "$BUILD" -j"$JOBS"
export QT_QPA_PLATFORM=offscreen
export XDG_RUNTIME_DIR="${XDG_RUNTIME_DIR:-$(mktemp -d)}"
chmod 700 "$XDG_RUNTIME_DIR"
cd "$BUILD"
# The credential-store tests need a real Secret Service: the tests run in a session bus of their
# own with gnome-keyring unlocked in it, its keyring in a scratch folder (never the user's).
KEYRING_DATA="$(mktemp -d)"
trap 'rm -rf "$KEYRING_DATA"' EXIT
dbus-run-session -- bash -c '
    echo -n lumivale-test | XDG_DATA_HOME="$0" gnome-keyring-daemon --unlock --components=secrets >/dev/null
    LUMIVALE_SECRET_SERVICE=1 ctest --output-on-failure -j"$1" ${2:+-R "$2"}' "$KEYRING_DATA" "$JOBS" "${LUMIVALE_TEST_REGEX:-}"
