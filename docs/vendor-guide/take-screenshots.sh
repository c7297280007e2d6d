#!/usr/bin/env bash
# Takes the screenshots of the vendor guide: runs the example update (protected, not quiet, so
# that every dialog shows) in a Wine virtual desktop that draws frames and captions, and takes a
# picture of the screen each time a dialog is up, before the driver answers it. Writes
# docs/vendor-guide/NN-caption.png. Needs both build trees and ImageMagick's import.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
out=$root/docs/vendor-guide
cd "$root"
[ -f build/win32/bin/e2e-driver.exe ] || { echo "take.sh: build both trees first" >&2; exit 1; }
bash examples/make-binaries.sh
if [ -z "${DISPLAY:-}" ]; then . scripts/wine-session.sh; fi
export WINEPREFIX=${WINEPREFIX:-$root/build/win32/wineprefix} WINEDEBUG=-all
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}

work=$root/build/screenshots
rm -rf "$work"
mkdir -p "$work/run" "$work/pause"
printf 'tidewater\n' >"$work/pw"
build/native/bin/patchbuild make --old examples/old --new examples/new \
  --config examples/update.ini --password-file "$work/pw" -q -o "$work/update.exe"
cp -r examples/old "$work/run/Tidewater Notes"
rm -f "$out"/[0-9][0-9]-*.png

w() { winepath -w "$1" 2>/dev/null; }
wine explorer /desktop=velmora,800x600 "$root/build/win32/bin/e2e-driver.exe" --timeout 90000 \
  --pause-dir "$(w "$work/pause")" --ignore "Updating Tidewater Notes..." --cwd "$(w "$work/run")" --password-file "$(w "$work/pw")" \
  "$(w "$work/update.exe")" >"$work/driver.log" 2>&1 &
driver=$!
n=0
while kill -0 "$driver" 2>/dev/null; do
  next=$((n + 1))
  if [ -f "$work/pause/shot-$next.txt" ]; then
    slug=$(tr 'A-Z' 'a-z' <"$work/pause/shot-$next.txt" | tr -cs 'a-z0-9' '-' | sed 's/^-//; s/-$//')
    file=$(printf '%s/%02d-%s.png' "$out" "$next" "${slug:-dialog}")
    import -window root -crop 800x600+0+0 +repage "$file"
    echo "take.sh: $(basename "$file")"
    touch "$work/pause/shot-$next.go"
    n=$next
  fi
  sleep 0.1
done
wait "$driver" || true
cat "$work/driver.log"
