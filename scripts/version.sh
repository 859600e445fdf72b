# The toolkit's version as the CMake project states it (sourced, not run): scripts
# take it from there, never type it.
lumaret_version() {
  local version
  version=$(sed -n 's/^project(lumaret VERSION \([0-9.]*\).*/\1/p' \
    "$(dirname "${BASH_SOURCE[0]}")/../CMakeLists.txt")
  [ -n "$version" ] || { echo "no project version in CMakeLists.txt" >&2; return 1; }
  printf '%s\n' "$version"
}
