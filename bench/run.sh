#!/usr/bin/env bash
# Benchmarks velmora-delta against bsdiff, xdelta3 and zstd --patch-from on pairs of real binaries
# and writes the results, with a chart per goal, to docs/benchmark.md. Three sets of pairs:
#   debian  two versions of Debian packages (ELF programs and libraries, two EFI PE files, a tree)
#   pe      two releases of 32-bit Windows executables and DLLs (bench/fetch-pe-corpus.sh)
#   scale   two generated 1.2 GB files that differ in 8 bytes (bench/gen-scale-pair.sh): only
#           make time and memory and apply memory are of interest there
#
#   bash bench/run.sh [--set debian|pe|scale|all] [--ours PATH] [--pairs "WORD..."] [--baseline DIR]
#                     [--fetch-only]
#     --set     run one set only (BENCH_SET); the report keeps the other sets' last results
#     --ours    the velmora-delta binary to measure (OURS), e.g. one built from another branch;
#               BENCH_OURS_LABEL says in the report where it came from
#     --pairs   only the pairs whose names contain one of these words (BENCH_PAIRS); their rows
#               replace theirs in the set's results and the other pairs' stay, so a set can be
#               run in parts, also side by side on separate cores (BENCH_CORES)
#     --baseline  a folder of earlier results-*.tsv (BENCH_BASELINE): the report sets each goal
#               figure of that run beside this one's
#   BENCH_CORES  cores every make and apply runs on (default: the last four)
#   BENCH_SCALE_PEERS=1  also run zstd -19 on the generated pair (some nine more minutes)
#
# Work files live in build/bench (BENCH_DIR). Needs bsdiff, xdelta3, zstd, gnuplot (installed here
# when missing and run as root) and a built velmora-delta (cmake --preset native && cmake --build
# --preset native).
set -euo pipefail
# Read whole before it runs (the braces), so that editing this file during a run cannot change it.
{

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BENCH_DIR=${BENCH_DIR:-$ROOT/build/bench}
OURS=${OURS:-$ROOT/build/native/bin/velmora-delta}
OUT_MD=${OUT_MD:-$ROOT/docs/benchmark.md}
REPEATS=${REPEATS:-3}
BENCH_SET=${BENCH_SET:-all}
PE_DIR=${PE_DIR:-/work/corpus/pe}
GEN_DIR=${GEN_DIR:-/work/corpus/gen}

while [ $# -gt 0 ]; do
  case $1 in
    --set) BENCH_SET=$2; shift 2 ;;
    --ours) OURS=$2; shift 2 ;;
    --pairs) BENCH_PAIRS=$2; shift 2 ;;
    --baseline) export BENCH_BASELINE=$2; shift 2 ;;
    --fetch-only) BENCH_FETCH_ONLY=1; shift ;;
    *) awk 'NR > 1 && !/^#/ {exit} NR > 1' "$0" >&2; exit 2 ;;
  esac
done
case $BENCH_SET in
  debian | pe | scale) SETS=("$BENCH_SET") ;;
  all) SETS=(debian pe scale) ;;
  *) echo "bench: unknown set $BENCH_SET (debian, pe, scale or all)" >&2; exit 2 ;;
esac
if [ -z "${BENCH_CORES:-}" ]; then
  n=$(nproc)
  BENCH_CORES=$((n > 4 ? n - 4 : 0))-$((n - 1))
fi

