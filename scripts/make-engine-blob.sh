#!/usr/bin/env bash
# Lays an engine library out as the updater's engine resource: 32-bit little-endian length, image.
set -euo pipefail
in=$1 out=$2
n=$(stat -c %s "$in")
printf "$(printf '\\%03o\\%03o\\%03o\\%03o' $((n & 255)) $((n >> 8 & 255)) $((n >> 16 & 255)) $((n >> 24 & 255)))" >"$out.tmp"
cat "$in" >>"$out.tmp"
mv "$out.tmp" "$out"
