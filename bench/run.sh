#!/usr/bin/env bash
# Benchmarks velmora-delta against bsdiff, xdelta3 and zstd --patch-from on pairs of real binaries
# from two versions of Debian packages, and writes the results to docs/benchmark.md.
#
#   bash bench/run.sh            download what is missing, run every pair, write the table
#   BENCH_PAIRS="Xvfb efi" ...   run only the pairs whose names contain one of these words
#   BENCH_FETCH_ONLY=1 ...       only download and unpack
#
# Work files live in build/bench (BENCH_DIR). The tools must be installed (apt-get install bsdiff
# xdelta3 zstd) and velmora-delta built (cmake --preset native && cmake --build --preset native).
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BENCH_DIR=${BENCH_DIR:-$ROOT/build/bench}
OURS=${OURS:-$ROOT/build/native/bin/velmora-delta}
OUT_MD=${OUT_MD:-$ROOT/docs/benchmark.md}
REPEATS=${REPEATS:-3}

# name | package | old version | new version | file in the package ("TREE" = all packages as one tree)
PAIRS=(
  "Xvfb|xvfb|2:21.1.7-3+deb12u12|2:21.1.7-3+deb12u13|usr/bin/Xvfb"
  "libcrypto.so.3|libssl3|3.0.20-1~deb12u2|3.0.22-1~deb12u2|usr/lib/x86_64-linux-gnu/libcrypto.so.3"
  "qemu-system-x86_64|qemu-system-x86|1:7.2+dfsg-7+deb12u15|1:7.2+dfsg-7+deb12u18+b3|usr/bin/qemu-system-x86_64"
  "mariadbd|mariadb-server-core|1:10.11.18-0+deb12u1|1:10.11.19-0+deb12u1|usr/sbin/mariadbd"
  "grubia32.efi|grub-efi-ia32-bin|2.06-13+deb12u1|2.06-13+deb12u2|usr/lib/grub/i386-efi/monolithic/grubia32.efi"
  "systemd-bootia32.efi|systemd-boot-efi:i386|252.38-1~deb12u1|252.39-1~deb12u2|usr/lib/systemd/boot/efi/systemd-bootia32.efi"
  "python3.11 tree (tar)|python3.11-minimal libpython3.11-minimal libpython3.11-stdlib|3.11.2-6+deb12u8|3.11.2-6+deb12u9|TREE"
)

for tool in bsdiff bspatch xdelta3 zstd /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "bench: $tool is not installed" >&2; exit 1; }
done
[ -x "$OURS" ] || { echo "bench: $OURS is not built" >&2; exit 1; }

mkdir -p "$BENCH_DIR/debs"
slug() { echo "$1" | tr -c 'A-Za-z0-9.\n' '_'; }

