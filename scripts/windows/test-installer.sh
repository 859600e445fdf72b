#!/usr/bin/env bash
# The Windows installer under Wine, as a user would meet it, in a Wine prefix of its
# own (the tests' prefix stays as it is): "setup.exe /S" installs into Program Files
# with Start-menu shortcuts and an entry under installed programs; the installed
# lumaret.exe shows its launcher and lumaret-cli.exe answers; a start without its
# background picture says why in a message box and ends with status 1; the
# uninstaller ("/S") removes all of it. Run by scripts/windows/test.sh, which gives it
# the virtual screen in DISPLAY; prints one PASS or FAIL line per check and fails
# when any check failed.
set -euo pipefail
source "$(dirname "$0")/common.sh"
source "$REPO_ROOT/scripts/version.sh"
source "$REPO_ROOT/scripts/xwindow.sh"
cd "$REPO_ROOT"
: "${DISPLAY:?the installer test needs a screen (DISPLAY)}"

version=$(lumaret_version)
dist=$BUILD_WIN/dist
work=$BUILD_WIN/installer-run
rm -rf "$work"
mkdir -p "$work"
LUMARET_DIST=$dist "$REPO_ROOT/scripts/package.sh" windows >"$work/package.log" 2>&1 ||
  { cat "$work/package.log" >&2; echo "   FAIL the Windows packages could not be built"; exit 1; }
setup=$dist/lumaret-$version-setup.exe

export WINEPREFIX=$WIN_CACHE/wineprefix-install
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
app="$WINEPREFIX/drive_c/Program Files/Lumaret"
menu="$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/Lumaret"
key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Lumaret'
app_pid=""
cleanup() {
  [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null || true
  wineserver -k 2>/dev/null || true
}
trap cleanup EXIT

passed=0
failed=0
check() { # description command...
  local what=$1
  shift
  if "$@"; then echo "   PASS $what"; passed=$((passed + 1)); else echo "   FAIL $what"; failed=$((failed + 1)); fi
}
# Waits (a minute at most) for all programs of the prefix to end.
settle() { timeout 60 wineserver -w || true; }
registered() { wine reg query "$key" /v UninstallString >/dev/null 2>&1; }
not_registered() { ! registered; }
# Waits for a window named TITLE while the program started last runs; sets wid (empty
# if none within a minute).
wait_window() { x_wait_window --visible ${app_pid:+--pid "$app_pid"} "$1"; }

if [ ! -f "$WINEPREFIX/system.reg" ]; then
  echo "   Creating the Wine prefix $WINEPREFIX (once)"
  wineboot -i >"$work/wineboot.log" 2>&1 || true
  settle
fi
# What an earlier, interrupted run may have left.
if [ -e "$app/uninstall.exe" ]; then wine "C:\\Program Files\\Lumaret\\uninstall.exe" /S >/dev/null 2>&1 || true; settle; fi
rm -rf "$app" "$menu"

echo "== Windows installer under Wine: $(basename "$setup") ($(du -h "$setup" | cut -f1))"
timeout 300 wine "$setup" /S >"$work/setup.log" 2>&1 || true
settle
check "setup /S installs the programs and resources into C:\\Program Files\\Lumaret" sh -c "
  for f in lumaret.exe lumaret-factory.exe lumaret-cli.exe uninstall.exe README.txt THIRD-PARTY-NOTICES.txt \
           resources/images/bg.bmp resources/tool.ico resources/locale/en/LC_MESSAGES/zh_CN.mo; do
    [ -f '$app/'\$f ] || exit 1
  done"
check "Start-menu shortcuts for lumaret.exe and lumaret-factory.exe" \
  test -f "$menu/Lumaret.lnk" -a -f "$menu/Lumaret Factory.lnk"
check "listed under installed programs with its uninstaller" registered

check "the installed lumaret-cli.exe --version" \
  test "$(cd "$work" && wine "C:\\Program Files\\Lumaret\\lumaret-cli.exe" --version </dev/null 2>/dev/null | tr -d '\r')" = "lumaret-cli $version"

(cd "$work" && exec wine "C:\\Program Files\\Lumaret\\lumaret.exe" </dev/null) >"$work/lumaret.log" 2>&1 &
app_pid=$!
wait_window "$(x_title_pattern "Lumaret V$version")" && shown=yes || shown=""
check "the installed lumaret.exe shows its launcher" test -n "$shown"
kill "$app_pid" 2>/dev/null || true
wait "$app_pid" 2>/dev/null || true
app_pid=""
settle

# Without its background picture the start fails; with no console to print to, a
# message box says why. Its OK button ends the program.
mv "$app/resources/images/bg.bmp" "$work/bg.bmp"
(cd "$work" && exec wine "C:\\Program Files\\Lumaret\\lumaret.exe" </dev/null) >"$work/no-picture.log" 2>&1 &
app_pid=$!
wait_window '^Lumaret$' && box=yes || box=""
check "a start without its background picture shows a message box" test -n "$box"
status=""
if [ -n "$box" ]; then
  # Enter on the focused box, as a user would; a click on OK if the key got lost.
  xdotool windowfocus --sync "$wid" key Return 2>/dev/null || true
  for _ in $(seq 1 50); do kill -0 "$app_pid" 2>/dev/null || break; sleep 0.1; done
  if kill -0 "$app_pid" 2>/dev/null; then
    eval "$(xdotool getwindowgeometry --shell "$wid")"
    xdotool mousemove --window "$wid" $((WIDTH / 2)) $((HEIGHT - 20)) click 1 || true
  fi
  for _ in $(seq 1 100); do kill -0 "$app_pid" 2>/dev/null || break; sleep 0.1; done
  if ! kill -0 "$app_pid" 2>/dev/null; then
    set +e
    wait "$app_pid"
    status=$?
    set -e
    app_pid=""
  fi
fi
check "closing the message box ends the program with status 1 (got ${status:-none})" test "$status" = 1
[ -n "$app_pid" ] && { kill "$app_pid" 2>/dev/null || true; wait "$app_pid" 2>/dev/null || true; app_pid=""; }
mv "$work/bg.bmp" "$app/resources/images/bg.bmp"
settle

# The uninstaller copies itself away and returns at once; the prefix settling tells
# when it is done.
timeout 300 wine "C:\\Program Files\\Lumaret\\uninstall.exe" /S >"$work/uninstall.log" 2>&1 || true
settle
check "uninstall /S removes the programs and the Start-menu shortcuts" test ! -e "$app" -a ! -e "$menu"
check "uninstall /S removes the entry under installed programs" not_registered
echo "Installer: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
