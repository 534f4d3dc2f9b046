# shellcheck shell=bash
# Sourced by the window tests first of all; brings run_in_private_net along. Reads the two
# arguments they all take, checks that the programs they drive were built,
# and gives the test a Wine prefix of its own, a scratch folder and a
# clean-up on exit.
#   ui_test_begin NAME BUILD_DIR OUT_DIR [FILE...]
# NAME picks the prefix: $ORV_<NAME>_WINEPREFIX, else build/wineprefix-NAME,
# so the scaling, desktop and devices one test sets never reach another.
# FILEs are paths under BUILD_DIR needed besides app/win32/Orrinvale.exe.
# Sets ROOT, BUILD_DIR, OUT_DIR, EXE and TMP, and sources scripts/lib/wine.sh.
# Steps a test adds to UI_TEST_CLEANUP run first at exit; then Wine and Xvfb
# are stopped and TMP removed.
UI_TEST_CLEANUP=()

# shellcheck source=private_net.sh
source "$(dirname "${BASH_SOURCE[0]}")/private_net.sh"

# Ends the script with its usage unless it was given BUILD_DIR and OUT_DIR.
ui_test_usage() {  # ui_test_usage "$@"
  [ $# -eq 2 ] && return 0
  echo "usage: $0 BUILD_DIR OUT_DIR" >&2
  exit 2
}

ui_test_begin() {
  local name=$1 f prefix_var
  BUILD_DIR=$(realpath "$2")
  mkdir -p "$3"
  # shellcheck disable=SC2034  # for the scripts that source this
  OUT_DIR=$(realpath "$3")
  shift 3
  ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
  EXE=$BUILD_DIR/app/win32/Orrinvale.exe
  for f in "$EXE" "${@/#/$BUILD_DIR/}"; do
    [ -f "$f" ] || { echo "missing $f (build the Windows tree first)" >&2; exit 2; }
  done
  # The stand-in tools print what Chinese Windows prints, in code page 936;
  # Wine takes the program's code pages from the locale it starts in.
  export LC_ALL=zh_CN.UTF-8
  prefix_var=ORV_${name^^}_WINEPREFIX
  export WINEPREFIX=${!prefix_var:-$ROOT/build/wineprefix-$name}
  # shellcheck source=../../scripts/lib/wine.sh
  source "$ROOT/scripts/lib/wine.sh"
  TMP=$(mktemp -d)
  trap ui_test_cleanup EXIT
}

ui_test_cleanup() {
  local step
  for step in "${UI_TEST_CLEANUP[@]}"; do "$step" || true; done
  "$WINESERVER" -k 2>/dev/null || true
  if [ -n "${XVFB_PID:-}" ]; then kill "$XVFB_PID" 2>/dev/null || true; fi
  rm -rf "$TMP"
}
