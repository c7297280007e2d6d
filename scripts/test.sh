#!/usr/bin/env bash
# Sets up everything on a fresh machine, builds both trees and runs every test: the native unit
# tests and, under Wine with one Xvfb for the run, the Windows-side tests and the end-to-end tests.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
if [ "$(id -u)" -eq 0 ]; then bash scripts/install-deps.sh; fi
bash scripts/build.sh
. scripts/wine-session.sh
jobs=$(nproc)
status=0
ctest --preset native -j "$jobs" || status=1
ctest --preset win32 -j "$jobs" || status=1
exit $status
