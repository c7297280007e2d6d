#!/usr/bin/env bash
# Takes the screenshots of the vendor guide and the README's status box: runs the example update
# (protected, not quiet, so that every dialog shows) in a Wine virtual desktop that draws frames
# and captions, and takes a picture of the screen each time a dialog is up, before the driver
# answers it. The progress window is photographed while both of its bars are part way: once the
# password is in, the updater is stopped and let go in short steps (SIGSTOP and SIGCONT to its own
# process) until a picture shows that. Writes docs/vendor-guide/NN-caption.png and
# docs/status-box.png. Needs both build trees and ImageMagick.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
out=$root/docs/vendor-guide
cd "$root"
[ -f build/win32/bin/e2e-driver.exe ] || { echo "take.sh: build both trees first" >&2; exit 1; }
bash examples/make-binaries.sh
if [ -z "${DISPLAY:-}" ]; then . scripts/wine-session.sh; fi
export WINEPREFIX=${WINEPREFIX:-$root/build/win32/wineprefix} WINEDEBUG=-all
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
im=/usr/bin/convert  # ImageMagick itself

work=$root/build/screenshots
rm -rf "$work"
mkdir -p "$work/run" "$work/pause"
printf 'tidewater\n' >"$work/pw"
build/native/bin/patchbuild make --old examples/old --new examples/new \
  --config examples/update.ini --password-file "$work/pw" -q -o "$work/update.exe"
cp -r examples/old "$work/run/Tidewater Notes"
rm -f "$out"/[0-9][0-9]-*.png
status_caption=$(grep '^StatusTitle' examples/update.ini | sed 's/^StatusTitle *= *//')

shoot() { import -window root -crop 800x600+0+0 +repage "$1"; }
slug() { tr 'A-Z' 'a-z' <"$1" | tr -cs 'a-z0-9' '-' | sed 's/^-//; s/-$//'; }

# The updater's own process (the driver's command line names it too, so that one is left out).
updater_pid() {
  local p
  for p in $(pgrep -f 'update\.exe' || true); do
    tr '\0' ' ' <"/proc/$p/cmdline" 2>/dev/null | grep -q 'e2e-driver' && continue
    tr '\0' ' ' <"/proc/$p/cmdline" 2>/dev/null | grep -qi '^[^ ]*update\.exe' && { echo "$p"; return; }
  done
}

# Stops and resumes the updater until both bars are part way, then keeps that picture.
shoot_progress() {
  local file=$1 pid="" tries=0
  for _ in $(seq 1 100); do
    pid=$(updater_pid)
    [ -n "$pid" ] && break
    sleep 0.05
  done
  [ -n "$pid" ] || { echo "take.sh: the updater's process was not found" >&2; return 1; }
  while [ $tries -lt 400 ] && kill -0 "$pid" 2>/dev/null; do
    tries=$((tries + 1))
    kill -STOP "$pid"
    sleep 0.05  # let the X server finish what was drawn
    shoot "$work/frame.png"
    if $im "$work/frame.png" -crop 800x240+0+180 +repage ppm:- |
      python3 "$out/bars-in-progress.py" >"$work/bars.txt"; then
      cp "$work/frame.png" "$file"
      $im "$work/frame.png" -crop 640x400+80+100 +repage "$root/docs/status-box.png"
      kill -CONT "$pid"
      echo "take.sh: $(basename "$file") (bars at $(cat "$work/bars.txt"), after $tries stops)"
      return 0
    fi
    kill -CONT "$pid"
    sleep 0.004
  done
  kill -CONT "$pid" 2>/dev/null || true
  echo "take.sh: no picture with both bars part way after $tries stops" >&2
  return 1
}

w() { winepath -w "$1" 2>/dev/null; }
wine explorer /desktop=velmora,800x600 "$root/build/win32/bin/e2e-driver.exe" --timeout 180000 \
  --pause-dir "$(w "$work/pause")" --ignore "$status_caption" --cwd "$(w "$work/run")" \
  --password-file "$(w "$work/pw")" "$(w "$work/update.exe")" >"$work/driver.log" 2>&1 &
driver=$!
n=0     # pauses of the driver seen
shot=0  # pictures written
status=0
while kill -0 "$driver" 2>/dev/null; do
  next=$((n + 1))
  if [ -f "$work/pause/shot-$next.txt" ]; then
    n=$next
    caption=$(cat "$work/pause/shot-$n.txt")
    if [ "$caption" = "$status_caption" ]; then
      # The driver's look at the progress window as it opens; it is photographed later, at work.
      touch "$work/pause/shot-$n.go"
      continue
    fi
    shot=$((shot + 1))
    file=$(printf '%s/%02d-%s.png' "$out" "$shot" "$(slug "$work/pause/shot-$n.txt")")
    shoot "$file"
    echo "take.sh: $(basename "$file")"
    touch "$work/pause/shot-$n.go"
    if [ "$caption" = "Enter Password" ]; then
      shot=$((shot + 1))
      slug_status=$(printf '%s' "$status_caption" | tr 'A-Z' 'a-z' | tr -cs 'a-z0-9' '-' |
        sed 's/^-//; s/-$//')
      shoot_progress "$(printf '%s/%02d-%s.png' "$out" "$shot" "$slug_status")" || status=1
    fi
  fi
  sleep 0.05
done
wait "$driver" || true
cat "$work/driver.log"
exit $status
