#!/usr/bin/env bash
# One end-to-end run: patchbuild makes an update from two generated trees, the real updater.exe
# applies it under Wine to a copy of the old tree (played by e2e-driver.exe, which answers the
# password dialog), and the result must equal the new tree.
#
#   run-e2e.sh plain       an unprotected update
#   run-e2e.sh protected   a password-protected one, the password typed into its dialog
#   run-e2e.sh signed      an update signed afterwards with osslsigncode and a test certificate
#   run-e2e.sh fill        `patchbuild fill` of updater-scripted.exe: a UTF-8 text reaches the
#                          intro message through the OEM code page, the payload reaches the engine
#   run-e2e.sh folder      the update run from a folder named "dl €", a character that the OEM
#                          code page of the engine's command line lacks
#
# Needs both build trees. Under scripts/test.sh the X server and Wine prefix are already there;
# run alone, it starts its own.
set -euo pipefail
mode=${1:?usage: run-e2e.sh plain|protected|signed}
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
patchbuild=$root/build/native/bin/patchbuild
updater=$root/build/win32/bin/updater.exe
scripted=$root/build/win32/bin/updater-scripted.exe
driver=$root/build/win32/bin/e2e-driver.exe
for f in "$patchbuild" "$updater" "$scripted" "$driver"; do
  [ -f "$f" ] || { echo "e2e: $f is missing; build both trees first (scripts/build.sh)" >&2; exit 1; }
done
if [ -z "${DISPLAY:-}" ]; then . "$root/scripts/wine-session.sh"; fi
export WINEPREFIX=${WINEPREFIX:-$root/build/win32/wineprefix} WINEDEBUG=-all
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}

work=$root/build/native/e2e/$mode
rm -rf "$work"
mkdir -p "$work"
cd "$work"

fail() { echo "e2e $mode: FAILED: $*" >&2; exit 1; }

# Two versions of a small program: changed, added, removed and unchanged files, nested and empty
# directories, an empty file, names with a blank and an accented letter, and a larger binary
# that changes in places.
make_trees() {
  mkdir -p old/App/bin old/App/data/sub old/App/gone new/App/bin new/App/data/sub new/App/fresh/deep \
    new/App/empty-dir
  head -c 400000 /dev/zero | tr '\0' 'x' >old/App/bin/filler.txt
  dd if=/dev/urandom of=old/App/bin/core.dll bs=1024 count=600 status=none
  cp old/App/bin/core.dll new/App/bin/core.dll
  dd if=/dev/urandom of=new/App/bin/core.dll bs=1024 count=8 seek=100 conv=notrunc status=none
  printf 'appended\n' >>new/App/bin/core.dll
  cp old/App/bin/filler.txt new/App/bin/filler.txt
  printf 'version 1\n' >old/App/version.txt
  printf 'version 2\n' >new/App/version.txt
  printf 'same\n' | tee old/App/data/sub/same.txt >new/App/data/sub/same.txt
  printf 'old notes\n' >"old/App/data/read me.txt"
  printf 'new notes\n' >"new/App/data/read me.txt"
  printf 'bye\n' >old/App/gone/leaving.txt
  printf 'café\n' >"new/App/data/café.txt"
  printf 'deep\n' >new/App/fresh/deep/new.txt
  : >old/App/empty.dat
  : >new/App/empty.dat
  # Resources compressed with zlib, some words changed inside: the delta codes the streams by
  # their tokens, and the engine writes them back bit for bit (checked below that it does).
  python3 - old/App/bin/resources.pak new/App/bin/resources.pak <<'PY'
import random, sys, zlib
rng = random.Random(7)
words = [''.join(rng.choice('abcdefghij') for _ in range(rng.randint(2, 9))) for _ in range(900)]
def pak(edit):
    out = bytearray()
    for i in range(40):
        text = ' '.join(rng.choice(words) for _ in range(3000 if i % 10 == 0 else 60))
        if edit and i % 3 == 0:
            text = text.replace(words[i], words[i].upper())
        out += rng.randbytes(64) + zlib.compress(text.encode(), 6)
    return bytes(out)
state = rng.getstate()
old = pak(False)
rng.setstate(state)
open(sys.argv[1], 'wb').write(old)
open(sys.argv[2], 'wb').write(pak(True))
PY
}

cat >update.ini <<'INI'
[config]
StatusTitle = E2E status
NoLocate = Yes
OptionsOn = ius
INI

win() { winepath -w "$1" 2>/dev/null; }

# Runs the patch on a fresh copy of the old tree in $1; extra driver options follow.
run_patch() {
  local dir=$1 exe=$2
  shift 2
  rm -rf "$dir"
  mkdir -p "$dir"
  cp -r old/App "$dir/App"
  local status=0
  timeout 180 wine "$driver" --timeout 120000 --ignore "E2E status" --cwd "$(win "$dir")" "$@" \
    "$(win "$exe")" -q >"$dir.log" 2>&1 || status=$?
  cat "$dir.log"
  return $status
}

