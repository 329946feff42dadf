#!/usr/bin/env bash
# Builds everything with AddressSanitizer and UndefinedBehaviorSanitizer and runs every test.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$ROOT/scripts/deps.sh"
BUILD="$ROOT/build/test"
WERROR=OFF
if [ -n "${CI:-}" ]; then
    WERROR=ON
fi
cmake -S "$ROOT" -B "$BUILD" -DCMAKE_BUILD_TYPE=Debug -DLUMIVALE_SANITIZE=ON -DLUMIVALE_WERROR="$WERROR" >/dev/null
cmake --build "$BUILD" -j"$(nproc)"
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
    LUMIVALE_SECRET_SERVICE=1 ctest --output-on-failure -j"$(nproc)"' "$KEYRING_DATA"
