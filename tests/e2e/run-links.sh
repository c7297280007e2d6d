#!/usr/bin/env bash
# Links inside an installation, with the real updater.exe under Wine (a Unix symbolic link inside
# the Wine drive is a link for the Windows program). The example update (patchbuild make from
# examples/old to examples/new) is applied to a copy of the old tree:
#
#   run-links.sh linked-folder     a sub-folder is a link to a folder outside: result 21, nothing
#                                  written outside, the tree and the link as they were, no journal
#   run-links.sh add-through-link  the update adds lnk/evil.txt and lnk is a link: the same
#   run-links.sh planted-journal   a journal in the tree names lnk/victim.txt through a link: the
#                                  file outside survives
#   run-links.sh root-link         the installation folder itself is a link to the real folder,
#                                  where the updater is started: the update applies there
#
# Needs both build trees. Under scripts/test.sh the X server and Wine prefix are already there;
# run alone, it starts its own.
set -euo pipefail
mode=${1:?usage: run-links.sh linked-folder|add-through-link|planted-journal|root-link}
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
patchbuild=$root/build/native/bin/patchbuild
driver=$root/build/win32/bin/e2e-driver.exe
for f in "$patchbuild" "$root/build/win32/bin/updater.exe" "$driver"; do
  [ -f "$f" ] || { echo "links: $f is missing; build both trees first (scripts/build.sh)" >&2; exit 1; }
done
if [ -z "${DISPLAY:-}" ]; then . "$root/scripts/wine-session.sh"; fi
export WINEPREFIX=${WINEPREFIX:-$root/build/win32/wineprefix} WINEDEBUG=-all
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}

work=$root/build/native/e2e/links-$mode
rm -rf "$work"
mkdir -p "$work"
cd "$work"

fail() { echo "links $mode: FAILED: $*" >&2; exit 1; }
win() { winepath -w "$1" 2>/dev/null; }

# The example trees, with their one larger binary made here rather than in the source tree.
cp -r "$root/examples" examples
bash examples/make-binaries.sh
new=examples/new
if [ "$mode" = add-through-link ]; then
  cp -r examples/new new-with-lnk
  mkdir -p new-with-lnk/lnk
  printf 'evil\n' >new-with-lnk/lnk/evil.txt
  new=new-with-lnk
fi
"$patchbuild" make --old examples/old --new "$new" --config examples/update.ini -q -o update.exe

# The user's machine: the installed program in run/, a folder of the user's own beside it.
mkdir -p run outside
printf 'mine\n' >outside/keep.txt
app="run/Tidewater Notes"
cwd=run
case $mode in
linked-folder)
  cp -r examples/old "$app"
  mv "$app/lang" outside/lang
  ln -s "$work/outside/lang" "$app/lang"
  ;;
add-through-link)
  cp -r examples/old "$app"
  ln -s "$work/outside" "$app/lnk"
  ;;
planted-journal)
  cp -r examples/old "$app"
  printf 'precious\n' >outside/victim.txt
  printf 'planted\n' >outside/victim.txt.vnew
  ln -s "$work/outside" "$app/lnk"
  printf 'velmora-journal 1\ndigest %064d\nphase commit\noptions 0 0\na lnk/victim.txt\nend\n' 0 \
    >"$app/.velmora-journal"
  ;;
root-link)
  mkdir -p real
  cp -r examples/old "real/Tidewater Notes"
  ln -s "$work/real/Tidewater Notes" "$app"
  cwd=$app  # the sub-folder search does not descend into a link; started in it, it is found
  ;;
esac
snapshot() { (cd "$1" && find . -printf '%y %p %l\n' | sort && find . -type f -exec md5sum {} + | sort); }
snapshot outside >outside.before
snapshot "$app" >app.before

status=0
timeout 180 wine "$driver" --timeout 120000 --ignore "Updating Tidewater Notes..." \
  --cwd "$(win "$cwd")" "$(win update.exe)" -q >run.log 2>&1 || status=$?
cat run.log

case $mode in
root-link)
  [ "$status" -eq 0 ] || fail "the update through a linked installation folder ended with $status"
  [ -L "$app" ] || fail "the link to the installation folder is gone"
  diff -r -x .velmora-undo "real/Tidewater Notes" examples/new || fail "the real folder was not updated"
  ;;
*)
  [ "$status" -eq 21 ] || fail "the updater ended with exit code $status, not 21"
  snapshot outside | diff outside.before - || fail "something outside the installation changed"
  snapshot "$app" | diff app.before - || fail "the installation changed"
  if [ "$mode" != planted-journal ] && [ -e "$app/.velmora-journal" ]; then
    fail "a journal was left"
  fi
  grep -q "link or reparse point" run.log || fail "no error message names the link"
  ;;
esac
echo "links $mode: OK"
