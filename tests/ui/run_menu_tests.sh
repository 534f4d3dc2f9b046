#!/usr/bin/env bash
# The menu bar of the real Orrinvale window under Wine, at 100% and 150%
# scaling: the connection check against vehicle-sim (running link, services
# stopped, server stopped), Save log through the Save As dialog, About, the
# backup address item and the restart.
#   tests/ui/run_menu_tests.sh BUILD_DIR OUT_DIR
# BUILD_DIR is the Windows (MinGW) build holding Orrinvale.exe, menu_driver.exe
# and vehicle-sim.exe. OUT_DIR receives driver-PCT.log, the screenshots
# NAME-PCT.png (window, main-running, menu-tools, check-running, check-stopped,
# check-no-server, trace, save-as, about) and figures.txt (how long each check took,
# the restart, the exe's size). Starts Xvfb when there is no DISPLAY. Prints
# "N passed, N failed" over both scalings; exits non-zero on any failure.
set -euo pipefail
# shellcheck source=lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
run_in_private_net "$0" "$@"
ui_test_usage "$@"
ui_test_begin menu "$1" "$2" app/win32/ui_driver/menu_driver.exe tools/vehicle-sim.exe
DRIVER=$BUILD_DIR/app/win32/ui_driver/menu_driver.exe
SERVER_EXE=$BUILD_DIR/tools/vehicle-sim.exe
# What the About box must show: the project's version.
VERSION=$(head -n 1 "$ROOT/VERSION" | tr -d "[:space:]")

xvfb_start_if_needed "$OUT_DIR/xvfb.log" 1600x1000

wine_prefix_init
wine_builtin_fonts
wine_cjk_fonts
# The state symbols (✅ ⚠️ ❌ ❓) in the interface font, as Windows links
# its UI font to its symbol faces; without it they show as boxes.
"$WINE" reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\FontLink\SystemLink' /v Tahoma \
  /t REG_MULTI_SZ /d 'wqy-microhei.ttc,WenQuanYi Micro Hei\0Symbola_hint.ttf,Symbola' /f >/dev/null 2>&1
wine_virtual_desktop 1600x1000

# Answers a pause of the driver with a screenshot of the rectangle it names.
# shellcheck disable=SC2317  # run through ui_serve_requests
answer_pause() {  # answer_pause NAME REQ_FILE
  ui_screenshot "$2" "$OUT_DIR/$1-$pct.png"
}

# One run of the driver at the current scaling; its counts go to the totals.
# shellcheck disable=SC2317  # run through ui_each_scaling
run_scaling() {
  local addr port driver_pid rc summary
  addr=127.0.0.$((20 + RANDOM % 200))
  port=$((20000 + RANDOM % 12000))  # below the ports Linux picks for outgoing connections
  echo "== $pct% ($dpi dpi): adapter $addr, server 127.0.0.1:$port"
  "$WINE" "$DRIVER" "$(wine_path "$app_dir")" "$(wine_path "$sync")" "$dpi" "$addr" "$port" "$vin" \
    "$(wine_path "$SERVER_EXE")" "$VERSION" >"$log" 2>&1 &
  driver_pid=$!
  ui_serve_requests "$sync" "$driver_pid" answer_pause
  rc=0
  wait "$driver_pid" || rc=$?
  # The driver's own summary is folded into the one at the end.
  grep -vE '^[0-9]+ passed, [0-9]+ failed' "$log" || true
  grep '_ms ' "$log" | sed "s/^/${pct}% /" >>"$OUT_DIR/figures.txt" || true
  summary=$(grep -E '^[0-9]+ passed, [0-9]+ failed' "$log" | tail -n 1 || true)
  if [ -z "$summary" ]; then
    echo "driver exited with $rc before its summary" >&2
    failed=$((failed + 1))
    status=1
    return 0
  fi
  echo "== $pct%: $summary"
  passed=$((passed + $(echo "$summary" | cut -d' ' -f1)))
  failed=$((failed + $(echo "$summary" | cut -d' ' -f3)))
  [ "$rc" -eq 0 ] || status=1
}

: >"$OUT_DIR/figures.txt"
status=0
passed=0
failed=0
vin=WBA8E9G51GNU54321
ui_each_scaling run_scaling

echo "== figures"
echo "exe_bytes $(stat -c %s "$EXE")" >>"$OUT_DIR/figures.txt"
cat "$OUT_DIR/figures.txt"
echo "screenshots: $OUT_DIR/*.png"
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ] || status=1
exit $status