# name | package | old version | new version | file in the package ("TREE" = all packages as one tree)
DEBIAN_PAIRS=(
  "Xvfb|xvfb|2:21.1.7-3+deb12u12|2:21.1.7-3+deb12u13|usr/bin/Xvfb"
  "libcrypto.so.3|libssl3|3.0.20-1~deb12u2|3.0.22-1~deb12u2|usr/lib/x86_64-linux-gnu/libcrypto.so.3"
  "qemu-system-x86_64|qemu-system-x86|1:7.2+dfsg-7+deb12u15|1:7.2+dfsg-7+deb12u18+b3|usr/bin/qemu-system-x86_64"
  "mariadbd|mariadb-server-core|1:10.11.18-0+deb12u1|1:10.11.19-0+deb12u1|usr/sbin/mariadbd"
  "grubia32.efi|grub-efi-ia32-bin|2.06-13+deb12u1|2.06-13+deb12u2|usr/lib/grub/i386-efi/monolithic/grubia32.efi"
  "systemd-bootia32.efi|systemd-boot-efi:i386|252.38-1~deb12u1|252.39-1~deb12u2|usr/lib/systemd/boot/efi/systemd-bootia32.efi"
  "python3.11 tree (tar)|python3.11-minimal libpython3.11-minimal libpython3.11-stdlib|3.11.2-6+deb12u8|3.11.2-6+deb12u9|TREE"
)

missing=()
for tool in bsdiff xdelta3 zstd gnuplot; do command -v "$tool" >/dev/null || missing+=("$tool"); done
if [ ${#missing[@]} -gt 0 ]; then
  apt_pkgs=()
  for tool in "${missing[@]}"; do
    case $tool in gnuplot) apt_pkgs+=(gnuplot-nox) ;; *) apt_pkgs+=("$tool") ;; esac
  done
  [ "$(id -u)" = 0 ] || { echo "bench: missing ${missing[*]}; install ${apt_pkgs[*]}" >&2; exit 1; }
  apt-get install -y -q "${apt_pkgs[@]}" >/dev/null
fi
for tool in bspatch taskset /usr/bin/time; do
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

wanted() {
  [ -z "${BENCH_PAIRS:-}" ] && return 0
  for w in $BENCH_PAIRS; do [[ "$1" == *"$w"* ]] && return 0; done
  return 1
}

# Prints "name<TAB>old<TAB>new" for every pair of a set that is ready, and records missing pairs.
list_pairs() {
  local set=$1
  case $set in
    debian)
      for entry in "${DEBIAN_PAIRS[@]}"; do
        IFS='|' read -r name pkgs oldver newver file <<<"$entry"
        wanted "$name" || continue
        local dir
        dir="$BENCH_DIR/$(slug "$name")"
        mkdir -p "$dir"
        if prepare_side "$pkgs" "$oldver" "$file" "$dir/old" &&
          prepare_side "$pkgs" "$newver" "$file" "$dir/new"; then
          printf '%s\t%s\t%s\n' "$name" "$dir/old" "$dir/new"
        else
          printf '%s\t%s\tMISSING\n' "$set" "$name" >>"$RESULTS"
        fi
      done ;;
    pe)
      CORPUS_DIR=$PE_DIR bash "$ROOT/bench/fetch-pe-corpus.sh" >&2 || true
      bash "$ROOT/bench/fetch-pe-corpus.sh" --list | while IFS=$'\t' read -r name _; do
        wanted "$name" || continue
        line=$(awk -F'\t' -v n="$name" '$1 == n {print $1 "\t" $2 "\t" $3}' "$PE_DIR/PAIRS" 2>/dev/null)
        if [ -n "$line" ]; then
          echo "$line"
        else
          printf '%s\t%s\tMISSING\n' "$set" "$name" >>"$RESULTS"
        fi
      done ;;
    scale)
      GEN_DIR=$GEN_DIR bash "$ROOT/bench/gen-scale-pair.sh" >&2
      printf '%s\t%s\t%s\n' "1.2 GB, 8 bytes changed" "$GEN_DIR/old" "$GEN_DIR/new" ;;
  esac
}

now_ns() { date +%s%N; }
# Each run has its own, so that the sets can be measured side by side on separate cores.
TIME_TXT=$BENCH_DIR/time.$$.txt
ERR_TXT=$BENCH_DIR/err.$$.txt
trap 'rm -f "$TIME_TXT" "$ERR_TXT"' EXIT

