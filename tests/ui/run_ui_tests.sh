#!/usr/bin/env bash
# UI tests of the real Orrinvale window under Wine, at 100% and 150% scaling.
#   tests/ui/run_ui_tests.sh BUILD_DIR OUT_DIR
# BUILD_DIR is the Windows (MinGW) build holding Orrinvale.exe, ui_driver.exe
# and ui_paint_hook.dll. OUT_DIR receives the driver logs, screenshots
# (NAME-100.png and NAME-150.png for main, backup, long, box and the title
# bar corners pixels-icon-N) and figures.txt (start-up time, idle CPU).
# Starts Xvfb when there is no DISPLAY. Needs: xvfb, imagemagick, x11-utils,
# fonts-wqy-microhei, fonts-wine, fonts-symbola. Exits non-zero on any failure.
set -euo pipefail
# shellcheck source=lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
run_in_private_net "$0" "$@"
ui_test_usage "$@"
ui_test_begin ui "$1" "$2" app/win32/ui_driver/ui_driver.exe app/win32/ui_driver/ui_paint_hook.dll
DRIVER=$BUILD_DIR/app/win32/ui_driver/ui_driver.exe

# Every Wine process, regedit included, must see the display: the first one
# starts the desktop that all later windows live in.
xvfb_start_if_needed "$OUT_DIR/xvfb.log" 1600x1000

wine_prefix_init
wine_builtin_fonts
wine_cjk_fonts
wine_virtual_desktop 1600x1000

# The wineserver of our prefix: it works in /tmp/.wine-UID/server-DEV-INODE.
# shellcheck disable=SC2317  # reached through answer_pause
our_wineserver() {
  local dir pid
  dir=$(printf 'server-%x-%x' "$(stat -c %d "$WINEPREFIX")" "$(stat -c %i "$WINEPREFIX")")
  for pid in $(pgrep -f wineserver); do
    case $(readlink "/proc/$pid/cwd" 2>/dev/null) in */"$dir") echo "$pid"; return ;; esac
  done
}

# CPU seconds (user + system) used so far by a process, from /proc.
# shellcheck disable=SC2317  # reached through answer_pause
cpu_seconds() {
  awk -v hz="$(getconf CLK_TCK)" '{ sub(/^.*\) /, ""); printf "%.2f", ($12 + $13) / hz }' "/proc/$1/stat"
}

# Answers a pause of the driver: a screenshot of the window, and after the
# main one a 10-second sample of the idle program's CPU use. For
# "pixels-..." the driver reads the pixels itself, from NAME.ppm in the sync
# folder.
# shellcheck disable=SC2317  # run through ui_serve_requests
answer_pause() {  # answer_pause NAME REQ_FILE
  local name=$1 pid server c0 c1 s0 s1
  ui_screenshot "$2" "$OUT_DIR/$name-$pct.png"
  case $name in
    pixels-*) convert "$OUT_DIR/$name-$pct.png" -depth 8 "ppm:$sync/$name.ppm" ||
      echo "pixels $name-$pct failed" >&2 ;;
  esac
  [ "$name" = main ] || return 0
  pid=$(pgrep -f "$(basename "$TMP").$(basename "$app_dir").Orrinvale\.exe" | head -1 || true)
  server=$(our_wineserver)
  if [ -n "$pid" ] && [ -n "$server" ]; then
    c0=$(cpu_seconds "$pid")
    s0=$(cpu_seconds "$server")
    sleep 10
    c1=$(cpu_seconds "$pid")
    s1=$(cpu_seconds "$server")
    echo "idle_cpu_$pct orrinvale=$(awk -v a="$c0" -v b="$c1" 'BEGIN{printf "%.2f%%", (b-a)*10}') wineserver=$(awk -v a="$s0" -v b="$s1" 'BEGIN{printf "%.2f%%", (b-a)*10}')" >>"$OUT_DIR/figures.txt"
  fi
}

# One run of the driver at the current scaling.
# shellcheck disable=SC2317  # run through ui_each_scaling
run_scaling() {
  local addr driver_pid rc
  echo "== $pct% ($dpi dpi)"
  # The stand-in adapter's address; the program listens there once started.
  addr=127.0.0.$((20 + RANDOM % 200))
  "$WINE" "$DRIVER" "$(wine_path "$app_dir")" "$(wine_path "$sync")" "$dpi" "$addr" >"$log" 2>&1 &
  driver_pid=$!
  ui_serve_requests "$sync" "$driver_pid" answer_pause
  rc=0
  wait "$driver_pid" || rc=$?
  cat "$log"
  grep '^startup_ms\|^warm_startup_ms\|^box_ms' "$log" | sed "s/^/${pct}% /" >>"$OUT_DIR/figures.txt" || true
  [ "$rc" -eq 0 ] || status=1
}

: >"$OUT_DIR/figures.txt"
status=0
ui_each_scaling run_scaling

echo "== figures"
echo "exe_bytes $(stat -c %s "$EXE")" >>"$OUT_DIR/figures.txt"
cat "$OUT_DIR/figures.txt"
exit $status
