#!/usr/bin/env bash
# Compiles every source of the program and of the tests with the MinGW-w64 cross compiler in
# syntax-only mode, so that every Windows branch (#ifdef Q_OS_WIN) at least compiles. Qt's and the
# other libraries' Linux headers stand in for the Windows ones: they are the same apart from
# generated configuration, and nothing is linked.
#
#   scripts/check-windows.sh [FILE...]   all of src/ and tests/ (default), or the files named
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="$ROOT/build/windows"
CXX=x86_64-w64-mingw32-g++-posix
PACKAGES=(g++-mingw-w64-x86-64-posix)

"$ROOT/scripts/deps.sh"
"$ROOT/scripts/install-missing.sh" "${PACKAGES[@]}"

# Only the libraries' own headers may be seen: /usr/include as a whole would put glibc's headers
# in place of MinGW's. So each one is linked into a folder of its own.
INCLUDE="$BUILD/include"
rm -rf "$INCLUDE"
mkdir -p "$INCLUDE"
QT=$(pkg-config --variable=includedir Qt5Core)
MULTIARCH=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
for header in /usr/include/unicode "/usr/include/$MULTIARCH/curl" /usr/include/sqlite3.h /usr/include/pcre2.h \
    /usr/include/idna.h /usr/include/idn-int.h /usr/include/idn-free.h /usr/include/stringprep.h \
    /usr/include/gmpxx.h "/usr/include/$MULTIARCH/gmp.h" /usr/include/qwt /usr/include/dtl /usr/include/gtest \
    /usr/include/gmock /usr/include/zlib.h /usr/include/zconf.h /usr/include/brotli /usr/include/qt5keychain; do
    ln -s "$header" "$INCLUDE/$(basename "$header")"
done

FLAGS=(-std=c++17 -fsyntax-only -Wall -Wextra -Wpedantic -Werror
       # The definitions the build gives every file, and those Qt's CMake files add per module.
       -DQT_USE_QSTRINGBUILDER -DQT_NO_CAST_TO_ASCII -DQT_NO_FOREACH -DPCRE2_CODE_UNIT_WIDTH=16
       -DQT_CORE_LIB -DQT_GUI_LIB -DQT_WIDGETS_LIB -DQT_NETWORK_LIB -DQT_TESTLIB_LIB
       # What tests/CMakeLists.txt gives the tests.
       "-DLUMIVALE_CLI_PATH=\"lumivale-cli.exe\"" "-DLUMIVALE_TEST_DATA=\"tests/data\""
       -isystem "$INCLUDE" -isystem "$INCLUDE/qwt" -isystem "$QT")
for module in QtCore QtGui QtWidgets QtNetwork QtTest; do
    FLAGS+=(-isystem "$QT/$module")
done
FLAGS+=(-I "$ROOT/src" -I "$ROOT/tests" -I "$BUILD/generated")

# moc output is not needed for syntax, but files that include their own moc file must find one.
mkdir -p "$BUILD/generated"
{ grep -rhoE '#include "[a-z_]+\.moc"' "$ROOT/src" "$ROOT/tests" || true; } | sed -E 's/.*"(.*)"/\1/' |
    sort -u | while read -r moc; do : >"$BUILD/generated/$moc"; done

cd "$ROOT"
if [ $# -gt 0 ]; then
    files=("$@")
else
    # Whatever the folders hold today: files move between folders without an edit here.
    mapfile -t files < <(find src tests -name '*.cpp' | sort)
fi

# One flag a line, quoted for the compiler's response-file reader.
RSP="$BUILD/flags.rsp"
printf '"%s"\n' "${FLAGS[@]//\"/\\\"}" >"$RSP"
LOGS="$BUILD/logs"
rm -rf "$LOGS"
mkdir -p "$LOGS"

echo "Checking ${#files[@]} files with $CXX $($CXX -dumpfullversion) for Windows"
failed=$(printf '%s\n' "${files[@]}" | xargs -P "$(nproc)" -n 1 sh -c \
    'log="$2/$(echo "$3" | tr / _).log"; "$0" "@$1" "$3" >"$log" 2>&1 || echo "$3"' "$CXX" "$RSP" "$LOGS" |
    sort)
if [ -n "$failed" ]; then
    echo "Does not compile for Windows:"
    for f in $failed; do
        echo "== $f"
        head -n 40 "$LOGS/$(echo "$f" | tr / _).log"
    done
    exit 1
fi
echo "All ${#files[@]} files compile for Windows."
