#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, AddressSanitizer, UndefinedBehaviorSanitizer) and runs them.
#
#   scripts/fuzz.sh [TARGET|all] [SECONDS]   fuzz one target or each in turn (default: all, 60 s each)
#   scripts/fuzz.sh --ci [SECONDS]           every stored input of every target, then SECONDS (default 3)
#                                            of fuzzing each; fails on the first fault
#   scripts/fuzz.sh --merge TARGET           minimise what the runs found into fuzz/corpus/TARGET
#   scripts/fuzz.sh --list                   the target names
#
# New inputs go to build/fuzz/corpus/TARGET, faults to build/fuzz/artifacts/TARGET; the small stored
# corpus is fuzz/corpus/TARGET, the tokens worth trying fuzz/dict/TARGET.dict. Each run ends with one
# summary line: executions, coverage, peak memory and the slowest input.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="$ROOT/build/fuzz"
TARGETS=(json html css json_path number decoding list_txt list_csv list_json list_html list_url inputs url
         task_config pattern)
# Libraries and tools beyond those of scripts/deps.sh: clang with its sanitizer and libFuzzer runtimes.
PACKAGES=(clang libclang-rt-dev)

# An input slower than this many seconds is reported as a fault; the goal is under 1 s, and the
# sanitizers slow the code down two to three times.
TIMEOUT=3
RSS_LIMIT_MB=2048
MAX_LEN=4096

build()
{
    # Set by a caller that runs several targets side by side on one build.
    [ -n "${LUMIVALE_FUZZ_NO_BUILD:-}" ] && return 0
    "$ROOT/scripts/deps.sh"
    "$ROOT/scripts/install-missing.sh" "${PACKAGES[@]}"
    local launcher=()
    if command -v ccache >/dev/null; then
        launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
    fi
    # -O1 -g: fast enough to fuzz, still exact stack traces. No tests, no programs: only the targets.
    CC=clang CXX=clang++ cmake -S "$ROOT" -B "$BUILD" -DLUMIVALE_FUZZ=ON -DLUMIVALE_SANITIZE=ON \
        -DLUMIVALE_TESTS=OFF -DLUMIVALE_BENCH=OFF -DCMAKE_BUILD_TYPE= -DCMAKE_CXX_FLAGS="-O1 -g" \
        -DCMAKE_C_FLAGS="-O1 -g" "${launcher[@]}" >/dev/null
    if ! cmake --build "$BUILD" -j"$(nproc)" --target fuzz_targets >"$BUILD/build.log" 2>&1; then
        tail -n 40 "$BUILD/build.log" >&2
        return 1
    fi
}

known()
{
    local t
    for t in "${TARGETS[@]}"; do
        [ "$t" = "$1" ] && return 0
    done
    echo "Unknown fuzz target: $1 (known: ${TARGETS[*]})" >&2
    exit 2
}

# Runs libFuzzer on one target with the given extra options; the log goes to $log.
fuzz()
{
    local target="$1"
    shift
    local work="$BUILD/corpus/$target" artifacts="$BUILD/artifacts/$target" stored="$ROOT/fuzz/corpus/$target"
    mkdir -p "$work" "$artifacts" "$stored"
    log="$artifacts/last-run.log"
    export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
    export LUMIVALE_FUZZ_SLOWEST="$artifacts"
    rm -f "$artifacts/slowest.txt" "$artifacts/slowest-input"
    local dict=()
    [ -f "$ROOT/fuzz/dict/$target.dict" ] && dict=(-dict="$ROOT/fuzz/dict/$target.dict")
    if ! "$BUILD/fuzz/fuzz_$target" -timeout="$TIMEOUT" -rss_limit_mb="$RSS_LIMIT_MB" -max_len="$MAX_LEN" \
        -print_final_stats=1 -artifact_prefix="$artifacts/" "${dict[@]}" "$@" "$work" "$stored" >"$log" 2>&1; then
        echo "FAULT in $target; the input is in $artifacts/, the report in $log:" >&2
        grep -E -m 12 "ERROR|PROPERTY|FUZZ:|runtime error|SUMMARY|Test unit written" "$log" >&2 || tail -n 30 "$log" >&2
        return 1
    fi
    summary "$target"
}