make_trees
started=$(date +%s)
# The updater keeps the way back ("u", on by default) in .velmora-undo beside the files; the
# comparisons leave it out.
case $mode in
plain)
  delta_tool=$root/build/native/bin/velmora-delta
  "$delta_tool" make old/App/bin/resources.pak new/App/bin/resources.pak resources.delta
  [ "$(head -c 1 resources.delta | od -An -tu1 | tr -d ' ')" = 3 ] ||
    fail "the resources' delta is not made of their streams' tokens (codec 3)"
  "$patchbuild" make --old old/App --new new/App --config update.ini -q -o patch.exe
  run_patch run patch.exe || fail "the updater ended with exit code $?"
  diff -r -x .velmora-undo run/App new/App || fail "the updated tree differs from the new one"
  ;;
protected)
  printf 'correct horse\n' >pw
  # Few key derivation rounds keep the test quick; the default's many are for shipping.
  "$patchbuild" make --old old/App --new new/App --config update.ini --password-file pw -q \
    --kdf-iterations 2000 \
    -o patch.exe
  grep -q "correct horse" patch.exe && fail "the password is in the patch executable"
  # (A wrong password is refused five times before the run ends, each dialog costing Wine
  # without a window manager about 2 s; that path is tested natively and by the dialogs' tests.)
  run_patch run patch.exe --password-file "$(win pw)" || fail "the updater ended with exit code $?"
  grep -q "password dialog .*: answered" run.log || fail "the password dialog was not answered"
  diff -r -x .velmora-undo run/App new/App || fail "the updated tree differs from the new one"
  ;;
protected-cancel)
  # Cancel in the password dialog is the user's wish to stop: one prompt, "Update Aborted", exit
  # code 1, and the installed files untouched.
  printf 'correct horse\n' >pw
  "$patchbuild" make --old old/App --new new/App --config update.ini --password-file pw -q \
    --kdf-iterations 2000 -o patch.exe
  status=0
  run_patch run patch.exe || status=$?
  [ "$status" -eq 1 ] || fail "cancelling the password gave exit code $status, not 1"
  [ "$(grep -c "password dialog .*: cancelled" run.log)" -eq 1 ] ||
    fail "the password was asked for more than once after Cancel"
  grep -q 'dialog "": "Update Aborted"' run.log || fail "no Update Aborted message"
  diff -r old/App run/App || fail "a cancelled update changed the installed files"
  ;;
signed)
  "$patchbuild" make --old old/App --new new/App --config update.ini -q -o unsigned.exe
  openssl req -x509 -newkey rsa:2048 -nodes -keyout key.pem -out cert.pem -days 2 \
    -subj "/CN=Velmora E2E Test" >/dev/null 2>&1
  osslsigncode sign -certs cert.pem -key key.pem -n "E2E update" -in unsigned.exe -out patch.exe \
    >sign.log 2>&1 || { cat sign.log; fail "osslsigncode could not sign the update"; }
  [ "$(stat -c %s patch.exe)" -gt "$(stat -c %s unsigned.exe)" ] || fail "signing added nothing"
  "$patchbuild" show patch.exe >show.txt || fail "show cannot read the signed update"
  grep -q "in front of the signature's certificate table" show.txt ||
    fail "show does not find the trailer in front of the certificate table"
  osslsigncode verify -CAfile cert.pem -in patch.exe >verify.log 2>&1 ||
    { cat verify.log; fail "the signature does not verify"; }
  run_patch run patch.exe || fail "the updater ended with exit code $?"
  diff -r -x .velmora-undo run/App new/App || fail "the updated tree differs from the new one"
  ;;
folder)
  "$patchbuild" make --old old/App --new new/App --config update.ini -q -o patch.exe
  mkdir -p "dl €"
  cp patch.exe "dl €/patch.exe"
  run_patch run "dl €/patch.exe" || fail "the updater ended with exit code $? in a folder named dl €"
  diff -r -x .velmora-undo run/App new/App || fail "the updated tree differs from the new one"
  ;;
fill)
  # é is 0x82 in code page 437 and 0xE9 in the ANSI code page 1252 that the message box shows.
  printf '[config]\nIntroCaption = E2E intro\nIntroText = Caf\xc3\xa9 \\x41\\nline two\n' >fill.ini
  printf 'log engine.log\nsend 1 text "from the payload"\nreturn 7\n' >script.txt
  "$patchbuild" fill --template "$scripted" --config fill.ini --payload script.txt -o patch.exe
  mkdir -p run
  status=0
  timeout 120 wine "$driver" --timeout 60000 --ignore "E2E status" --cwd "$(win run)" \
    "$(win patch.exe)" >run.log 2>&1 || status=$?
  cat run.log
  [ "$status" -eq 7 ] || fail "the engine's result 7 did not come back (exit code $status)"
  grep -q "$(printf 'dialog "E2E intro": "Caf\xe9 A')" run.log || fail "the intro text did not arrive"
  grep -q '^line two' run.log || fail "the escaped line break did not arrive"
  grep -q 'answer 1' run/engine.log || fail "the engine did not run the payload's script"
  ;;
*)
  fail "unknown mode"
  ;;
esac
echo "e2e $mode: OK: $(stat -c %s patch.exe) bytes, $(($(date +%s) - started)) s"
