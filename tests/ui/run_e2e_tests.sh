#!/usr/bin/env bash
# The real Orrinvale window end to end under Wine: vehicle-sim as the remote
# server, fake system tools that show a loopback adapter on 127.0.0.x, and
# e2e_driver pressing the buttons and running tester-sim.
#   tests/ui/run_e2e_tests.sh BUILD_DIR OUT_DIR
#   tests/ui/run_e2e_tests.sh BUILD_DIR OUT_DIR demo APP_DIR SERVER_PORT VIN ADDR
# BUILD_DIR is the Windows (MinGW) build. OUT_DIR receives driver.log,
# figures.txt and running.png (the window with the VIN read and the services
# running). The demo form drives a copy of Orrinvale.exe that the caller put
# into APP_DIR with a history naming 127.0.0.1:SERVER_PORT, where the caller's
# server answers with VIN; it only reads the VIN, starts, runs the tester and
# takes the screenshot. Starts Xvfb when there is no DISPLAY. Exits non-zero
# on any failure.
set -euo pipefail
# shellcheck source=lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
# The demo talks to a server of the caller's, so it stays in the caller's
# network; the tests get one of their own.
[ $# -eq 2 ] && run_in_private_net "$0" "$@"

if [ $# -ne 2 ] && { [ $# -ne 7 ] || [ "$3" != demo ]; }; then
  echo "usage: $0 BUILD_DIR OUT_DIR [demo APP_DIR SERVER_PORT VIN ADDR]" >&2
  exit 2
fi
ui_test_begin e2e "$1" "$2" app/win32/ui_driver/e2e_driver.exe tools/vehicle-sim.exe tools/tester-sim.exe
DRIVER=$BUILD_DIR/app/win32/ui_driver/e2e_driver.exe
SERVER_EXE=$BUILD_DIR/tools/vehicle-sim.exe
TESTER_EXE=$BUILD_DIR/tools/tester-sim.exe

SERVER_PID=
# shellcheck disable=SC2317  # run at exit, through UI_TEST_CLEANUP
stop_server() { [ -z "$SERVER_PID" ] || kill "$SERVER_PID" 2>/dev/null; }
UI_TEST_CLEANUP+=(stop_server)

xvfb_start_if_needed "$OUT_DIR/xvfb.log" 1280x800

wine_prefix_init
wine_builtin_fonts
wine_cjk_fonts
wine_virtual_desktop 1280x800

if [ $# -eq 7 ]; then
  mode=demo
  app_dir=$(realpath "$4")
  port=$5
  vin=$6
  addr=$7
else
  mode="test"
  app_dir=$TMP/app
  mkdir -p "$app_dir"
  cp "$EXE" "$app_dir/"
  vin=WBA8E9G51GNU54321
  port=$((20000 + RANDOM % 12000))  # below the ports Linux picks for outgoing connections
  addr=127.0.0.$((20 + RANDOM % 200))
  "$WINE" "$SERVER_EXE" --port "$port" --vin "$vin" >"$OUT_DIR/vehicle-sim.log" 2>&1 &
  SERVER_PID=$!
  for _ in $(seq 1 200); do
    grep -q "listening on" "$OUT_DIR/vehicle-sim.log" 2>/dev/null && break
    sleep 0.1
  done
  grep -q "listening on" "$OUT_DIR/vehicle-sim.log" || {
    echo "vehicle-sim did not start:" >&2
    cat "$OUT_DIR/vehicle-sim.log" >&2
    exit 1
  }
fi

# Answers a pause of the driver with a screenshot of the window.
# shellcheck disable=SC2317  # run through ui_serve_requests
answer_pause() {  # answer_pause NAME REQ_FILE
  ui_screenshot "$2" "$OUT_DIR/$1.png"
}

sync=$TMP/sync
mkdir -p "$sync"
log=$OUT_DIR/driver.log
echo "== $mode: adapter $addr, server 127.0.0.1:$port, VIN $vin"
"$WINE" "$DRIVER" "$mode" "$(wine_path "$app_dir")" "$(wine_path "$sync")" "$addr" "$port" "$vin" \
  "$(wine_path "$TESTER_EXE")" >"$log" 2>&1 &
driver_pid=$!
ui_serve_requests "$sync" "$driver_pid" answer_pause
rc=0
wait "$driver_pid" || rc=$?
grep -v '_ms ' "$log" || true
grep '_ms ' "$log" >"$OUT_DIR/figures.txt" || true
echo "== figures (milliseconds)"
cat "$OUT_DIR/figures.txt"
[ -f "$OUT_DIR/running.png" ] && echo "screenshot: $OUT_DIR/running.png"
# The capture the window saved: tshark reads it, and each relayed connection
# shows as two TCP streams (tester side, server side) that carry the same
# bytes each way, the VIN's answer among them.
stream_bytes() {  # stream_bytes FILE N: "<client bytes> <server bytes>" in hex
  tshark -r "$1" -q -z "follow,tcp,raw,$2" 2>/dev/null |
    awk '/^====/ {n++; next} n == 1 && /^(Follow|Filter|Node)/ {next}
         n == 1 && /^\t/ {sub(/^\t/, ""); down = down $0; next} n == 1 {up = up $0}
         END {print (up == "" ? "-" : up), (down == "" ? "-" : down)}'
}
check_capture() {  # check_capture FILE VIN
  local file=$1 vin_hex streams i
  [ -s "$file" ] || { echo "FAIL capture: $file is missing"; return 1; }
  capinfos "$file" >"$OUT_DIR/capinfos.txt" 2>&1 || { echo "FAIL capture: capinfos cannot read it"; return 1; }
  streams=$(tshark -r "$file" -T fields -e tcp.stream 2>/dev/null | sort -nu | wc -l)
  vin_hex=$(printf '%s' "$2" | od -An -tx1 | tr -d ' \n')
  for ((i = 0; i < streams; i++)); do stream_bytes "$file" "$i"; done | sort >"$OUT_DIR/streams.txt"
  if [ "$streams" -lt 2 ] || [ $((streams % 2)) -ne 0 ] || [ "$(uniq -c <"$OUT_DIR/streams.txt" | awk '$1 != 2' | wc -l)" -ne 0 ]; then
    echo "FAIL capture: $streams streams that do not pair up (see $OUT_DIR/streams.txt)"
    return 1
  fi
  grep -q "$vin_hex" "$OUT_DIR/streams.txt" || { echo "FAIL capture: no stream carries the VIN"; return 1; }
  echo "ok   capture: tshark reads $streams streams, in pairs that carry the same bytes, the VIN among them"
}
if [ "$mode" = test ] && [ "$rc" -eq 0 ]; then
  check_capture "$app_dir/trace.pcapng" "$vin" || rc=1
fi
# The driver's summary, as the last line: something passed and nothing failed.
if ! tail -n 1 "$log" | grep -qE '^[1-9][0-9]* passed, 0 failed'; then
  [ "$rc" -ne 0 ] || rc=1
fi
[ "$rc" -eq 0 ] || echo "driver exited with $rc" >&2
grep ' passed, ' "$log" | tail -n 1
exit "$rc"
