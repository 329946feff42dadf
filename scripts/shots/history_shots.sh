#!/usr/bin/env bash
# Screenshots of the history browser, its details dialog and the trend chart under Xvfb.
#   scripts/shots/history_shots.sh [BUILD_DIR] [OUT_DIR] [ROW]
# BUILD_DIR (default build/test) must hold a built `lumivale`; OUT_DIR (default /tmp/history-shots)
# receives history-{W}x{H}-table.png, -details.png (row ROW), -diff.png (a notice text change) and
# -trend.png (a price over a week with its threshold) for each size in SIZES (default 1280x720,
# 1024x600 and 1920x1040) and the generated output directory "演示输出" that the dialog reads.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
BUILD="$(cd "${1:-$ROOT/build/test}" && pwd)"
OUT="${2:-/tmp/history-shots}"
ROW="${3:-0}"
mkdir -p "$OUT"
cmake --build "$BUILD" --target lumivale >/dev/null
# Compile like the program's main.cpp and link like the program, with this driver in its place.
FLAGS="$(python3 -c 'import json,sys; e=[c for c in json.load(open(sys.argv[1])) if c["file"].endswith("src/ui/shell/main.cpp")][0]; print(e["command"].split(" -o ")[0].split(" ",1)[1])' "$BUILD/compile_commands.json")"
(cd "$BUILD" && eval c++ $FLAGS -I"$ROOT/src" -fPIC -c "$ROOT/scripts/shots/history_shots.cpp" -o "$OUT/history_shots.o")
LINK="$(cat "$BUILD/CMakeFiles/lumivale.dir/link.txt")"
LINK="${LINK/CMakeFiles\/lumivale.dir\/src\/ui\/shell\/main.cpp.o/$OUT/history_shots.o}"
LINK="${LINK/-o lumivale /-o $OUT/history_shots }"
(cd "$BUILD" && eval "$LINK")
for size in ${SIZES:-1280x720 1024x600 1920x1040}; do
    ASAN_OPTIONS=detect_leaks=0 xvfb-run -a -s "-screen 0 ${size}x24" \
        "$OUT/history_shots" "$OUT/演示输出" "$OUT/history-$size" "$ROW"
done
ls "$OUT"/history-*.png
