#!/usr/bin/env bash
# Resolves the call stack of a Windows crash log to functions and source lines. Each frame of a
# Windows crash log names its module and the offset in it ("lumivale.exe+0x1a2b3"), because the
# system's DbgHelp cannot read the DWARF debug information GCC writes; addr2line can, from the
# unstripped programs of scripts/build-windows.sh (build/windows/release) and the kit's DLLs.
#
#   scripts/symbolize-windows.sh [CRASH_LOG]      the log, or standard input; prints the log with
#                                                 "    => function at file:line" under each frame
# LUMIVALE_WINDOWS_BUILD   the build folder whose programs made the log (default build/windows/release)
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
TRIPLET=x86_64-w64-mingw32
BUILD="${LUMIVALE_WINDOWS_BUILD:-$ROOT/build/windows/release}"
KIT="$("$ROOT/scripts/windows-kit.sh" --prefix)"
GCC_RUNTIME="$(dirname "$($TRIPLET-g++-posix -print-libgcc-file-name)")"
SEARCH=("$BUILD" "$BUILD/tests" "$KIT/bin" "$KIT/lib" "$KIT/plugins/platforms" "$KIT/plugins/styles"
        "$KIT/plugins/imageformats" "$GCC_RUNTIME" "/usr/$TRIPLET/lib")

declare -A FILES=() BASES=()
# Sets FILE to the unstripped file of a module and BASE to its preferred load address; FILE is
# empty when the module is not ours (a system DLL).
resolve_module() {
    local name="${1,,}" dir found=""
    if [ -z "${FILES[$name]+set}" ]; then
        for dir in "${SEARCH[@]}"; do
            found=$(find "$dir" -maxdepth 1 -iname "$1" -print -quit 2>/dev/null || true)
            [ -n "$found" ] && break
        done
        FILES[$name]="$found"
        if [ -n "$found" ]; then
            BASES[$name]=0x$($TRIPLET-objdump -p "$found" | awk '$1 == "ImageBase" && !found { print $2; found = 1 }')
        fi
    fi
    FILE="${FILES[$name]}"
    BASE="${BASES[$name]:-}"
}

while IFS= read -r line || [ -n "$line" ]; do
    line="${line%$'\r'}"
    printf '%s\n' "$line"
    if [[ "$line" =~ ^[[:space:]]*([A-Za-z0-9_.+-]+\.(exe|dll|EXE|DLL))\+0x([0-9a-fA-F]+) ]]; then
        module="${BASH_REMATCH[1]}"
        offset="${BASH_REMATCH[3]}"
        resolve_module "$module"
        [ -n "$FILE" ] || continue
        # A frame's address is where the call returns to: one byte back lies inside the call.
        address=$(printf '0x%x' $((BASE + 0x$offset - 1)))
        $TRIPLET-addr2line -e "$FILE" -f -C -i -p "$address" | sed 's/^/    => /'
    fi
done < "${1:-/dev/stdin}"
