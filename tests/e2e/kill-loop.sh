#!/usr/bin/env bash
# The real update, killed: patchbuild makes an update of a generated installation of about 28 MB
# (three large files that change in places, some hundred small ones changed, added, removed or
# kept, a folder that goes and one that comes), the real updater applies it under Wine with -q,
# and `kill -9` ends the updater's process at moments spread over staging, commit and the final
# clean-up. After each kill the installation must be recoverable from what is on the disk, and a
# second run must bring it to the new version exactly, with none of the engine's own files left.
#
#   kill-loop.sh          12 kills, three at a time (under a minute; registered in ctest)
#   kill-loop.sh --long   40 cases at random moments of each phase, two in five followed by a
#                         second kill during the run that repairs the first (about two minutes
#                         and a half; not in ctest)
#
# What is checked after a kill, by the phase that the journal names:
#   no journal     the files are exactly the old or exactly the new version
#   stage          the files are exactly the old version (only staged copies beside them)
#   commit         every file holds its old or new content, and both versions can still be had
#                  (the old one at the name or in the engine's working folder, .velmora-work/old/,
#                  the new one at the name or in .velmora-work/new/)
#   done           the files are exactly the new version
# And after the run that follows: exit code 0, the tree equals the new one (files and folders),
# no .velmora-journal, *.vnew, *.vold or .velmora-* left.
#
# Needs both build trees. Under scripts/test.sh the X server and Wine prefix are already there;
# run alone, it starts its own.
set -euo pipefail
long=0
[ "${1:-}" = "--long" ] && long=1
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
patchbuild=$root/build/native/bin/patchbuild
updater=$root/build/win32/bin/updater.exe
driver=$root/build/win32/bin/e2e-driver.exe
for f in "$patchbuild" "$updater" "$driver"; do
  [ -f "$f" ] || { echo "kill-loop: $f is missing; build both trees first (scripts/build.sh)" >&2; exit 1; }
done
if [ -z "${DISPLAY:-}" ]; then . "$root/scripts/wine-session.sh"; fi
export WINEPREFIX=${WINEPREFIX:-$root/build/win32/wineprefix} WINEDEBUG=-all
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}

work=$root/build/native/e2e/kill-loop$([ $long = 1 ] && echo -long || true)
rm -rf "$work"
mkdir -p "$work"
cd "$work"
started=$EPOCHREALTIME

fail() { echo "kill-loop: FAILED: $*" >&2; exit 1; }
ms_since() { echo $(((${EPOCHREALTIME/./} - ${1/./}) / 1000)); }

make_trees() {
  local b d f sz
  for b in 1 2 3; do
    sz=$((b * 4))
    mkdir -p old/App/big new/App/big
    head -c $((sz * 1024 * 1024)) /dev/urandom >old/App/big/part$b.bin
    cp old/App/big/part$b.bin new/App/big/part$b.bin
    for k in 1 2 3 4 5; do
      dd if=/dev/urandom of=new/App/big/part$b.bin bs=4096 count=16 seek=$((k * 180 * b)) \
        conv=notrunc status=none
    done
  done
  for d in $(seq 1 20); do
    mkdir -p old/App/data/d$d new/App/data/d$d
    for f in $(seq 1 15); do
      head -c $(((d * f * 997) % 30000 + 200)) /dev/urandom >old/App/data/d$d/f$f.dat
      case $((f % 4)) in
      0) cp old/App/data/d$d/f$f.dat new/App/data/d$d/f$f.dat ;;
      1) { cat old/App/data/d$d/f$f.dat; echo changed; } >new/App/data/d$d/f$f.dat ;;
      2) head -c 5000 /dev/urandom >new/App/data/d$d/f$f.dat ;;
      3) ;; # removed
      esac
    done
    head -c 3000 /dev/urandom >new/App/data/d$d/added.dat
  done
  mkdir -p old/App/plugins new/App/fresh/deep
  printf 'obsolete\n' >old/App/plugins/old.cfg
  printf 'new\n' >new/App/fresh/deep/notes.txt
}

