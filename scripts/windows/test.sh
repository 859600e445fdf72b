#!/usr/bin/env bash
# Builds the Windows programs (scripts/windows/build.sh) and tests them under Wine:
#   1. unit_tests.exe: the wx-free tests that apply to Windows, with the serial and
#      flasher tests talking to simulated boards. The boards run natively
#      (build/lumaret-cli simulate) on pseudo-terminals that the Wine prefix maps to
#      COM21..COM23; the ports reach the tests through LUMARET_TEST_COM_PORTS.
#   2. Smoke test: lumaret.exe, copied with its resources to C:\lumaret, starts under
#      Xvfb and shows the launcher "Lumaret V<version>", in English and in Chinese; a
#      screenshot of each lands in build-win/smoke/.
#   3. The installer (scripts/windows/test-installer.sh): installs silently into a
#      prefix of its own, starts the installed programs, uninstalls.
# LUMARET_WIN_UI=0 skips wxWidgets and the smoke test.
set -euo pipefail
source "$(dirname "$0")/common.sh"
source "$REPO_ROOT/scripts/version.sh"
source "$REPO_ROOT/scripts/xwindow.sh"
cd "$REPO_ROOT"
version=$(lumaret_version)
start=$(date +%s)

"$REPO_ROOT/scripts/windows/build.sh"
ui=${LUMARET_WIN_UI:-1}

# The simulated boards are the native command-line companion's.
native_cli=$REPO_ROOT/build/lumaret-cli
if [ ! -x "$native_cli" ]; then
  [ -f "$REPO_ROOT/build/build.ninja" ] || cmake -S "$REPO_ROOT" -B "$REPO_ROOT/build" -G Ninja >/dev/null
  cmake --build "$REPO_ROOT/build" -j2 --target lumaret-cli
fi

export WINEPREFIX=$WIN_CACHE/wineprefix
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=" # no Mono/Gecko installer prompts
work=$BUILD_WIN/wine-run
rm -rf "$work"
mkdir -p "$work"

pids=()
cleanup() {
  # The Wine server first: it ends the prefix's helper processes with it.
  wineserver -k 2>/dev/null || true
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  x_stop
}
trap cleanup EXIT

# The virtual screen comes first and every Wine program of the run sees it. Wine's
# desktop process (explorer.exe) picks its display driver when it starts, starts with
# the first program that needs it, and only ends about a second after the last one: had
# a console test started it without a display, a launcher started within that second
# would join a desktop without a screen and never show a window.
display=""
if [ "$ui" = 1 ]; then
  x_start "$work/xvfb.log" 1280x800x24
  display=$X_DISPLAY
  export DISPLAY=$display
fi

# One Wine server for the whole run, its own output in a log: it reports hang-ups of
# the pseudo-terminals it holds there.
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  echo "Creating the Wine prefix $WINEPREFIX (about 15 s, once)"
  wineboot -i >"$work/wineboot.log" 2>&1 || true
  wineserver -w
fi
wineserver -f -p 600 >"$work/wineserver.log" 2>&1 &
pids+=($!)

# A Chinese font for Wine: the file in the prefix's font folder, and linked behind the
# fonts the dialogs use, so zh_CN texts show glyphs instead of boxes.
cjk=/usr/share/fonts/truetype/wqy/wqy-microhei.ttc
cjk_mark=$WINEPREFIX/.lumaret-cjk-font
if [ -f "$cjk" ] && [ ! -f "$cjk_mark" ]; then
  cp "$cjk" "$WINEPREFIX/drive_c/windows/Fonts/"
  # REGEDIT4 files are in the ANSI code page: the multi-string's bytes as they are.
  link=$(printf 'wqy-microhei.ttc,WenQuanYi Micro Hei\0\0' | od -An -tx1 -v | tr -s ' \n' ',' | sed 's/^,//; s/,$//')
  reg=$work/fonts.reg
  {
    printf 'REGEDIT4\r\n\r\n'
    printf '[HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows NT\\CurrentVersion\\Fonts]\r\n'
    printf '"WenQuanYi Micro Hei (TrueType)"="wqy-microhei.ttc"\r\n\r\n'
    printf '[HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows NT\\CurrentVersion\\FontLink\\SystemLink]\r\n'
    for face in "Tahoma" "MS Shell Dlg" "MS Shell Dlg 2" "Segoe UI" "Microsoft Sans Serif" "Arial"; do
      printf '"%s"=hex(7):%s\r\n' "$face" "$link"
    done
  } >"$reg"
  wine regedit "$reg" >/dev/null 2>&1 && touch "$cjk_mark"
