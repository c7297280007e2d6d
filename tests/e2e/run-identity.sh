#!/usr/bin/env bash
# The product's identity end to end: patchbuild makes the example update (examples/update.ini with
# its [version] and [status] sections), Windows reads the result under Wine (version resource,
# icon 110 in every size, the engine library and the dialogs), the status box shows the vendor's
# title lines while the update runs, and the update still applies.
#
#   run-identity.sh plain       the example update as it is made
#   run-identity.sh protected   with a password: the title lines are up before the password dialog
#   run-identity.sh signed      signed afterwards with osslsigncode: it verifies and applies
#
# Needs both build trees. Under scripts/test.sh the X server and Wine prefix are already there;
# run alone, it starts its own.
set -euo pipefail
mode=${1:?usage: run-identity.sh plain|protected|signed}
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
patchbuild=$root/build/native/bin/patchbuild
driver=$root/build/win32/bin/e2e-driver.exe
check=$root/build/win32/bin/identity-check.exe
for f in "$patchbuild" "$driver" "$check" "$root/build/win32/bin/updater.exe"; do
  [ -f "$f" ] || { echo "identity: $f is missing; build both trees first" >&2; exit 1; }
done
if [ -z "${DISPLAY:-}" ]; then . "$root/scripts/wine-session.sh"; fi
export WINEPREFIX=${WINEPREFIX:-$root/build/win32/wineprefix} WINEDEBUG=-all
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}

work=$root/build/native/e2e/identity-$mode
rm -rf "$work"
mkdir -p "$work/run"
fail() { echo "identity $mode: FAILED: $*" >&2; exit 1; }
win() { winepath -w "$1" 2>/dev/null; }

# A copy of the example trees keeps the test to itself; its larger binary is made, not kept (the
# script writes beside itself, so it runs from the copy).
cp -r "$root/examples/old" "$root/examples/new" "$root/examples/make-binaries.sh" "$work/"
bash "$work/make-binaries.sh" >/dev/null
cp "$root/examples/update.ini" "$root/examples/product.ico" "$work/"
cd "$work"

exe=tidewater-2.4-update.exe
case $mode in
plain | signed)
  "$patchbuild" make --old old --new new --config update.ini -q -o $exe
  ;;
protected)
  printf 'tidewater\n' >pw
  "$patchbuild" make --old old --new new --config update.ini --password-file pw -q \
    --kdf-iterations 2000 -o $exe
  ;;
esac
if [ "$mode" = signed ]; then
  mv $exe unsigned.exe
  openssl req -x509 -newkey rsa:2048 -nodes -keyout key.pem -out cert.pem -days 2 \
    -subj "/CN=Velmora Identity Test" >/dev/null 2>&1
  osslsigncode sign -certs cert.pem -key key.pem -n "Tidewater Notes 2.4 Update" \
    -in unsigned.exe -out $exe >sign.log 2>&1 || { cat sign.log; fail "cannot sign"; }
  osslsigncode verify -CAfile cert.pem -in $exe >verify.log 2>&1 ||
    { cat verify.log; fail "the signature does not verify"; }
fi

# What Windows reads from the file.
wine "$check" "$(win $exe)" | tr -d '\r' >check.txt || { cat check.txt; fail "identity-check failed"; }
cat check.txt
expect() { grep -qxF "$1" check.txt || fail "expected \"$1\" from the Windows side"; }
expect "CompanyName=Tidewater Software"
expect "ProductName=Tidewater Notes"
expect "FileDescription=Tidewater Notes 2.4 Update"
expect "FileVersion=2.4.0.0"
expect "ProductVersion=2.4"
expect "LegalCopyright=Copyright (C) 2026 Tidewater Software"
expect "OriginalFilename=$exe"
expect "InternalName=$exe"
expect "FixedFileVersion=2.4.0.0"
expect "FixedProductVersion=2.4.0.0"
expect "icon-count=6"
for s in 16 24 32 48 64 256; do expect "icon ${s}x${s} 32-bit: picked=itself loaded=${s}x${s}"; done
expect "engine-image=ok"
expect "dialogs=6"
expect "string14=Update Aborted"
expect "manifest=yes"

# The run: the driver reports the status box's title lines as they change.
cp -r old "run/Tidewater Notes"
status=0
args=()
[ "$mode" = protected ] && args=(--password-file "$(win pw)")
timeout 180 wine "$driver" --timeout 120000 --ignore "Updating Tidewater Notes..." \
  --cwd "$(win run)" "${args[@]}" "$(win $exe)" -q >run.log 2>&1 || status=$?
tr -d '\r' <run.log
[ "$status" -eq 0 ] || fail "the update ended with exit code $status"
grep -qF 'status box titles: "Tidewater Notes 2.4" | "Updating your installation"' run.log ||
  fail "the status box did not show the title lines of [status]"
if [ "$mode" = protected ]; then
  titles=$(grep -n 'status box titles: "Tidewater' run.log | head -1 | cut -d: -f1)
  asked=$(grep -n 'password dialog' run.log | head -1 | cut -d: -f1)
  [ -n "$asked" ] || fail "no password dialog"
  [ "$titles" -lt "$asked" ] || fail "the title lines came only after the password dialog"
fi
diff -r -x .velmora-undo "run/Tidewater Notes" new || fail "the updated tree differs from the new one"
echo "identity $mode: OK"