# timed VAR cmd...: runs cmd once on the benchmark cores; sets VAR_s (wall seconds), VAR_cpu (user +
# system seconds) and VAR_kb (peak resident set, KiB).
timed() {
  local var=$1 t0 t1
  shift
  t0=$(now_ns)
  taskset -c "$BENCH_CORES" /usr/bin/time -v -o "$TIME_TXT" "$@" </dev/null >/dev/null \
    2>"$ERR_TXT" || { echo "bench: command failed: $* ($(tail -2 "$ERR_TXT"))" >&2; return 1; }
  t1=$(now_ns)
  printf -v "${var}_s" '%s' "$(awk -v n=$((t1 - t0)) 'BEGIN {printf "%.4f", n / 1e9}')"
  printf -v "${var}_cpu" '%s' "$(awk -F': ' '/User time|System time/ {s += $2} END {printf "%.3f", s}' "$TIME_TXT")"
  printf -v "${var}_kb" '%s' "$(awk -F': ' '/Maximum resident set size/ {print $2}' "$TIME_TXT")"
}

# Sets the make and apply commands of TOOL for the pair old -> new ($patch, $out).
commands() {
  local tool=$1
  case $tool in
    bsdiff) mk=(bsdiff "$old" "$new" "$patch"); ap=(bspatch "$old" "$out" "$patch") ;;
    xdelta3)
      # xdelta3 looks for matches in a source window; one the size of the file finds them all.
      mk=(xdelta3 -9 -f -e -B "$xb" -s "$old" "$new" "$patch")
      ap=(xdelta3 -f -d -B "$xb" -s "$old" "$patch" "$out") ;;
    zstd19)
      mk=(zstd -q -f -19 --long="$zlog" --patch-from="$old" "$new" -o "$patch")
      ap=(zstd -q -f -d --long="$zlog" --patch-from="$old" "$patch" -o "$out") ;;
    zstd22)
      mk=(zstd -q -f --ultra -22 --long="$zlog" --patch-from="$old" "$new" -o "$patch")
      ap=(zstd -q -f -d --long="$zlog" --patch-from="$old" "$patch" -o "$out") ;;
    velmora) mk=("$OURS" make "$old" "$new" "$patch"); ap=("$OURS" apply "$old" "$patch" "$out") ;;
  esac
}

