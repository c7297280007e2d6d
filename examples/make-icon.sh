#!/usr/bin/env bash
# Draws the example product's icon (Tidewater Notes: a note page over the tide) and writes it as
# examples/product.ico in six sizes, 16 to 256 pixels. Needs ImageMagick. The .ico is kept in the
# repository, so this only runs when the drawing changes.
set -euo pipefail
out=${1:-$(dirname "${BASH_SOURCE[0]}")/product.ico}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
im=/usr/bin/convert
# 256x256 master: a sea-blue tile, a white note page with ruled lines, a wave across its foot.
$im -size 256x256 xc:none \
  -fill '#1f6f9f' -draw 'roundrectangle 8,8 247,247 40,40' \
  -fill '#2a8cc4' -draw 'roundrectangle 8,8 247,140 40,40' -draw 'rectangle 8,100 247,140' \
  -fill white -draw 'roundrectangle 64,36 192,212 12,12' \
  -stroke '#9cc3dc' -strokewidth 8 -draw 'line 84,80 172,80' -draw 'line 84,112 172,112' -draw 'line 84,144 150,144' \
  -stroke none -fill '#0d4a70' \
  -draw 'path "M 8,196 C 50,160 90,232 128,196 C 166,160 206,232 247,196 L 247,207 C 247,230 230,247 207,247 L 48,247 C 25,247 8,230 8,207 Z"' \
  "$tmp/256.png"
for s in 16 24 32 48 64; do $im "$tmp/256.png" -resize ${s}x${s} "$tmp/$s.png"; done
$im "$tmp/16.png" "$tmp/24.png" "$tmp/32.png" "$tmp/48.png" "$tmp/64.png" "$tmp/256.png" -depth 8 "$out"
