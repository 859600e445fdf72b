#!/usr/bin/env bash
# Installs the Debian package as a user would and uses it: dpkg -i, then
# /usr/bin/lumaret as an ordinary user on a virtual screen (the launcher appears, the
# language file lands in that user's configuration folder, a language chosen in the
# language window holds on the next start), the factory program, lumaret-cli from the
# PATH, a start without a display, the udev rule for the boards' USB serial adapters,
# and dpkg -r, which must leave nothing behind.
# Needs root (or sudo); replaces an installed lumaret package. The ordinary user
# "lumaret-test" is created when missing.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
source scripts/version.sh
source scripts/xwindow.sh
sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
  if ! sudo -n true 2>/dev/null; then
    echo "Package test skipped: it installs a package and needs root or sudo" >&2
    exit 0
  fi
  sudo_cmd=(sudo -n)
fi
as_root() { "${sudo_cmd[@]}" "$@"; }

version=$(lumaret_version)
work=$root/build/package-test
rm -rf "$work"
mkdir -p "$work"
scripts/install-deps.sh xvfb xdotool python3-pil desktop-file-utils udev
LUMARET_DIST=$work/dist scripts/package.sh deb
deb=$(ls "$work"/dist/lumaret_"$version"_*.deb)

passed=0
failed=0
pass() { echo "   PASS $1"; passed=$((passed + 1)); }
fail() { echo "   FAIL $1"; failed=$((failed + 1)); }
check() { # description command...
  local what=$1
  shift
  if "$@"; then pass "$what"; else fail "$what"; fi
}

user=lumaret-test
if ! id -u "$user" >/dev/null 2>&1; then as_root useradd --create-home --shell /bin/sh "$user"; fi
home=$(getent passwd "$user" | cut -d: -f6)
config=$home/.config/lumaret
as_root rm -rf "$config"

app_pid=""
installed=""
cleanup() {
  [ -n "$app_pid" ] && as_root kill "$app_pid" 2>/dev/null || true
  x_stop
  # A run cut short must not leave the package installed.
  [ -n "$installed" ] && as_root dpkg --purge lumaret >/dev/null 2>&1 || true
}
trap cleanup EXIT
# A private virtual screen.
x_start "$work/xvfb.log" 1280x800x24
display=$X_DISPLAY

# A command as the ordinary user with a plain user's environment: "${as_user[@]}"
# [VAR=value ...] command... (an array, so a program started in the background is
# the program itself, which can be ended by its process id).
as_user=("${sudo_cmd[@]}" setpriv --reuid="$user" --regid="$user" --init-groups
  env -i HOME="$home" USER="$user" LOGNAME="$user" PATH=/usr/local/bin:/usr/bin:/bin)

# Starts a window program in the background (sets app_pid) and waits for the window
# TITLE; sets wid (empty when it did not appear within a minute).
start_window() { # title log command...
  local title=$1 log=$2
  shift 2
  "$@" </dev/null >"$log" 2>&1 &
  app_pid=$!
  x_wait_window --pid "$app_pid" "$title" || true
}
# Ends the program started last and waits until its windows are gone.
end_app() {
  [ -n "$app_pid" ] || return 0
  as_root kill "$app_pid" 2>/dev/null || true
  wait "$app_pid" 2>/dev/null || true
  app_pid=""
  x_wait_gone --within 10 '.' || true
}
# Waits until the window TITLE shows (sets wid); false after a minute.
wait_window() { x_wait_window "$1"; }
# A fingerprint of what the window shows, once three pictures in a row agree. The
# pointer goes to a corner first: a button under it would be drawn highlighted.
# The last picture is kept as build/package-test/NAME.png.
picture() { # NAME
  local geometry
  DISPLAY=$display xdotool mousemove 0 0
  geometry=$(DISPLAY=$display xdotool getwindowgeometry --shell "$wid")
  /usr/bin/python3 - "$display" "$geometry" "$work/$1.png" <<'PY'
import hashlib, sys, time
from PIL import ImageGrab
g = dict(line.split("=", 1) for line in sys.argv[2].split())
x, y, w, h = (int(g[k]) for k in ("X", "Y", "WIDTH", "HEIGHT"))
last, same = None, 0
for _ in range(60):
    time.sleep(0.25)
    image = ImageGrab.grab(bbox=(x, y, x + w, y + h), xdisplay=sys.argv[1])
    shot = hashlib.sha256(image.tobytes()).hexdigest()
    same = same + 1 if shot == last else 0
    last = shot
    if same == 2:
        break
image.save(sys.argv[3])
print(last)
PY
}
click() { DISPLAY=$display xdotool mousemove --window "$wid" "$1" "$2" click 1; }
user_file() { as_root cat "$1" 2>/dev/null || true; }

launcher=$(x_title_pattern "Lumaret V$version")
echo "== Debian package: $(basename "$deb") ($(du -h "$deb" | cut -f1))"
if dpkg-query -W -f='${Status}' lumaret 2>/dev/null | grep -q "install ok installed"; then
  as_root dpkg --purge lumaret >/dev/null
fi
installed=yes
if ! as_root dpkg -i "$deb" >"$work/dpkg-install.log" 2>&1; then
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -f -y -qq >>"$work/dpkg-install.log" 2>&1 || true
fi
check "dpkg -i installs the package" \
  sh -c 'dpkg-query -W -f="\${Status}" lumaret | grep -q "install ok installed"'

check "lumaret-cli --version from the PATH" \
  test "$("${as_user[@]}" lumaret-cli --version)" = "lumaret-cli $version"
