#!/usr/bin/env bash
# Takes docs/status-box.png: the status box of a scripted run held mid-way, inside a Wine virtual
# desktop (which draws captions and frames). Run from the repository after the win32 build.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/../../.."
. scripts/wine-session.sh
bin=build/win32/bin
exe_win=$(wine "$bin/status_box_shot.exe" | tr -d '\r')
exe=$(winepath -u "$exe_win")
dir=$(dirname "$exe")
(cd "$dir" && wine explorer /desktop=shot,640x400 "$exe_win") &
runner=$!
for _ in $(seq 1 100); do
  grep -q 'until-file\|wait 1' "$dir/engine.log" 2>/dev/null && break
  sleep 0.1
done
sleep 2  # let the desktop finish drawing
import -window root -crop 640x400+0+0 docs/status-box.png
touch "$dir/go"
wait "$runner" || true
echo "docs/status-box.png written"
