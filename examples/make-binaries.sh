#!/usr/bin/env bash
# Writes the one larger binary of the example trees, bin/tidecore.dll in old/ and new/, so that
# the repository holds only small files. The bytes are the same on every machine: the "code" is
# an AES-CTR key stream under fixed keys, the "tables" are generated text; the new version shares
# most of both with the old one, with insertions and changes as a rebuilt library would have.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
iv=00000000000000000000000000000000
# N 4-KiB blocks of key stream under key $1.
stream() { dd if=/dev/zero bs=4096 count="$2" status=none | openssl enc -aes-128-ctr -nosalt -K "$1" -iv $iv; }
# Text lines $2..$3 of a symbol table, version tag $1.
table() { local i; for ((i = $2; i <= $3; i++)); do printf 'tide_%s_fn%05d @%08x\n' "$1" "$i" $((i * 48 + 4096)); done; }

make_old() {
  printf 'MZ tidecore 2.3\n'
  stream 00112233445566778899aabbccddeeff 160 # 640 KiB of code
  table core 1 6000
  stream 0f1e2d3c4b5a69788796a5b4c3d2e1f0 96 # 384 KiB of resources
}
make_new() {
  printf 'MZ tidecore 2.4\n'
  stream 00112233445566778899aabbccddeeff 160 >"$work/code"
  head -c 300000 "$work/code"
  stream a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5 6 # new code in the middle
  tail -c +300001 "$work/code"
  table core 1 2500
  table spell 1 400
  table core 2501 6000
  stream 0f1e2d3c4b5a69788796a5b4c3d2e1f0 96
}

for v in old new; do
  mkdir -p "$here/$v/bin"
  "make_$v" >"$here/$v/bin/tidecore.dll.tmp"
  mv "$here/$v/bin/tidecore.dll.tmp" "$here/$v/bin/tidecore.dll"
done