# "hash  ./path" for every file under $1, one line each.
sums() { (cd "$1" && find . -type f -print0 | sort -z | xargs -0 -r sha256sum); }
dirs() { (cd "$1" && find . -mindepth 1 -type d | sort); }
is_engine_file() { [[ $1 == *.vnew || $1 == *.vold || $1 == *.tmp || $1 == */.velmora-* ]]; }

make_trees
sums old/App >old.sums
sums new/App >new.sums
dirs new/App >new.dirs
declare -A OLD NEW
while read -r h p; do OLD[$p]=$h; done <old.sums
while read -r h p; do NEW[$p]=$h; done <new.sums

cat >update.ini <<'INI'
[config]
NoLocate = Yes
OptionsOn = m
ErrorFileName = velmora-kill-loop.log
ErrorFileDir = 3
INI
"$patchbuild" make --old old/App --new new/App --config update.ini --template "$updater" -q \
  -o update.exe

# Checks the installation in $1 after a kill in phase $2; prints what it found or fails.
check_after_kill() {
  local dir=$1 phase=$2 h p user_old=1 user_new=1 n=0
  declare -A RUN=()
  while read -r h p; do RUN[$p]=$h; done < <(sums "$dir")
  for p in "${!RUN[@]}"; do
    is_engine_file "$p" && continue
    n=$((n + 1))
    [ "${RUN[$p]}" = "${OLD[$p]:-}" ] || user_old=0
    [ "${RUN[$p]}" = "${NEW[$p]:-}" ] || user_new=0
    if [ "${RUN[$p]}" != "${OLD[$p]:-}" ] && [ "${RUN[$p]}" != "${NEW[$p]:-}" ]; then
      echo "torn: $p holds neither its old nor its new content"
      return 1
    fi
  done
  [ $n -eq ${#OLD[@]} ] || user_old=0
  [ $n -eq ${#NEW[@]} ] || user_new=0
  case $phase in
  none)
    if [ $user_old = 1 ]; then echo "old"; elif [ $user_new = 1 ]; then echo "new"; else
      echo "a mix of old and new without a journal"
      return 1
    fi
    ;;
  stage)
    [ $user_old = 1 ] || { echo "the installed files changed during staging"; return 1; }
    echo "old"
    ;;
  commit)
    # The engine keeps both versions in its working folder (old/ and new/ under their paths).
    for p in "${!OLD[@]}"; do
      [ "${RUN[$p]:-}" = "${OLD[$p]}" ] || [ "${RUN[./.velmora-work/old/${p#./}]:-}" = "${OLD[$p]}" ] ||
        { echo "the old $p is gone"; return 1; }
    done
    for p in "${!NEW[@]}"; do
      [ "${RUN[$p]:-}" = "${NEW[$p]}" ] || [ "${RUN[./.velmora-work/new/${p#./}]:-}" = "${NEW[$p]}" ] ||
        { echo "the new $p is gone"; return 1; }
    done
    echo "mixed, both versions kept"
    ;;
  done)
    [ $user_new = 1 ] || { echo "the new version is not complete in the done phase"; return 1; }
    echo "new"
    ;;
  esac
}

check_new() {
  local dir=$1 left
  left=$(cd "$dir" && find . \( -name '*.vnew' -o -name '*.vold' -o -name '*.tmp' -o -name '.velmora-*' \) | sort | tr '\n' ' ')
  [ -z "$left" ] || { echo "engine files left: $left"; return 1; }
  cmp -s <(sums "$dir") new.sums || { echo "the files differ from the new version"; return 1; }
  cmp -s <(dirs "$dir") new.dirs || { echo "the folders differ from the new version"; return 1; }
}

