#!/usr/bin/env bash
# Builds what users install, into dist/:
#   lumaret_<version>_amd64.deb           Debian package (build/, CPack)
#   lumaret-<version>-windows-x64.zip     portable Windows folder (build-win/)
#   lumaret-<version>-setup.exe           Windows installer (NSIS)
# The version is the project's (CMakeLists.txt). `scripts/package.sh deb` or
# `scripts/package.sh windows` builds one kind only; LUMARET_SKIP_WINDOWS=1 leaves the
# Windows ones out (their cross build needs scripts/windows/, about 20 minutes the
# first time).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
dist=${LUMARET_DIST:-$root/dist}
what=${1:-all}
case "$what" in all | deb | windows) ;; *) echo "usage: scripts/package.sh [all|deb|windows]" >&2; exit 2 ;; esac
version=$(sed -n 's/^project(lumaret VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
[ -n "$version" ] || { echo "no project version in CMakeLists.txt" >&2; exit 1; }
mkdir -p "$dist"

size() { du -h "$1" | cut -f1; }

if [ "$what" != windows ]; then
  scripts/install-deps.sh
  scripts/install-deps.sh dpkg-dev
  scripts/build.sh
  rm -rf "$dist/_CPack_Packages" "$dist/lumaret_${version}_"*.deb
  (cd build && cpack -G DEB -B "$dist" >"$dist/cpack.log" 2>&1) || { cat "$dist/cpack.log" >&2; exit 1; }
  rm -rf "$dist/_CPack_Packages" "$dist/cpack.log"
  deb=$(ls "$dist"/lumaret_"${version}"_*.deb)
  echo "Debian package: ${deb#"$root"/} ($(size "$deb"))"
  dpkg-deb -f "$deb" Depends | sed 's/^/  depends on: /'
fi

if [ "$what" != deb ] && [ "${LUMARET_SKIP_WINDOWS:-0}" != 1 ]; then
  source scripts/windows/common.sh
  scripts/windows/install-deps.sh
  scripts/install-deps.sh nsis
  scripts/windows/build.sh
  stage=$BUILD_WIN/package/lumaret-$version-windows-x64
  rm -rf "$BUILD_WIN/package"
  cmake --install "$BUILD_WIN" --prefix "$stage" --strip >/dev/null
  # The executables are linked statically: any DLL they import beyond Windows' own
  # would be missing on the user's machine.
  for exe in "$stage"/*.exe; do
    x86_64-w64-mingw32-objdump -p "$exe" | sed -n 's/^\s*DLL Name: //p' | tr 'A-Z' 'a-z' | while read -r dll; do
      case "$dll" in
        kernel32.dll | user32.dll | gdi32.dll | comdlg32.dll | comctl32.dll | advapi32.dll | shell32.dll | \
          ole32.dll | oleaut32.dll | uuid.dll | winspool.drv | winmm.dll | version.dll | shlwapi.dll | \
          uxtheme.dll | oleacc.dll | rpcrt4.dll | ws2_32.dll | wininet.dll | msvcrt.dll | bcrypt.dll | \
          setupapi.dll | imm32.dll | msimg32.dll | api-ms-win-*) ;;
        *) echo "$(basename "$exe") needs $dll, which Windows does not have" >&2; exit 1 ;;
      esac
    done
  done
  sed "s/@VERSION@/$version/g; s/\$/\r/" packaging/windows/README.txt >"$stage/README.txt"

  zip=$dist/lumaret-$version-windows-x64.zip
  rm -f "$zip"
  (cd "$BUILD_WIN/package" && cmake -E tar cf "$zip" --format=zip "$(basename "$stage")")
  echo "Windows portable zip: ${zip#"$root"/} ($(size "$zip"))"

  setup=$dist/lumaret-$version-setup.exe
  makensis -V2 -DVERSION="$version" -DSTAGE="$stage" -DOUTFILE="$setup" packaging/windows/lumaret.nsi
  echo "Windows installer: ${setup#"$root"/} ($(size "$setup"))"
fi
