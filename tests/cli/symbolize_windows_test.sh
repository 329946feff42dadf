#!/usr/bin/env bash
# scripts/symbolize-windows.sh resolves a crash log's frame to its function and source line: a frame
# as the crash log writes it, made from the address of the program's main function, must come back
# as main in cli_main.cpp. Runs on the build machine, where the script runs.
#
#   symbolize_windows_test.sh PROGRAM.exe
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
program="$1"
# awk reads to the end: stopping early would end the writer by SIGPIPE, a failure under pipefail.
base=$(x86_64-w64-mingw32-objdump -p "$program" | awk '$1 == "ImageBase" && !found { print $2; found = 1 }')
main=$(x86_64-w64-mingw32-nm "$program" | awk '$3 == "main" && !found { print $1; found = 1 }')
if [ -z "$main" ]; then
    echo "no main symbol in $program"
    exit 1
fi
frame=$(printf 'lumivale-cli.exe+0x%x (main+0x10) [0x%x]' $((0x$main - 0x$base + 16)) $((0x$main + 16)))
resolved=$(printf '2024-01-01 00:00:00\nlumivale::Error: 测试\n%s\n' "$frame" |
    LUMIVALE_WINDOWS_BUILD="$(dirname "$program")" "$ROOT/scripts/symbolize-windows.sh")
echo "$resolved"
grep -q '=> main at .*cli_main\.cpp:[0-9]' <<<"$resolved"