# Sets PH to the phase the journal in $1 names, or "none"; builtins only, so polling is cheap.
read_phase() {
  local l1 l2 l3
  PH=none
  [ -f "$1/.velmora-journal" ] || return 0
  { read -r l1 && read -r l2 && read -r l3; } <"$1/.velmora-journal" 2>/dev/null || return 0
  PH=${l3#phase }
}

# A sleep without a process: a read that times out on a FIFO nobody writes to.
mkfifo "$work/nap"
exec {nap_fd}<>"$work/nap"
nap() { read -rt "$1" -u "$nap_fd" _ || true; }

# Starts the updater in $1 and kills it when $2 ("start", "stage", "commit" or "done") has been
# reached and $3 further milliseconds have passed. Prints where the kill landed (the journal's
# phase then), or "finished" when the run ended first.
run_and_kill() {
  local dir=$1 trigger=$2 delay=$3 pid t0 at=""
  t0=$EPOCHREALTIME
  (cd "$dir" && exec wine "$work/update.exe" -q) >/dev/null 2>&1 &
  pid=$!
  while kill -0 "$pid" 2>/dev/null; do
    if [ "$trigger" = start ]; then
      at=$t0
      break
    fi
    read_phase "$dir"
    # A later phase than the one waited for counts as reached (the poll may miss a short one).
    case "$trigger:$PH" in
    stage:stage | stage:commit | stage:done | commit:commit | commit:done | done:done)
      at=$EPOCHREALTIME
      break
      ;;
    esac
    nap 0.001
  done
  if [ -n "$at" ]; then
    while [ "$(((${EPOCHREALTIME/./} - ${at/./}) / 1000))" -lt "$delay" ] && kill -0 "$pid" 2>/dev/null; do
      nap 0.001
    done
  fi
  if kill -9 "$pid" 2>/dev/null; then
    wait "$pid" 2>/dev/null || true
    read_phase "$dir"
    echo "$PH"
  else
    wait "$pid" 2>/dev/null || true
    echo finished
  fi
}

# One case: kill (once, or twice with the second during the repairing run), check, run again.
run_case() {
  local name=$1 trigger=$2 delay=$3 trigger2=${4:-} delay2=${5:-} dir landed landed2 state t what
  dir=$work/case-$name
  rm -rf "$dir"
  mkdir -p "$dir"
  cp -r old/App "$dir/App"
  landed=$(run_and_kill "$dir/App" "$trigger" "$delay")
  if [ "$landed" = finished ]; then
    what="ran to the end before the kill"
    state=$(check_new "$dir/App") || { echo "FAILED $name: uncut run: $state"; return; }
  else
    what="killed in $landed"
    state=$(check_after_kill "$dir/App" "$landed") ||
      { echo "FAILED $name: after a kill in $landed: $state"; return; }
    what+=" ($state)"
  fi
  if [ -n "$trigger2" ] && [ "$landed" != finished ]; then
    landed2=$(run_and_kill "$dir/App" "$trigger2" "$delay2")
    if [ "$landed2" != finished ]; then
      state=$(check_after_kill "$dir/App" "$landed2") ||
        { echo "FAILED $name: after the second kill, in $landed2: $state"; return; }
      what+=", then the repairing run killed in $landed2 ($state)"
    fi
  fi
  t=$EPOCHREALTIME
  # The driver presses the first button of any box the run shows, and says what it said.
  local status=0 boxes
  timeout -s KILL 150 wine "$driver" --timeout 90000 --ignore "Updating system..." \
    --cwd "$(winepath -w "$dir/App")" "$(winepath -w "$work/update.exe")" -q >"$dir.rerun.log" 2>&1 ||
    status=$?
  boxes=$(grep '^dialog' "$dir.rerun.log" | tr '\n' ' ' || true)
  [ $status -eq 0 ] ||
    { echo "FAILED $name: after a kill in $landed, the next run ended with exit code $status ${boxes}"; return; }
  state=$(check_new "$dir/App") || { echo "FAILED $name: after the run that followed: $state"; return; }
  echo "OK $name: $what; the next run completed in $(ms_since "$t") ms"
}

