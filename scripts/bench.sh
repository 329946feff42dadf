#!/usr/bin/env bash
# Builds the benchmarks in Release and runs them.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$ROOT/scripts/deps.sh"
BUILD="$ROOT/build/release"
cmake -S "$ROOT" -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DLUMIVALE_TESTS=OFF -DLUMIVALE_BENCH=ON >/dev/null
cmake --build "$BUILD" -j"$(nproc)"
for b in "$BUILD"/bench/bench_*; do
    [ -x "$b" ] && "$b" "$@"
done
