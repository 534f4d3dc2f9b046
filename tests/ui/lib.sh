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
# are stopped and TMP removed. ui_serve_requests answers a running driver's
# pauses and requests; ui_each_scaling runs a test's step at each scaling.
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

# Answers a driver's requests until the driver ends. The driver writes
# SYNC/NAME.req and waits for NAME.done; in between, ANSWER runs as
#   ANSWER NAME REQ_FILE [ARG...]
# and the request is kept as NAME.seen.
#   ui_serve_requests SYNC DRIVER_PID ANSWER [ARG...]
ui_serve_requests() {
  local sync=$1 driver_pid=$2 answer=$3 req name
  shift 3
  while kill -0 "$driver_pid" 2>/dev/null; do
    for req in "$sync"/*.req; do
      [ -e "$req" ] || continue
      name=$(basename "$req" .req)
      "$answer" "$name" "$req" "$@"
      mv "$req" "$sync/$name.seen"
      touch "$sync/$name.done"
    done
    sleep 0.1
  done
}

# Saves what the screen shows in the rectangle a pause names ("x y w h").
ui_screenshot() {  # ui_screenshot REQ_FILE PNG
  local x y w h
  read -r x y w h <"$1" || true  # the request has no line end
  # ORV_UI_SHOT_SETTLE: seconds for Wine to finish painting first, where the
  # picture matters more than the time (scripts/screenshots).
  sleep "${ORV_UI_SHOT_SETTLE:-0}"
  import -window root -crop "${w}x${h}+${x}+${y}" +repage "$2" || echo "screenshot $(basename "$2" .png) failed" >&2
}

# Runs STEP once at 100% and once at 150% scaling, with the prefix set to
# it. STEP sees dpi and pct, app_dir (a fresh copy of Orrinvale.exe of its
# own), sync (a folder for the driver's requests) and log
# (OUT_DIR/driver-PCT.log).
#   ui_each_scaling STEP
ui_each_scaling() {
  local step=$1 dpi pct app_dir sync log
  # ORV_UI_DPIS narrows the run to some of them (scripts/screenshots: 96).
  for dpi in ${ORV_UI_DPIS:-96 144}; do
    pct=$((dpi * 100 / 96))
    wine_set_dpi "$dpi"
    app_dir=$TMP/app-$pct
    sync=$TMP/sync-$pct
    mkdir -p "$app_dir" "$sync"
    cp "$EXE" "$app_dir/"
    # shellcheck disable=SC2034  # read by STEP
    log=$OUT_DIR/driver-$pct.log
    "$step"
  done
}
