#!/usr/bin/env bash
# Installs the Debian packages Lumaret needs to build, run and test, or the packages
# named as arguments; without arguments also fetches the flasher stub the build embeds
# (scripts/fetch-stub.sh). Quick and silent when everything is already there.
set -euo pipefail

packages=("$@")
[ ${#packages[@]} -gt 0 ] || packages=(
  build-essential cmake ninja-build pkg-config ccache
  libwxgtk3.2-dev libserialport-dev zlib1g-dev libpng-dev nettle-dev nlohmann-json3-dev
  gettext python3 python3-pil fonts-dejavu-core fonts-wqy-microhei
  libgtest-dev libgmock-dev libbenchmark-dev libx11-dev xvfb xauth xdotool
)
fetch_stub=0
[ $# -gt 0 ] || fetch_stub=1

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  sudo_cmd=()
  if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -qq
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The flasher stub the programs embed (a data file from the npm registry, cached).
# Debian's npm is needed only for that, and only when no npm is there: some nodejs
# packages bring their own and conflict with Debian's.
if [ "$fetch_stub" = 1 ]; then
  if ! command -v npm >/dev/null; then
    echo "Installing: npm"
    sudo_cmd=()
    if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
    export DEBIAN_FRONTEND=noninteractive
    "${sudo_cmd[@]}" apt-get update -qq
    "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends npm
  fi
  "$(dirname "$0")/fetch-stub.sh" >/dev/null
fi
