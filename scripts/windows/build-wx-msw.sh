#!/usr/bin/env bash
# Builds wxWidgets for Windows (static, MSW port) from Debian's source package with
# mingw-w64, once: the result is cached outside the source tree and reused by later runs.
# Debian ships no Windows build of wxWidgets, and its "+dfsg" source lacks the bundled
# image and XML libraries, so those features stay off (our artwork is BMP and ICO).
set -euo pipefail
source "$(dirname "$0")/common.sh"

if [ -f "$WX_STAMP" ]; then
  exit 0
fi

start=$(date +%s)
mkdir -p "$WIN_CACHE/src"
log=$WIN_CACHE/wx-build.log
sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi

# A deb-src entry for the running Debian suite, taken from the binary entry that serves it.
ensure_deb_src() {
  if apt-get source --print-uris wxwidgets3.2 >/dev/null 2>&1; then return 0; fi
  local codename uri keyring
  codename=$(. /etc/os-release && echo "$VERSION_CODENAME")
  uri=""
  keyring=""
  local f
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    # deb822 stanzas: the first one of type deb whose suites include the codename.
    read -r uri keyring < <(awk -v want="$codename" '
      function flush() {
        if (types ~ /(^| )deb( |$)/ && (" " suites " ") ~ (" " want " ") && uri != "" && !done) {
          print uri, (key == "" ? "-" : key); done = 1
        }
        types = ""; suites = ""; uri = ""; key = ""
      }
      /^[ \t]*$/ { flush(); next }
      /^Types:/ { sub(/^Types:[ \t]*/, ""); types = $0 }
      /^Suites:/ { sub(/^Suites:[ \t]*/, ""); suites = $0 }
      /^URIs:/ { sub(/^URIs:[ \t]*/, ""); split($0, u, " "); uri = u[1] }
      /^Signed-By:/ { sub(/^Signed-By:[ \t]*/, ""); key = $0 }
      END { flush() }' "$f") || true
    [ -n "$uri" ] && break
  done
  if [ -z "$uri" ] && [ -f /etc/apt/sources.list ]; then
    uri=$(awk -v want="$codename" '$1 == "deb" && $3 == want { print $2; exit }' /etc/apt/sources.list)
    keyring="-"
  fi
  if [ -z "$uri" ]; then
    echo "No Debian package source for '$codename' found in apt's sources; add a deb-src entry by hand." >&2
    return 1
  fi
  {
    echo "Types: deb-src"
    echo "URIs: $uri"
    echo "Suites: $codename"
    echo "Components: main"
    if [ "$keyring" != "-" ]; then echo "Signed-By: $keyring"; fi
  } | "${sudo_cmd[@]}" tee /etc/apt/sources.list.d/lumaret-deb-src.sources >/dev/null
  "${sudo_cmd[@]}" apt-get update -qq
}

ensure_deb_src
cd "$WIN_CACHE/src"
srcdir=$(ls -d wxwidgets3.2-*/ 2>/dev/null | head -n1 || true)
if [ -z "$srcdir" ] || [ ! -x "$srcdir/configure" ]; then
  echo "Fetching the wxWidgets source package into $WIN_CACHE/src"
  apt-get -o APT::Sandbox::User=root source -qq wxwidgets3.2 >>"$log" 2>&1
  srcdir=$(ls -d wxwidgets3.2-*/ | head -n1)
fi
srcdir=$WIN_CACHE/src/${srcdir%/}

echo "Building wxWidgets for Windows into $WX_PREFIX (about 16 minutes on 2 cores; log: $log)"
rm -rf "$WIN_CACHE/wx-build" "$WX_PREFIX"
mkdir -p "$WIN_CACHE/wx-build"
cd "$WIN_CACHE/wx-build"
"$srcdir/configure" --host="$WIN_HOST" --prefix="$WX_PREFIX" \
  CC="$WIN_CC" CXX="$WIN_CXX" \
  --disable-shared --disable-debug_flag \
  --without-libpng --without-libjpeg --without-libtiff --without-expat --without-zlib \
  --without-liblzma --disable-svg --disable-xrc --disable-html --disable-richtext \
  --disable-stc --disable-aui --disable-propgrid --disable-ribbon --disable-webview \
  --disable-mediactrl --disable-sound --without-opengl --disable-compat30 \
  >>"$log" 2>&1
nice -n 10 make -j2 >>"$log" 2>&1
make install >>"$log" 2>&1
touch "$WX_STAMP"
echo "wxWidgets for Windows built in $(elapsed "$start")"
