#!/usr/bin/env bash
# Runs a Windows program under wine: ctest's emulator for the cross-built tests, and a helper for
# running the cross-built programs by hand. The kit's DLLs and Qt's plugins come from the
# environment scripts/test-windows.sh sets up (WINEPATH, QT_PLUGIN_PATH, WINEPREFIX).
#
#   scripts/wine-run.sh PROGRAM.exe [ARGUMENT...]
export WINEDEBUG="${WINEDEBUG:--all}"
exec wine "$@"
