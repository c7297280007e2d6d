#!/usr/bin/env bash
# Writes the scale pair of the benchmark: two 1.2 GB files that differ in 8 bytes. It shows what
# making and applying a patch costs in time and memory when the inputs are far larger than any real
# pair. The bytes come from AES-CTR over zeros with a fixed key, so every run writes the same files
# (their SHA-256 is checked) and nothing compresses them.
#
#   bash bench/gen-scale-pair.sh        writes /work/corpus/gen/old and new (GEN_DIR to change)
set -euo pipefail

GEN_DIR=${GEN_DIR:-/work/corpus/gen}
SIZE=1200000000
OFFSET=600000001 # the 8 changed bytes, away from any block boundary
OLD_SHA=4b9141492e4d9dd8d94ebaac37b28bc707429f000958e7f88afed974102de195
NEW_SHA=00fc368cd6eb0a4634df3a7f48fae4fd8a6b2057342cbc6b26b0cce71aa2ac7f

command -v openssl >/dev/null || { echo "gen-scale-pair: openssl is not installed" >&2; exit 1; }
mkdir -p "$GEN_DIR"

sha() { sha256sum <"$1" | cut -d' ' -f1; }

if [ -f "$GEN_DIR/old" ] && [ -f "$GEN_DIR/new" ] && [ "$(stat -c %s "$GEN_DIR/old")" = $SIZE ] &&
  [ "$(sha "$GEN_DIR/old")" = $OLD_SHA ] && [ "$(sha "$GEN_DIR/new")" = $NEW_SHA ]; then
  echo "gen-scale-pair: $GEN_DIR/old and new are there already" >&2
  exit 0
fi

head -c $SIZE /dev/zero |
  openssl enc -aes-128-ctr -nosalt -K 000102030405060708090a0b0c0d0e0f \
    -iv 00000000000000000000000000000000 >"$GEN_DIR/old.tmp"
cp "$GEN_DIR/old.tmp" "$GEN_DIR/new.tmp"
printf 'VELMORA!' | dd of="$GEN_DIR/new.tmp" bs=1 seek=$OFFSET conv=notrunc status=none
[ "$(cmp -l "$GEN_DIR/old.tmp" "$GEN_DIR/new.tmp" | wc -l)" -le 8 ] || {
  echo "gen-scale-pair: the two files differ in more than 8 bytes" >&2; exit 1; }

got_old=$(sha "$GEN_DIR/old.tmp") got_new=$(sha "$GEN_DIR/new.tmp")
if [ "$got_old" != $OLD_SHA ] || [ "$got_new" != $NEW_SHA ]; then
  echo "gen-scale-pair: unexpected SHA-256 (old $got_old, new $got_new)" >&2
  exit 1
fi
mv "$GEN_DIR/old.tmp" "$GEN_DIR/old"
mv "$GEN_DIR/new.tmp" "$GEN_DIR/new"
echo "gen-scale-pair: wrote $GEN_DIR/old and $GEN_DIR/new ($SIZE bytes each)" >&2