check "lumaret --version from the PATH" test "$("${as_user[@]}" lumaret --version)" = "lumaret $version"
check "the flasher stub's licence notice ships in /usr/share/doc/lumaret" \
  grep -q "Apache-2.0 OR MIT" /usr/share/doc/lumaret/THIRD-PARTY-NOTICES.txt
for entry in lumaret lumaret-factory; do
  desktop=/usr/share/applications/$entry.desktop
  check "$entry.desktop is valid, starts a command on the PATH and has its icon" sh -c "
    desktop-file-validate '$desktop' >/dev/null &&
    grep -qx 'Exec=$entry' '$desktop' && grep -qx 'Icon=$entry' '$desktop' &&
    [ -x /usr/bin/$entry ] && [ -f /usr/share/icons/hicolor/48x48/apps/$entry.png ]"
done

# The device rule for the boards' USB serial adapters: in place, and read by udev
# without a complaint (udevadm verify where this udev has it; else the rules as
# "udevadm test" loads them, which names every line it cannot take).
rule=/usr/lib/udev/rules.d/60-lumaret-serial.rules
check "the USB serial device rule is installed in /usr/lib/udev/rules.d" test -f "$rule"
if udevadm verify --help >/dev/null 2>&1; then
  check "udevadm verify accepts the device rule" udevadm verify "$rule"
else
  udevadm test --action=add /sys/class/tty/tty0 >"$work/udev-test.log" 2>&1 || true
  check "udevadm reads the device rule without a complaint" sh -c "
    grep -q '^Reading rules file: $rule\$' '$work/udev-test.log' && ! grep -q '^$rule' '$work/udev-test.log'"
fi
check "the device rule gives the seat user access and keeps ModemManager away" sh -c "
  grep -q 'TAG+=\"uaccess\"' '$rule' && grep -q 'ENV{ID_MM_DEVICE_IGNORE}=\"1\"' '$rule'"

# Without a display: one line that says so, and a failure status.
set +e
"${as_user[@]}" /usr/bin/lumaret >"$work/no-display.out" 2>"$work/no-display.err"
status=$?
set -e
check "without a display: status 1 and one line saying why (got $status: $(head -c 200 "$work/no-display.err"))" \
  sh -c "[ $status -eq 1 ] && [ \$(wc -l <'$work/no-display.err') -eq 1 ] &&
         grep -q '^lumaret: cannot start: no graphical display' '$work/no-display.err'"

# First start as the ordinary user: the launcher, and the language file in the
# user's configuration folder (the resource folder is not the user's to write).
start_window "$launcher" "$work/first.log" "${as_user[@]}" DISPLAY="$display" /usr/bin/lumaret
check "the launcher of /usr/bin/lumaret appears for an ordinary user" test -n "$wid"
check "the language file is created in ~/.config/lumaret holding \"en\"" \
  test "$(user_file "$config/l.l")" = "en"
check "nothing is written into /usr/lib/lumaret/resources" test ! -e /usr/lib/lumaret/resources/l.l
english=""
if [ -n "$wid" ]; then
  english=$(picture launcher-en)
  # The language window, as the user reaches it: "Language" on the launcher, then
  # "中文", then the confirm button; a new launcher follows.
  click 300 200
  if wait_window '^Language$'; then
    click 160 64
    sleep 0.5
    click 440 292
    wait_window "$launcher" || true
  fi
  check "choosing Chinese in the language window stores zh_CN in ~/.config/lumaret/l.l" \
    test "$(user_file "$config/l.l")" = "zh_CN"
fi
end_app

start_window "$launcher" "$work/second.log" "${as_user[@]}" DISPLAY="$display" /usr/bin/lumaret
chinese=""
[ -n "$wid" ] && chinese=$(picture launcher-zh_CN)
end_app
check "the next start shows the launcher in the chosen language" \
  sh -c "[ -n '$chinese' ] && [ -n '$english' ] && [ '$chinese' != '$english' ]"
"${as_user[@]}" sh -c 'mkdir -p "$HOME/.config/lumaret" && printf en >"$HOME/.config/lumaret/l.l"' || true
start_window "$launcher" "$work/third.log" "${as_user[@]}" DISPLAY="$display" /usr/bin/lumaret
back=""
[ -n "$wid" ] && back=$(picture launcher-en-again)
end_app
check "back to \"en\" in the file: the launcher is the English one again" \
  sh -c "[ -n '$back' ] && [ '$back' = '$english' ]"

start_window '^Quarnel ESP32 Download V2\.0\.4$' "$work/factory.log" \
  "${as_user[@]}" DISPLAY="$display" /usr/bin/lumaret-factory
check "the factory window of /usr/bin/lumaret-factory appears" test -n "$wid"
end_app

# Root may write into the resource folder, so a start by root leaves the language
# file there; removing the package must take it along.
start_window "$launcher" "$work/root.log" "${sudo_cmd[@]}" env DISPLAY="$display" HOME=/root /usr/bin/lumaret
end_app
check "a start by root keeps its language file in the writable resource folder" \
  test -f /usr/lib/lumaret/resources/l.l

as_root dpkg -r lumaret >"$work/dpkg-remove.log" 2>&1 || true
installed=""
leftovers=$(ls -d /usr/lib/lumaret /usr/bin/lumaret* /usr/share/applications/lumaret* /usr/share/doc/lumaret \
  /usr/share/icons/hicolor/*/apps/lumaret* /usr/lib/udev/rules.d/*lumaret* 2>/dev/null || true)
check "dpkg -r leaves nothing behind${leftovers:+ (left: $(echo $leftovers))}" test -z "$leftovers"
# Its removal script keeps dpkg's record of it until it is purged.
as_root dpkg --purge lumaret >>"$work/dpkg-remove.log" 2>&1 || true
as_root rm -rf "$config"

echo "Package: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
