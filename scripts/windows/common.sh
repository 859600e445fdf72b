# Shared settings for the Windows scripts (sourced, not run).
# The cross build uses the POSIX-thread flavour of mingw-w64: std::thread needs it.
WIN_HOST=x86_64-w64-mingw32
WIN_CC=${WIN_HOST}-gcc-posix
WIN_CXX=${WIN_HOST}-g++-posix
WIN_CACHE=${LUMARET_WIN_CACHE:-$HOME/.cache/lumaret-win}
WX_PREFIX=$WIN_CACHE/wx-msw
WX_STAMP=$WX_PREFIX/.complete
REPO_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
BUILD_WIN=${LUMARET_WIN_BUILD:-$REPO_ROOT/build-win}

win_toolchain_present() {
  command -v "$WIN_CXX" >/dev/null 2>&1 && command -v wine >/dev/null 2>&1
}

elapsed() {
  local start=$1
  local s=$(( $(date +%s) - start ))
  printf '%dm%02ds' $((s / 60)) $((s % 60))
}
