#!/usr/bin/env bash
# The whole way through on one machine: installs what is missing, builds everything, makes an
# update from the example trees in examples/, applies it under Wine to a copy of the old tree with
# the quiet switch, and checks that the result equals the new tree. Ends with one line that gives
# the update's size and the times it took.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
root=$(pwd)

if [ "$(id -u)" -eq 0 ]; then
  bash scripts/install-deps.sh >/dev/null
else
  echo "demo: not root, so missing packages are not installed (run scripts/install-deps.sh as root)" >&2
fi
bash scripts/build.sh >/dev/null
bash examples/make-binaries.sh

demo=$root/build/demo
rm -rf "$demo"
mkdir -p "$demo/run"
patch=$demo/tidewater-2.4-update.exe

t0=$(date +%s.%N)
build/native/bin/patchbuild make --old examples/old --new examples/new \
  --config examples/update.ini -o "$patch" >"$demo/make.txt"
t1=$(date +%s.%N)

# The updater finds the installed program below the folder it starts in (see update.ini).
cp -r examples/old "$demo/run/Tidewater Notes"
. scripts/wine-session.sh
t2=$(date +%s.%N)
status=0
(cd "$demo/run" && timeout 300 wine "$patch" -q) || status=$?
t3=$(date +%s.%N)
if [ "$status" -ne 0 ]; then
  echo "demo: FAILED: the update ended with exit code $status" >&2
  exit 1
fi
# The engine keeps its way back (the "u" option) in .velmora-undo; the rest must be the new tree.
if ! diff -r -x .velmora-undo "$demo/run/Tidewater Notes" examples/new >"$demo/diff.txt"; then
  echo "demo: FAILED: the updated tree differs from examples/new:" >&2
  cat "$demo/diff.txt" >&2
  exit 1
fi
size=$(stat -c %s "$patch")
data=$(sed -n 's/.*patch data \([0-9]*\) bytes.*/\1/p' "$demo/make.txt")
tree=$(du -sb examples/new | cut -f1)
awk -v n="$(basename "$patch")" -v s="$size" -v p="$data" -v t="$tree" -v a="$t0" -v b="$t1" -v c="$t2" -v d="$t3" \
  'BEGIN { printf "demo: OK: %s is %d bytes (patch data %d bytes, the rest is the updater) for a new tree of %d bytes; made in %.1f s, applied under Wine with -q in %.1f s; the result equals examples/new\n", n, s, p, t, b - a, d - c }'
