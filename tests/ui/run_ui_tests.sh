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
our_wineserver() {
  local dir pid
  dir=$(printf 'server-%x-%x' "$(stat -c %d "$WINEPREFIX")" "$(stat -c %i "$WINEPREFIX")")
  for pid in $(pgrep -f wineserver); do
    case $(readlink "/proc/$pid/cwd" 2>/dev/null) in */"$dir") echo "$pid"; return ;; esac
  done
}

# CPU seconds (user + system) used so far by a process, from /proc.
cpu_seconds() {
  awk -v hz="$(getconf CLK_TCK)" '{ sub(/^.*\) /, ""); printf "%.2f", ($12 + $13) / hz }' "/proc/$1/stat"
}

# Answers the driver's pauses: a screenshot of the window, and after the main
# one a 10-second sample of the idle program's CPU use. For "pixels-..." the
# driver reads the pixels itself, from NAME.ppm in the sync folder.
serve_pauses() {
  local sync=$1 pct=$2 app_dir=$3 driver_pid=$4 req name x y w h pid server c0 c1 s0 s1
  while kill -0 "$driver_pid" 2>/dev/null; do
    for req in "$sync"/*.req; do
      [ -e "$req" ] || continue
      name=$(basename "$req" .req)
      read -r x y w h <"$req" || true  # the request has no line end
      import -window root -crop "${w}x${h}+${x}+${y}" +repage "$OUT_DIR/$name-$pct.png" ||
        echo "screenshot $name-$pct failed" >&2
      case $name in
        pixels-*) convert "$OUT_DIR/$name-$pct.png" -depth 8 "ppm:$sync/$name.ppm" ||
          echo "pixels $name-$pct failed" >&2 ;;
      esac
      if [ "$name" = main ]; then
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
      fi
      mv "$req" "$sync/$name.seen"
      touch "$sync/$name.done"
    done
    sleep 0.2
  done
}

: >"$OUT_DIR/figures.txt"
status=0
for dpi in 96 144; do
  pct=$((dpi * 100 / 96))
  wine_set_dpi "$dpi"
  app_dir=$TMP/app-$pct
  sync=$TMP/sync-$pct
  mkdir -p "$app_dir" "$sync"
  cp "$EXE" "$app_dir/"
  log=$OUT_DIR/driver-$pct.log
  echo "== $pct% ($dpi dpi)"
  # The stand-in adapter's address; the program listens there once started.
  addr=127.0.0.$((20 + RANDOM % 200))
  "$WINE" "$DRIVER" "$(wine_path "$app_dir")" "$(wine_path "$sync")" "$dpi" "$addr" >"$log" 2>&1 &
  driver_pid=$!
  serve_pauses "$sync" "$pct" "$app_dir" "$driver_pid"
  rc=0
  wait "$driver_pid" || rc=$?
  cat "$log"
  grep '^startup_ms\|^warm_startup_ms\|^box_ms' "$log" | sed "s/^/${pct}% /" >>"$OUT_DIR/figures.txt" || true
  [ "$rc" -eq 0 ] || status=1
done

echo "== figures"
echo "exe_bytes $(stat -c %s "$EXE")" >>"$OUT_DIR/figures.txt"
cat "$OUT_DIR/figures.txt"
exit $status
