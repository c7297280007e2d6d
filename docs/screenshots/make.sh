#!/usr/bin/env bash
# Takes the screenshots of the updater's windows in a Wine virtual desktop (which draws frames and
# captions) and turns them into the PNG files of this folder. Run after the Windows tree is built.
set -euo pipefail
shots=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$shots/../.." && pwd)
. "$root/scripts/wine-session.sh"
out=$(mktemp -d)
wine explorer /desktop=shot,1024x768 "$root/build/win32/bin/ui-screenshots.exe" \
  "Z:$(echo "$out" | tr / '\\')\\" >"$out/log.txt" 2>&1 || true
cat "$out/log.txt"
for f in "$out"/*.bmp; do
  [ -e "$f" ] || continue
  convert "$f" "$shots/$(basename "${f%.bmp}").png"
done
rm -rf "$out"