# Times every input of the target's corpus (and the slowest one the run saw) one call at a time, so
# a busy moment during the run cannot pass for a slow input: prints "milliseconds, bytes".
slowest()
{
    local target="$1" timing
    timing=$(mktemp -d)
    cp "$BUILD/artifacts/$target/slowest-input" "$timing/seen" 2>/dev/null || true
    find "$BUILD/corpus/$target" "$ROOT/fuzz/corpus/$target" "$timing/seen" -type f 2>/dev/null |
        LUMIVALE_FUZZ_SLOWEST="$timing" xargs -r "$BUILD/fuzz/fuzz_$target" -timeout="$TIMEOUT" \
            -rss_limit_mb="$RSS_LIMIT_MB" >/dev/null 2>&1 || true
    cat "$timing/slowest.txt" 2>/dev/null || echo "under 10 ms"
    rm -rf "$timing"
}

summary()
{
    stat_of() { grep -E "^stat::$1:" "$log" | awk '{print $2}'; }
    local last slowest
    last=$(grep -E "^#[0-9]+" "$log" | tail -n 1)
    slowest=$(slowest "$1")
    printf '%-12s %10s runs  cov %-5s ft %-6s  peak %5s MB  slowest %s\n' "$1" \
        "$(stat_of number_of_executed_units)" "$(sed -E 's/.*cov: ([0-9]+).*/\1/' <<<"$last")" \
        "$(sed -E 's/.*ft: ([0-9]+).*/\1/' <<<"$last")" "$(stat_of peak_rss_mb)" "$slowest"
}

case "${1:-all}" in
--list)
    printf '%s\n' "${TARGETS[@]}"
    ;;
--ci)
    seconds="${2:-3}"
    start=$(date +%s)
    build
    built=$(date +%s)
    for t in "${TARGETS[@]}"; do
        # A fresh working folder each time, so the run replays exactly the stored inputs first.
        rm -rf "$BUILD/corpus/$t"
        fuzz "$t" -max_total_time="$seconds"
    done
    echo "Fuzz smoke run: build $((built - start)) s, runs $(($(date +%s) - built)) s"
    ;;
--merge)
    known "${2:?--merge needs a target}"
    build
    stored="$ROOT/fuzz/corpus/$2"
    # Merge into a fresh folder, then replace the stored corpus with the minimal set. Only edges
    # count (no hit-count buckets), which keeps the stored corpus small.
    merged="$BUILD/merged/$2"
    rm -rf "$merged"
    mkdir -p "$merged"
    "$BUILD/fuzz/fuzz_$2" -merge=1 -use_counters=0 -timeout="$TIMEOUT" -rss_limit_mb="$RSS_LIMIT_MB" \
        -max_len="$MAX_LEN" "$merged" "$stored" "$BUILD/corpus/$2" >/dev/null 2>&1
    find "$stored" -type f ! -name 'seed-*' -delete
    # libFuzzer names inputs by their SHA-1: drop the copies of the seeds.
    for seed in "$stored"/seed-*; do
        rm -f "$merged/$(sha1sum "$seed" | cut -d' ' -f1)"
    done
    cp -n "$merged"/* "$stored"/ 2>/dev/null || true
    echo "$2: $(find "$stored" -type f | wc -l) inputs, $(du -sh "$stored" | cut -f1)"
    ;;
*)
    target="${1:-all}"
    seconds="${2:-60}"
    [ "$target" = all ] || known "$target"
    build
    if [ "$target" = all ]; then
        for t in "${TARGETS[@]}"; do
            fuzz "$t" -max_total_time="$seconds"
        done
    else
        fuzz "$target" -max_total_time="$seconds"
    fi
    ;;
esac
