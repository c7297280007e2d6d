#!/usr/bin/env bash
# Runs a Windows program under Wine with the project's private prefix and quiet settings. Used as
# the cross-compiling emulator of the Windows tree, by the tests and by the demo.
#
# The program's output goes through files, not straight to our caller: a Wine helper process that
# a program starts can inherit its standard output and keep it open long after the program ended,
# and a caller reading a pipe (ctest) would then wait for it until its time-out.
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
export WINEPREFIX=${WINEPREFIX:-$here/build/win32/wineprefix}
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
out=$(mktemp) err=$(mktemp)
trap 'rm -f "$out" "$err"' EXIT
wine "$@" >"$out" 2>"$err"
rc=$?
# 139 is the wine process itself killed by SIGSEGV (seen once in a while as it tears down after
# the program has ended). A fault of the program is not that: Wine reports it as the program's
# exit code. So that case alone is run once more, and said.
if [ $rc -eq 139 ]; then
  echo "wine-run: wine itself crashed (signal 11); running the program once more" >&2
  wine "$@" >"$out" 2>"$err"
  rc=$?
fi
cat "$out"
cat "$err" >&2
exit $rc
