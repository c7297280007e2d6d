# Sourced by scripts that run Windows programs: starts one Xvfb and a persistent wineserver for the
# project's prefix, and ends both (by their ids) when the calling script exits.
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
export WINEPREFIX=${WINEPREFIX:-$here/build/win32/wineprefix}
export WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml=
mkdir -p "$(dirname "$WINEPREFIX")"

velmora_display=""
for n in $(seq 90 140); do
  if [ ! -e /tmp/.X$n-lock ] && [ ! -e /tmp/.X11-unix/X$n ]; then velmora_display=$n; break; fi
done
Xvfb ":$velmora_display" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
velmora_xvfb_pid=$!
export DISPLAY=":$velmora_display"
for _ in $(seq 1 50); do [ -e "/tmp/.X11-unix/X$velmora_display" ] && break; sleep 0.1; done

velmora_wine_end() {
  wineserver -k >/dev/null 2>&1 || true
  kill "$velmora_xvfb_pid" >/dev/null 2>&1 || true
  wait "$velmora_xvfb_pid" 2>/dev/null || true
}
trap velmora_wine_end EXIT

if [ ! -f "$WINEPREFIX/system.reg" ]; then
  echo "wine-session: making the Wine prefix (first run only)"
  wineboot -i >/dev/null 2>&1 || true
fi
wineserver -p >/dev/null 2>&1 || true
# Start the prefix's background services now, detached from any caller's output: when a test
# program is the first Windows process of the session, they inherit its output pipe and ctest's
# test discovery waits on them until it times out.
"$here/scripts/wine-run.sh" cmd /c exit >/dev/null 2>&1 </dev/null || true
# There is no window manager on the X server: let Wine place and decorate its windows itself
# instead of waiting for one (about 2 s for every dialog and message box otherwise).
"$here/scripts/wine-run.sh" reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f \
  >/dev/null 2>&1 </dev/null || true
# Windows does not hide a file for a leading dot in its name; Wine does unless told otherwise, which
# would hide whether a program set the hidden attribute itself.
"$here/scripts/wine-run.sh" reg add 'HKCU\Software\Wine' /v ShowDotFiles /d Y /f \
  >/dev/null 2>&1 </dev/null || true
