#!/usr/bin/env bash
# Checks that the C++ lines changed since a base commit follow .clang-format (clang-format 14), and
# prints the fix when they do not. Only changed lines are held to it: a line nobody touched is never
# a reason for a landing to fail.
#
#   scripts/format-check.sh [BASE]
#
# BASE defaults to where this branch left main (its merge base with main or origin/main); on main
# itself, to the first parent of HEAD: the state before the last landing, whether that was a merge
# or a single commit. Changes not yet committed count too.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$ROOT"
"$ROOT/scripts/install-missing.sh" clang-format-14

base="${1:-}"
if [ -z "$base" ]; then
    for ref in main origin/main; do
        if git rev-parse -q --verify "$ref^{commit}" >/dev/null; then
            base=$(git merge-base HEAD "$ref")
            break
        fi
    done
    if [ -z "$base" ] || [ "$base" = "$(git rev-parse HEAD)" ]; then
        base=$(git rev-parse -q --verify 'HEAD^1^{commit}' || true)
    fi
    # The first commit of a history: everything is new.
    [ -n "$base" ] || base=$(git hash-object -t tree /dev/null)
fi

# The code the `format` target formats: programs, tests, benchmarks and fuzz targets.
diff=$(git clang-format-14 --binary clang-format-14 --diff --extensions cpp,h "$base" -- src tests bench fuzz)
if grep -q '^diff --git' <<<"$diff"; then
    printf '%s\n' "$diff"
    echo "format-check: the lines above, changed since $(git rev-parse --short "$base"), do not follow .clang-format;" \
        "git clang-format-14 $(git rev-parse --short "$base") fixes them" >&2
    exit 1
fi
echo "format-check: lines changed since $(git rev-parse --short "$base") follow .clang-format"