fi

# Simulated boards on pseudo-terminals, mapped to COM ports of the prefix.
start_board() { # role com-number args...
  local role=$1 com=$2
  shift 2
  local log=$work/sim-$role.log
  "$native_cli" simulate "$@" >"$log" 2>&1 &
  pids+=($!)
  local i
  for i in $(seq 1 100); do
    [ -s "$log" ] && break
    sleep 0.05
  done
  local pty
  pty=$(head -n1 "$log")
  case "$pty" in /dev/*) ;; *) echo "simulated $role board did not start: $pty" >&2; return 1 ;; esac
  ln -sfn "$pty" "$WINEPREFIX/dosdevices/com$com"
  com_ports+="${com_ports:+;}$role=COM$com"
}
com_ports=""
start_board grbl 21 grbl --quiet
start_board esp32 22 esp32
start_board esp32-hangup 23 esp32 --fault hang-up-mid-write --hang-up-after 65536

echo "== Windows unit tests under Wine (boards: $com_ports)"
status=0
unit_start=$(date +%s)
# Into a file, not a pipe: Wine's helper processes outlive the test and would keep a
# pipe open.
LUMARET_TEST_COM_PORTS=$com_ports timeout 600 wine "$BUILD_WIN/tests/unit_tests.exe" --gtest_color=no \
  >"$work/unit_tests.log" 2>&1 || true
grep -E '^\[  (PASSED|FAILED|SKIPPED) |^\[==========\]|Failure$' "$work/unit_tests.log" || true
grep -q '^\[  PASSED  \]' "$work/unit_tests.log" && ! grep -q '^\[  FAILED  \]' "$work/unit_tests.log" || status=1
echo "   unit tests took $(elapsed "$unit_start")"

smoke_ok=0
smoke_fail=0

# The command-line companion flashes the simulated board through its COM port, as a
# user would from a command prompt.
echo "== lumaret-cli.exe flash under Wine"
head -c 200000 /dev/urandom >"$work/firmware.bin"
if (cd "$work" && timeout 300 wine "$BUILD_WIN/lumaret-cli.exe" flash --port COM22 --baud 921600 \
      --after no_reset write_flash --flash_size 4MB --flash_mode dout 0x00 firmware.bin \
      </dev/null >"$work/cli-flash.log" 2>&1) && grep -q "Hash of data verified." "$work/cli-flash.log"; then
  echo "   PASS firmware written and verified through COM22"
  smoke_ok=$((smoke_ok + 1))
else
  echo "   FAIL lumaret-cli.exe flash; log: $work/cli-flash.log"
  smoke_fail=$((smoke_fail + 1))
fi
if [ "$ui" = 1 ]; then
  echo "== Smoke test: lumaret.exe under Wine and Xvfb"
  app=$WINEPREFIX/drive_c/lumaret
  rm -rf "$app"
  mkdir -p "$app"
  cp "$BUILD_WIN/lumaret.exe" "$BUILD_WIN/lumaret-factory.exe" "$app/"
  cp -r "$BUILD_WIN/resources" "$app/"
  rm -f "$app/resources/l.l"
  mkdir -p "$BUILD_WIN/smoke"

  # Starts C:\lumaret\EXE and waits for a window whose title matches TITLE; sets
  # shown (yes or empty), ms and pid, and takes a picture of the screen when shown.
  start_and_look() { # EXE TITLE LOG PNG
    local exe=$1 title=$2 log=$3 png=$4 t0
    shown=""
    t0=$(date +%s%N)
    (cd "$app" && DISPLAY=$display exec wine "C:\\lumaret\\$exe" </dev/null) >"$log" 2>&1 &
    pid=$!
    # First start of a program in a prefix can take a while; look briskly.
    x_wait_window --pid "$pid" "$title" && shown=yes
    ms=$(( ($(date +%s%N) - t0) / 1000000 ))
    if [ -n "$shown" ]; then
      sleep 1 # let it paint before the picture
      /usr/bin/python3 - "$display" "$png" <<'PY' 2>/dev/null || true
import sys
from PIL import ImageGrab
ImageGrab.grab(xdisplay=sys.argv[1]).save(sys.argv[2])
PY
    fi
  }
  # Closes the window TITLE, gives the program a moment to end, then makes sure it did.
  close_and_end() { # TITLE
    DISPLAY=$display xdotool search --name "$1" windowclose 2>/dev/null || true
    for i in $(seq 1 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  }
  pass() { echo "   PASS $1"; smoke_ok=$((smoke_ok + 1)); }
  fail() { echo "   FAIL $1"; smoke_fail=$((smoke_fail + 1)); }

  launcher_title="Lumaret V$version"
  launcher=$(x_title_pattern "$launcher_title")
  smoke() { # language (empty: no language file yet)
    local language=$1
    if [ -n "$language" ]; then printf '%s' "$language" >"$app/resources/l.l"; fi
    local log=$work/lumaret-${language:-first}.log
    start_and_look lumaret.exe "$launcher" "$log" "$BUILD_WIN/smoke/launcher-${language:-en}.png"
    if [ -n "$shown" ]; then
      pass "launcher window \"$launcher_title\" shown (${language:-no language file}) after ${ms} ms"
    else
      fail "no window \"$launcher_title\" (${language:-no language file}) within ${ms} ms; log: $log"
    fi
    close_and_end "$launcher"
  }
  smoke ""
  if [ "$(cat "$app/resources/l.l" 2>/dev/null)" = "en" ]; then
    pass "language file C:\\lumaret\\resources\\l.l created holding \"en\""
  else
    fail "language file C:\\lumaret\\resources\\l.l not created with \"en\""
  fi
  smoke zh_CN

  # The factory program: its own window straight away, the language file left alone.
  factory='^Quarnel ESP32 Download V2\.0\.4$'
  printf 'en' >"$app/resources/l.l"
  start_and_look lumaret-factory.exe "$factory" "$work/lumaret-factory.log" "$BUILD_WIN/smoke/factory.png"
  if [ -n "$shown" ] && [ "$(cat "$app/resources/l.l")" = "en" ]; then
    pass "factory window \"Quarnel ESP32 Download V2.0.4\" shown after ${ms} ms, language file untouched"
  else
    fail "factory window not shown within ${ms} ms (or the language file changed); log: $work/lumaret-factory.log"
  fi
  close_and_end "$factory"
  echo "   screenshots: ${BUILD_WIN#"$REPO_ROOT"/}/smoke/"

  # The installer, in a Wine prefix of its own (scripts/windows/test-installer.sh).
  DISPLAY=$display "$REPO_ROOT/scripts/windows/test-installer.sh" >"$work/installer.log" 2>&1 || true
  grep -E '^(==|   (PASS|FAIL))' "$work/installer.log" || true
  smoke_ok=$((smoke_ok + $(grep -c '^   PASS' "$work/installer.log" || true)))
  smoke_fail=$((smoke_fail + $(grep -c '^   FAIL' "$work/installer.log" || true)))
  grep -q '^Installer: ' "$work/installer.log" ||
    { echo "   FAIL the installer test did not finish; log: $work/installer.log"; smoke_fail=$((smoke_fail + 1)); }
fi

[ "$smoke_fail" -eq 0 ] || status=1
unit_passed=$(sed -n 's/^\[  PASSED  \] \([0-9]*\) tests\?.*/\1/p' "$work/unit_tests.log" | tail -n1)
unit_failed=$(sed -n 's/^\[  FAILED  \] \([0-9]*\) tests\?, listed below.*/\1/p' "$work/unit_tests.log" | tail -n1)
unit_skipped=$(sed -n 's/^\[  SKIPPED \] \([0-9]*\) tests\?, listed below.*/\1/p' "$work/unit_tests.log" | tail -n1)
echo "Windows part (build and tests under Wine) took $(elapsed "$start")"
echo "Windows: $(( ${unit_passed:-0} + smoke_ok )) passed, $(( ${unit_failed:-0} + smoke_fail )) failed, ${unit_skipped:-0} skipped"
exit "$status"