# Downloads PKG=VERSION into debs/ unless it is there; says so plainly when the registry dropped it.
fetch() {
  local pkg=$1 ver=$2 base
  base=$(slug "${pkg%%:*}_$ver")
  if ls "$BENCH_DIR/debs/$base".deb >/dev/null 2>&1; then echo "$BENCH_DIR/debs/$base.deb"; return 0; fi
  local tmp
  tmp=$(mktemp -d "$BENCH_DIR/debs/dl.XXXXXX")
  chmod 777 "$tmp"
  if ! (cd "$tmp" && apt-get download -q "$pkg=$ver" >/dev/null 2>"$tmp/log"); then
    echo "bench: version $ver of $pkg is no longer in the registry (apt-get download failed:" \
      "$(tail -1 "$tmp/log")); this pair is skipped" >&2
    rm -rf "$tmp"
    return 1
  fi
  mv "$tmp"/*.deb "$BENCH_DIR/debs/$base.deb"
  rm -rf "$tmp"
  echo "$BENCH_DIR/debs/$base.deb"
}

# Unpacks the packages of one side of a pair and leaves the file to diff at $dest.
prepare_side() {
  local pkgs=$1 ver=$2 file=$3 dest=$4 tree deb
  [ -f "$dest" ] && return 0
  tree=$(mktemp -d "$BENCH_DIR/tree.XXXXXX")
  for pkg in $pkgs; do
    deb=$(fetch "$pkg" "$ver") || { rm -rf "$tree"; return 1; }
    dpkg-deb -x "$deb" "$tree"
  done
  if [ "$file" = TREE ]; then
    # A fixed order and fixed metadata, so that only content differences show.
    tar --sort=name --mtime=@0 --owner=0 --group=0 --numeric-owner -cf "$dest" -C "$tree" .
  else
    cp "$tree/$file" "$dest"
  fi
  rm -rf "$tree"
}

now_ns() { date +%s%N; }

# run_timed OUTVAR_PREFIX cmd...: best wall time of $REPEATS runs (seconds) and the peak RSS (KiB).
run_timed() {
  local prefix=$1; shift
  local best="" rss=0 t0 t1 dt r
  for ((i = 0; i < REPEATS; i++)); do
    t0=$(now_ns)
    /usr/bin/time -v -o "$BENCH_DIR/time.txt" "$@" >/dev/null 2>"$BENCH_DIR/err.txt" || {
      echo "bench: command failed: $* ($(tail -2 "$BENCH_DIR/err.txt"))" >&2; return 1; }
    t1=$(now_ns)
    dt=$((t1 - t0))
    if [ -z "$best" ] || [ "$dt" -lt "$best" ]; then best=$dt; fi
    r=$(awk -F: '/Maximum resident set size/ {gsub(/ /, "", $2); print $2}' "$BENCH_DIR/time.txt")
    [ "$r" -gt "$rss" ] && rss=$r
  done
  printf -v "${prefix}_s" '%s' "$(awk -v n="$best" 'BEGIN {printf "%.3f", n / 1e9}')"
  printf -v "${prefix}_kb" '%s' "$rss"
}

RESULTS="$BENCH_DIR/results.tsv"
: >"$RESULTS"

for entry in "${PAIRS[@]}"; do
  IFS='|' read -r name pkgs oldver newver file <<<"$entry"
  if [ -n "${BENCH_PAIRS:-}" ]; then
    keep=0
    for w in $BENCH_PAIRS; do [[ "$name" == *"$w"* ]] && keep=1; done
    [ $keep = 1 ] || continue
  fi
  dir="$BENCH_DIR/$(slug "$name")"
  mkdir -p "$dir"
  echo "== $name" >&2
  if ! prepare_side "$pkgs" "$oldver" "$file" "$dir/old" || ! prepare_side "$pkgs" "$newver" "$file" "$dir/new"; then
    printf '%s\tMISSING\n' "$name" >>"$RESULTS"
    continue
  fi
  [ -n "${BENCH_FETCH_ONLY:-}" ] && continue
  old="$dir/old" new="$dir/new"
  osize=$(stat -c %s "$old") nsize=$(stat -c %s "$new")
  # zstd keeps matches only inside its window: widen it (--long) when the inputs need it.
  big=$((osize > nsize ? osize : nsize))
  xb=$((big > 524288 ? big : 524288))  # xdelta3 takes no smaller source window
  wlog=10
  while [ $((1 << wlog)) -lt "$big" ]; do wlog=$((wlog + 1)); done
  wlog=$((wlog + 1))
  zlong=()
  [ "$wlog" -gt 23 ] && zlong=(--long="$wlog")
  for tool in bsdiff xdelta3 zstd velmora; do
    patch="$dir/$tool.patch" out="$dir/$tool.out"
    rm -f "$patch" "$out"
    case $tool in
      bsdiff)
        mk=(bsdiff "$old" "$new" "$patch"); ap=(bspatch "$old" "$out" "$patch") ;;
      xdelta3)
        mk=(xdelta3 -9 -f -e -B "$xb" -s "$old" "$new" "$patch")
        ap=(xdelta3 -f -d -B "$xb" -s "$old" "$patch" "$out") ;;
      zstd)
        mk=(zstd -q -f -19 "${zlong[@]}" --patch-from="$old" "$new" -o "$patch")
        ap=(zstd -q -f -d "${zlong[@]}" --patch-from="$old" "$patch" -o "$out") ;;
      velmora)
        mk=("$OURS" make "$old" "$new" "$patch"); ap=("$OURS" apply "$old" "$patch" "$out") ;;
    esac
    echo "   $tool" >&2
    REPEATS_SAVE=$REPEATS
    REPEATS=1 run_timed mk "${mk[@]}"
    REPEATS=$REPEATS_SAVE
    run_timed ap "${ap[@]}"
    if ! cmp -s "$out" "$new"; then
      echo "bench: $tool did not rebuild $name exactly" >&2
      ok=no
    else
      ok=yes
    fi
    printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$name" "$tool" "$osize" "$nsize" \
      "$(stat -c %s "$patch")" "$mk_s" "$ap_s" "$ap_kb" "$ok" "$mk_kb" >>"$RESULTS"
  done
done

[ -n "${BENCH_FETCH_ONLY:-}" ] && exit 0
python3 "$ROOT/bench/report.py" "$RESULTS" "$OUT_MD"
echo "bench: wrote $OUT_MD" >&2
