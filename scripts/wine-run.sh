#!/usr/bin/env bash
# Runs a Windows program under Wine with the project's private prefix and quiet settings. Used as
# the cross-compiling emulator of the Windows tree, by the tests and by the demo.
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
export WINEPREFIX=${WINEPREFIX:-$here/build/win32/wineprefix}
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
exec wine "$@"
