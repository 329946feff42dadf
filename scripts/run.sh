#!/usr/bin/env bash
# Builds a Release binary and starts the desktop program.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$ROOT/scripts/deps.sh"
BUILD="$ROOT/build/release"
cmake -S "$ROOT" -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DLUMIVALE_TESTS=OFF >/dev/null
cmake --build "$BUILD" --target lumivale lumivale-cli -j"$(nproc)"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
    echo "No display found: start Lumivale from a desktop session, or run: xvfb-run $0"
    exit 1
fi
exec "$BUILD/lumivale" "$@"
