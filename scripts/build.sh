#!/usr/bin/env bash
# Builds both trees: build/native (portable core, unit tests, patchbuild) and build/win32 (the
# updater, the engine libraries and the Windows-side tests).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
jobs=$(nproc)
cmake --preset native >/dev/null
cmake --build --preset native -j "$jobs"
cmake --preset win32 >/dev/null
cmake --build --preset win32 -j "$jobs"
