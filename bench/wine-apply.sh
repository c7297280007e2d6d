#!/usr/bin/env bash
# How long the end user's apply of one large, slightly changed file takes under Wine against the
# native rehearsal of the same engine core. A real PE32 (esbuild.exe of the corpus, 11 MB) with
# three bytes changed is made into an update by patchbuild, then, best of ROUNDS each on CORES:
#   native       patchbuild apply (the engine core over the POSIX file system, OpenSSL hashing)
#   native-start the same for an update of one tiny file
#   wine         the update itself with -q under Wine, the whole process
#   wine-start   the same for an update of one tiny file: what starting and ending the updater
#                under Wine costs without the work
#   engine       the engine library's call alone inside a Windows process (bench/engine_call),
#                with the updater's real callback, and with one that only answers ("plain"); and
#                for the tiny update (the engine's fixed cost)
# Every result is compared with the new file. Not part of the test run.
#
#   bash bench/wine-apply.sh [OLD_FILE]     ROUNDS=3 CORES=12-14 by default
# PATCHBUILD, UPDATER (the template, which carries its engine) and ENGINE name other builds to
# compare with.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cores=${CORES:-12-14}
rounds=${ROUNDS:-3}
# Everything, the X server and the wineserver included, runs on the timing cores.
if [ -z "${WINE_APPLY_PINNED:-}" ]; then
  WINE_APPLY_PINNED=1 exec taskset -c "$cores" bash "${BASH_SOURCE[0]}" "$@"
fi
old_file=${1:-/work/corpus/pe/esbuild.exe/old}
patchbuild=${PATCHBUILD:-$root/build/native/bin/patchbuild}
updater=${UPDATER:-$root/build/win32/bin/updater.exe}
engine=${ENGINE:-$root/build/win32/bin/tessan32.dll}
caller=$root/build/win32/bin/engine_call.exe
for f in "$patchbuild" "$updater" "$engine" "$caller" "$old_file"; do
  [ -f "$f" ] || { echo "wine-apply: $f is missing; build both trees first" >&2; exit 1; }
done
. "$root/scripts/wine-session.sh"

work=$root/build/native/bench-wine-apply
rm -rf "$work"
mkdir -p "$work"
cd "$work"
winpath() { local p=${1//\//\\}; echo "Z:$p"; }
now() { date +%s.%N; }

# Three single bytes changed, at a quarter, a half and three quarters of the file.
make_pair() {  # DIR NAME SOURCE
  mkdir -p "$1/old" "$1/new"
  cp "$3" "$1/old/$2"
  cp "$3" "$1/new/$2"
  local size
  size=$(stat -c %s "$3")
  for q in 1 2 3; do
    local at=$((size * q / 4))
    local byte
    byte=$(od -An -tu1 -j "$at" -N1 "$3" | tr -d ' ')
    printf "\\x$(printf %02x $(((byte + 1) % 256)))" |
      dd of="$1/new/$2" bs=1 seek="$at" conv=notrunc status=none
  done
  cat >"$1/update.ini" <<'INI'
[config]
NoLocate = Yes
OptionsOn = is
INI
  "$patchbuild" make --old "$1/old" --new "$1/new" --config "$1/update.ini" --template "$updater" \
    -o "$1/update.exe" -q
}
printf 'version 1\n' >tiny.txt
make_pair big "$(basename "$(dirname "$old_file")")" "$old_file"
make_pair tiny version.txt tiny.txt
name=$(ls big/old)

best=()
measure() {  # LABEL PAIR COMMAND...: the best of the rounds, each on a fresh copy of the old tree
  local label=$1 pair=$2
  shift 2
  local min=""
  for _ in $(seq "$rounds"); do
    rm -rf "$pair/t"
    cp -r "$pair/old" "$pair/t"
    local t0 t1
    t0=$(now)
    (cd "$pair/t" && "$@") >"$pair/out.log" 2>&1 || {
      echo "wine-apply: $label failed: $(cat "$pair/out.log")" >&2
      exit 1
    }
    t1=$(now)
    diff -r "$pair/t" "$pair/new" >/dev/null || { echo "wine-apply: $label: wrong result" >&2; exit 1; }
    min=$(awk -v a="$t0" -v b="$t1" -v m="$min" 'BEGIN { t = b - a; print (m == "" || t < m) ? t : m }')
  done
  best+=("$label $min")
  printf '%-12s %.3f s (best of %d)\n' "$label" "$min" "$rounds"
}

engine_best() {  # PAIR MODE: the engine call's own time as the harness reports it, best of the rounds
  local pair=$1 mode=$2 min=""
  for _ in $(seq "$rounds"); do
    rm -rf "$pair/t"
    cp -r "$pair/old" "$pair/t"
    printf '/z /noa "%s" "%s" /nob /noc /noe /i /nop /s /t /nou /nom\n' \
      "$(winpath "$work/$pair/update.exe")" "$(winpath "$work/$pair/t")" >line.txt
    local out
    out=$(wine "$caller" "$(winpath "$engine")" "$(winpath "$work/line.txt")" "$mode" 2>/dev/null) ||
      { echo "wine-apply: engine call ($pair, $mode) failed: $out" >&2; exit 1; }
    diff -r "$pair/t" "$pair/new" >/dev/null ||
      { echo "wine-apply: engine call ($pair, $mode): wrong result" >&2; exit 1; }
    local s
    s=$(echo "$out" | awk '{print $3}')
    min=$(awk -v t="$s" -v m="$min" 'BEGIN { print (m == "" || t < m) ? t : m }')
    messages=$(echo "$out" | sed 's/.*result [0-9-]*, //')
  done
  local label=engine-$mode
  [ "$pair" = big ] || label=$label-$pair
  printf '%-12s %.3f s (best of %d; %s)\n' "$label" "$min" "$rounds" "$messages"
}

echo "file: $old_file ($(stat -c %s "$old_file") bytes), update $(stat -c %s big/update.exe) bytes; cores $cores"
measure native big "$patchbuild" apply "$work/big/update.exe" . -q
measure native-start tiny "$patchbuild" apply "$work/tiny/update.exe" . -q
measure wine big wine "$work/big/update.exe" -q
measure wine-start tiny wine "$work/tiny/update.exe" -q
engine_best big real
engine_best big plain
engine_best tiny real
cd "$root"
rm -rf "$work"
