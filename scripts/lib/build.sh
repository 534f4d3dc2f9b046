# shellcheck shell=bash
# Sourced by the scripts: configure and build the native and Windows trees.
ORV_ROOT=${ORV_ROOT:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)}

build_native() {  # build_native DIR [cmake args...]
  local dir=$1
  shift
  cmake -S "$ORV_ROOT" -B "$dir" -G Ninja "$@" >/dev/null
  cmake --build "$dir" -j "$(nproc)"
}

build_windows() {  # build_windows DIR
  build_native "$1" -DCMAKE_TOOLCHAIN_FILE="$ORV_ROOT/cmake/mingw-w64-x86_64.cmake"
}