bench_pair() {
  local set=$1 name=$2 tools=() dir osize nsize big
  old=$3 new=$4
  dir="$BENCH_DIR/run/$(slug "$set-$name")"
  mkdir -p "$dir"
  osize=$(stat -c %s "$old") nsize=$(stat -c %s "$new")
  big=$((osize > nsize ? osize : nsize))
  xb=$((big > 524288 ? big : 524288)) # xdelta3 takes no smaller source window
  # The pairs fit zstd's 128 MiB long window; the generated pair needs the largest one.
  zlog=27
  if [ "$big" -gt $((1 << 27)) ]; then zlog=31; fi
  if [ "$set" = scale ]; then
    # bsdiff needs some 17 times the file in memory, more than the machine has, and zstd -19 takes
    # some nine minutes on this pair, whose point is our own cost: zstd only when asked for.
    tools=(velmora)
    if [ -n "${BENCH_SCALE_PEERS:-}" ]; then tools=(zstd19 velmora); fi
  else
    tools=(bsdiff xdelta3 zstd19 zstd22 velmora)
  fi
  echo "== $set: $name" >&2
  declare -A MK_S MK_CPU MK_KB AP_S AP_KB OK
  for tool in "${tools[@]}"; do
    patch="$dir/$tool.patch" out="$dir/$tool.out"
    rm -f "$patch" "$out"
    commands "$tool"
    echo "   make $tool" >&2
    timed m "${mk[@]}"
    MK_S[$tool]=$m_s MK_CPU[$tool]=$m_cpu MK_KB[$tool]=$m_kb AP_S[$tool]="" AP_KB[$tool]=0 OK[$tool]=yes
  done
  # Applies take turns on the same cores, so that a busy moment of the machine hits all tools alike.
  for ((round = 0; round < REPEATS; round++)); do
    for tool in "${tools[@]}"; do
      patch="$dir/$tool.patch" out="$dir/$tool.out"
      commands "$tool"
      rm -f "$out"
      timed a "${ap[@]}"
      if ! cmp -s "$out" "$new"; then
        echo "bench: $tool did not rebuild $name exactly" >&2
        OK[$tool]=no
      fi
      rm -f "$out"
      if [ -z "${AP_S[$tool]}" ] || awk -v a="$a_s" -v b="${AP_S[$tool]}" 'BEGIN {exit !(a < b)}'; then
        AP_S[$tool]=$a_s
      fi
      if [ "$a_kb" -gt "${AP_KB[$tool]}" ]; then AP_KB[$tool]=$a_kb; fi
    done
  done
  for tool in "${tools[@]}"; do
    printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$set" "$name" "$tool" "$osize" \
      "$nsize" "$(stat -c %s "$dir/$tool.patch")" "${MK_S[$tool]}" "${MK_CPU[$tool]}" \
      "${MK_KB[$tool]}" "${AP_S[$tool]}" "${AP_KB[$tool]}" "${OK[$tool]}" >>"$RESULTS"
  done
  rm -f "$dir"/*.patch
}

# Which codec was measured: BENCH_OURS_LABEL, or the branch and the last codec commit of the tree
# the binary lies in.
ours_id=$(sha256sum <"$OURS" | cut -c1-12)
if [ -z "${BENCH_OURS_LABEL:-}" ]; then
  src=$(dirname "$OURS")
  if rev=$(git -C "$src" log -1 --format=%h -- "$(git -C "$src" rev-parse --show-toplevel)/patchengine/codec" 2>/dev/null); then
    BENCH_OURS_LABEL="branch $(git -C "$src" rev-parse --abbrev-ref HEAD), codec as of commit $rev"
  else
    BENCH_OURS_LABEL=$OURS
  fi
fi
for set in "${SETS[@]}"; do
  # Each run writes its own part, so that runs over other pairs of the set can go side by side.
  RESULTS=$(mktemp "$BENCH_DIR/results-$set.XXXXXX")
  pairs=$(list_pairs "$set")
  if [ -n "${BENCH_FETCH_ONLY:-}" ]; then
    rm -f "$RESULTS"
    continue
  fi
  t0=$(date +%s)
  while IFS=$'\t' read -r name old new; do
    if [ -n "$name" ]; then bench_pair "$set" "$name" "$old" "$new"; fi
  done <<<"$pairs"
  # One line of context: when, on which cores, with which binary, how long the set took.
  printf '#\t%s\t%s\t%s\t%s\t%s\t%s\n' "$set" "$(date -u +%Y-%m-%d)" "$BENCH_CORES" \
    "$BENCH_OURS_LABEL" "$ours_id" "$(($(date +%s) - t0))" >>"$RESULTS"
  if [ -n "${BENCH_PAIRS:-}" ]; then
    # Only some pairs were run: the others keep their last results.
    flock "$BENCH_DIR/results-$set.lock" \
      python3 "$ROOT/bench/merge_results.py" "$BENCH_DIR/results-$set.tsv" "$RESULTS"
  else
    mv "$RESULTS" "$BENCH_DIR/results-$set.tsv"
  fi
done

[ -n "${BENCH_FETCH_ONLY:-}" ] && exit 0
bash "$ROOT/bench/fetch-pe-corpus.sh" --list >"$BENCH_DIR/pe-corpus.tsv"
printf '%s\n' "${DEBIAN_PAIRS[@]}" >"$BENCH_DIR/debian-corpus.tsv"
PE_DIR=$PE_DIR python3 "$ROOT/bench/report.py" "$BENCH_DIR" "$OUT_MD"
echo "bench: wrote $OUT_MD" >&2
exit
}
