#!/usr/bin/env bash
# Builds the fuzz targets with clang's libFuzzer (and the address and undefined-behaviour
# sanitizers) and runs them, each on a working corpus under build/fuzz/ that starts from the
# target's regression folder here. Inputs that crash a target are left in build/fuzz/TARGET-crashes;
# copy the ones worth keeping into the regression folder, where every test run replays them.
#
#   run-fuzz.sh [patch_reader|journal|all] [SECONDS] [WORKERS]   (default: all 120 4)
#   run-fuzz.sh --seeds                                          writes the seeds again
#
# Needs clang-14 and libclang-rt-14-dev (scripts/install-deps.sh installs them) and the native
# build (for --seeds).
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../../.." && pwd)
if [ "${1:-}" = "--seeds" ]; then
  exec "$root/build/native/bin/fuzz_make_seeds" "$here/patch_reader" "$here/journal"
fi
which=${1:-all} seconds=${2:-120} workers=${3:-4}
cxx=$(command -v clang++-14 || command -v clang++ || true)
[ -n "$cxx" ] || { echo "run-fuzz: clang++ is missing (apt-get install clang-14 libclang-rt-14-dev)" >&2; exit 1; }
out=$root/build/fuzz
mkdir -p "$out"
core=$root/patchengine/core
flags=(-std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined -I"$root")

build() {
  local name=$1
  shift
  echo "run-fuzz: building $name"
  "$cxx" "${flags[@]}" "$@" -lcrypto -o "$out/$name"
}

run() {
  local name=$1
  mkdir -p "$out/$name-corpus" "$out/$name-crashes"
  cp -n "$here/$name"/* "$out/$name-corpus/" 2>/dev/null || true
  echo "run-fuzz: running $name for $seconds s with $workers workers"
  local status=0
  (cd "$out/$name-crashes" &&
    "$out/${name}_fuzz" -max_total_time="$seconds" -fork="$workers" -ignore_crashes=1 \
      -rss_limit_mb=2048 -malloc_limit_mb=512 -timeout=10 -print_final_stats=1 \
      "$out/$name-corpus" >"$out/$name.log" 2>&1) || status=$?
  grep -E "stat::|INFO: exiting|cov:" "$out/$name.log" | tail -4 || true
  local found
  found=$(find "$out/$name-crashes" -type f \( -name 'crash-*' -o -name 'leak-*' -o -name 'timeout-*' -o -name 'oom-*' \) | wc -l)
  echo "run-fuzz: $name: exit $status, $(ls "$out/$name-corpus" | wc -l) corpus inputs, $found crashing inputs in $out/$name-crashes"
}

if [ "$which" = all ] || [ "$which" = patch_reader ]; then
  build patch_reader_fuzz "$here/patch_reader_fuzz.cpp" "$core/patch_format.cpp" "$core/crypto_openssl.cpp"
fi
if [ "$which" = all ] || [ "$which" = journal ]; then
  build journal_fuzz "$here/journal_fuzz.cpp" "$core/journal.cpp" "$core/filesystem.cpp" \
    "$core/patch_format.cpp" "$core/crypto_openssl.cpp" "$root/tests/native/patchengine/memory_fs.cpp"
fi
if [ "$which" = all ]; then
  run patch_reader & p1=$!
  run journal & p2=$!
  wait "$p1" "$p2"
else
  run "$which"
fi