# An uncut run first: it must work, and it tells how long staging and commit take here.
calib=$work/calibrate
cp -r old/App "$calib"
t0=$EPOCHREALTIME
(cd "$calib" && exec timeout -s KILL 150 wine "$work/update.exe" -q) >/dev/null 2>&1 &
pid=$!
t_stage="" t_commit="" t_done=""
while kill -0 $pid 2>/dev/null; do
  read_phase "$calib"
  case $PH in
  stage) [ -n "$t_stage" ] || t_stage=$(ms_since "$t0") ;;
  commit) [ -n "$t_commit" ] || t_commit=$(ms_since "$t0") ;;
  done) [ -n "$t_done" ] || t_done=$(ms_since "$t0") ;;
  esac
  nap 0.001
done
status=0
wait $pid || status=$?
t_end=$(ms_since "$t0")
[ $status -eq 0 ] || fail "the uncut run ended with exit code $status"
why=$(check_new "$calib") || fail "the uncut run: $why"
[ -n "$t_stage" ] && [ -n "$t_commit" ] || fail "the journal's phases were not seen (stage ${t_stage:-?}, commit ${t_commit:-?})"
stage_ms=$((t_commit - t_stage))
commit_ms=$(((${t_done:-$t_end}) - t_commit))
echo "kill-loop: uncut run $t_end ms: staging from $t_stage ms for $stage_ms ms, commit $commit_ms ms"

cases=()
if [ $long = 0 ]; then
  cases+=("before-journal start $((t_stage / 2))")
  for pct in 0 20 45 70 95; do cases+=("stage-$pct stage $((stage_ms * pct / 100))"); done
  cases+=("commit-0 commit 0" "commit-mid commit $((commit_ms / 2))")
  cases+=("commit-late commit $((commit_ms * 3 / 4))" "clean-up done 0")
  cases+=("stage-then-repair stage $((stage_ms / 2)) stage $((stage_ms / 3))")
  lanes=3
else
  total=$((t_end + 500))
  for i in $(seq 1 40); do
    r1=$RANDOM r2=$RANDOM
    case $((i % 5)) in
    0) cases+=("random-twice-$i start $((r1 * total / 32768)) start $((r2 * total / 32768))") ;;
    1) cases+=("commit-$i commit $((r1 * (commit_ms + 20) / 32768))") ;;
    2) cases+=("clean-up-$i done $((r1 * 30 / 32768))") ;;
    3) cases+=("stage-then-commit-$i stage $((r1 * stage_ms / 32768)) commit $((r2 * commit_ms / 32768))") ;;
    4) cases+=("random-$i start $((r1 * total / 32768))") ;;
    esac
  done
  lanes=4
fi

# Lanes of cases side by side; waited for by their ids (the shell may have an X server running in
# the background as well).
lane_pids=()
for c in "${cases[@]}"; do
  read -r name rest <<<"$c"
  # shellcheck disable=SC2086
  run_case $c >"$work/$name.result" 2>&1 &
  lane_pids+=($!)
  if [ ${#lane_pids[@]} -ge $lanes ]; then
    wait "${lane_pids[@]}" || true
    lane_pids=()
  fi
done
[ ${#lane_pids[@]} -eq 0 ] || wait "${lane_pids[@]}" || true

failed=0
declare -A where=([none]=0 [stage]=0 [commit]=0 [done]=0)
for c in "${cases[@]}"; do
  read -r name rest <<<"$c"
  line=$(cat "$work/$name.result")
  echo "kill-loop: $line"
  case $line in OK*) ;; *) failed=$((failed + 1)) ;; esac
  for ph in none stage commit done; do
    n=$(grep -o "killed in $ph " <<<"$line" | wc -l || true)
    where[$ph]=$((${where[$ph]} + n))
  done
done
kills=$((${where[none]} + ${where[stage]} + ${where[commit]} + ${where[done]}))
summary="$kills kills (before the journal ${where[none]}, staging ${where[stage]}, commit ${where[commit]}, clean-up ${where[done]}) in ${#cases[@]} cases, $(($(ms_since "$started") / 1000)) s"
[ $failed -eq 0 ] || fail "$failed of ${#cases[@]} cases; $summary"
echo "kill-loop: OK: $summary"
