#!/usr/bin/env bash
# A large file through the whole way: two versions of one file of SIZE MiB that differ in 8
# bytes, an update made from them with patchbuild, applied natively (patchbuild apply) and by the
# real updater with -q under Wine (tessan32.dll inside it). Both results must equal the new file;
# prints the times and the peak memory of each (natively the process's maximum resident set, under
# Wine the peak working set of the updater's process, VmHWM), and fails when a peak is above
# LIMIT MiB.
#
#   large-pair.sh SIZE LIMIT    e.g. "large-pair.sh 1200 256": a 1.2 GiB pair, some minutes
#
# ctest runs a small one (e2e_large_pair: 160 MiB against a limit below the file's size, which
# an engine that holds a file in memory cannot meet). Needs both build trees; under
# scripts/test.sh the X server and Wine prefix are already there, run alone it starts its own.
set -euo pipefail
size=${1:?usage: large-pair.sh SIZE_MIB LIMIT_MIB}
limit=${2:?usage: large-pair.sh SIZE_MIB LIMIT_MIB}
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
patchbuild=$root/build/native/bin/patchbuild
updater=$root/build/win32/bin/updater.exe
for f in "$patchbuild" "$updater"; do
  [ -f "$f" ] || { echo "large-pair: $f is missing; build both trees first (scripts/build.sh)" >&2; exit 1; }
done
if [ -z "${DISPLAY:-}" ]; then . "$root/scripts/wine-session.sh"; fi
export WINEPREFIX=${WINEPREFIX:-$root/build/win32/wineprefix} WINEDEBUG=-all
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}

work=${LARGE_PAIR_DIR:-$root/build/native/e2e/large-pair-$size}
rm -rf "$work"
mkdir -p "$work/old/Product" "$work/new/Product"
cd "$work"
fail() { echo "large-pair $size: FAILED: $*" >&2; exit 1; }
now() { date +%s.%N; }

# Random content (nothing for the encoder to find but the old file itself), 8 bytes changed at
# spread-out places.
head -c "$((size * 1024 * 1024))" /dev/urandom >old/Product/data.bin
cp old/Product/data.bin new/Product/data.bin
for i in 0 1 2 3 4 5 6 7; do
  printf '\x5a' | dd of=new/Product/data.bin bs=1 seek=$(((size * 1024 * 1024 / 8) * i + 4097)) \
    conv=notrunc status=none
done
printf 'v1\n' >old/Product/version.txt
printf 'v2\n' >new/Product/version.txt
cat >update.ini <<'INI'
[config]
NoLocate = Yes
OptionsOn = is
INI

t0=$(now)
/usr/bin/time -f '%M' -o make.rss "$patchbuild" make --old old/Product --new new/Product \
  --config update.ini --template "$updater" -o update.exe -q || fail "patchbuild make"
t1=$(now)

cp -r old/Product native
t2=$(now)
/usr/bin/time -f '%M' -o apply.rss "$patchbuild" apply update.exe native -q >apply.log 2>&1 ||
  fail "patchbuild apply: $(cat apply.log)"
t3=$(now)
cmp -s native/data.bin new/Product/data.bin || fail "the native result differs from the new file"

# Under Wine the updater finds the product in the folder it starts in. Its process is found by
# the update's own name, and its peak working set read until it ends.
cp -r old/Product wine
rm -rf native
peak_kb=0
t4=$(now)
(cd wine && exec wine "$work/update.exe" -q) &
launcher=$!
while kill -0 "$launcher" 2>/dev/null; do
  for pid in $(pgrep -f "$work/update.exe" || true); do
    hwm=$(awk '/^VmHWM:/ {print $2}' "/proc/$pid/status" 2>/dev/null || true)
    if [ -n "$hwm" ] && [ "$hwm" -gt "$peak_kb" ]; then peak_kb=$hwm; fi
  done
  sleep 0.05
done
status=0
wait "$launcher" || status=$?
t5=$(now)
[ "$status" -eq 0 ] || fail "the updater ended with $status"
cmp -s wine/data.bin new/Product/data.bin || fail "the result under Wine differs from the new file"
[ -z "$(find wine -name '.velmora-*')" ] || fail "the engine left its own files behind"
rm -rf wine

native_kb=$(cat apply.rss)
patch_bytes=$(stat -c %s update.exe)
awk -v s="$size" -v p="$patch_bytes" -v mk="$(cat make.rss)" -v nk="$native_kb" -v wk="$peak_kb" \
  -v a="$t0" -v b="$t1" -v c="$t2" -v d="$t3" -v e="$t4" -v f="$t5" 'BEGIN {
  printf "large-pair %d MiB: update %d bytes, made in %.1f s (peak %d MiB); applied natively in %.1f s (peak %d MiB), under Wine in %.1f s (peak working set %d MiB)\n",
    s, p, b - a, mk / 1024, d - c, nk / 1024, f - e, wk / 1024 }'
[ "$peak_kb" -gt 0 ] || fail "the updater's process was not found to measure"
[ "$((native_kb / 1024))" -le "$limit" ] || fail "natively the apply took more than $limit MiB"
[ "$((peak_kb / 1024))" -le "$limit" ] || fail "under Wine the updater took more than $limit MiB"
cd "$root"
rm -rf "$work"
