#!/usr/bin/env bash
# Builds the engine and fetching tests with ThreadSanitizer (build/tsan) and runs them; every data
# race or lock-order problem is reported, and the script fails when there is any.
#
#   scripts/tsan.sh [GTEST_FILTER]   the engine and fetching suites (default: all of their tests)
#
# LUMIVALE_JOBS: parallel build jobs (default: the number of cores).
#
# scripts/tsan.supp silences what lies wholly inside Qt and the system libraries, which are not
# built with the sanitizer; reports that reach our code are never suppressed.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="$ROOT/build/tsan"
SUITES=(test_engine test_targets)
JOBS="${LUMIVALE_JOBS:-$(nproc)}"

"$ROOT/scripts/deps.sh"
launcher=()
if command -v ccache >/dev/null; then
    launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
cmake -S "$ROOT" -B "$BUILD" -DCMAKE_BUILD_TYPE=Debug -DLUMIVALE_SANITIZE=OFF -DLUMIVALE_TESTS=ON \
    -DCMAKE_CXX_FLAGS="-fsanitize=thread -O1 -g -fno-omit-frame-pointer" -DCMAKE_C_FLAGS="-fsanitize=thread -O1 -g" \
    -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread "${launcher[@]}" >/dev/null
if ! cmake --build "$BUILD" -j"$JOBS" --target "${SUITES[@]}" >"$BUILD/build.log" 2>&1; then
    tail -n 40 "$BUILD/build.log" >&2
    exit 1
fi

export QT_QPA_PLATFORM=offscreen
export XDG_RUNTIME_DIR="${XDG_RUNTIME_DIR:-$(mktemp -d)}"
chmod 700 "$XDG_RUNTIME_DIR"
export TSAN_OPTIONS="suppressions=$ROOT/scripts/tsan.supp halt_on_error=0 second_deadlock_stack=1 history_size=5"
# ThreadSanitizer needs the classic memory layout; newer kernels randomise too much for it.
RUN=()
if command -v setarch >/dev/null && setarch "$(uname -m)" -R true 2>/dev/null; then
    RUN=(setarch "$(uname -m)" -R)
fi

status=0
for suite in "${SUITES[@]}"; do
    log="$BUILD/$suite.log"
    filter=(--gtest_filter="${1:-*}")
    "${RUN[@]}" "$BUILD/tests/$suite" "${filter[@]}" >"$log" 2>&1 || status=1
    races=$(grep -c "^WARNING: ThreadSanitizer" "$log" || true)
    echo "$suite: $(grep -E '^\[  (PASSED|FAILED)  \]' "$log" | tr '\n' ' ')ThreadSanitizer reports: $races (log: $log)"
    grep -E "^SUMMARY: ThreadSanitizer" "$log" | sort | uniq -c || true
    [ "$races" -eq 0 ] || status=1
done
exit $status
