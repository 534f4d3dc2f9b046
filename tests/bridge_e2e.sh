#!/usr/bin/env bash
# orrinvale-bridge on loopback with --vehicle: tester-sim reads the VIN of
# vehicle-sim through orrinvale-link and the bridge; a client outside the
# allowed ranges is refused; a bad flag exits 2. Under Wine this runs the
# Windows programs.
# usage: bridge_e2e.sh TOOLS_DIR [RUNNER]   (RUNNER: e.g. the Wine binary)
set -u
dir=$1
run=${2:-}
exe=""
[ -n "$run" ] && exe=.exe
addr=127.0.0.$((20 + RANDOM % 200))
# Below 32768, where Linux hands out no ports of its own for outgoing connections.
car_port=$((20000 + RANDOM % 4000))
bridge_port=$((car_port + 4000))
closed_port=$((car_port + 8000))
vin=WBA8E9G51GNU12345
log=$(mktemp -d)
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done; wait 2>/dev/null; rm -rf "$log"; }
trap cleanup EXIT
fail() { echo "FAIL: $*"; for f in "$log"/*; do echo "--- $f"; cat "$f"; done; exit 1; }
wait_for() {  # FILE PATTERN: waits up to about 20 s
  local _
  for _ in $(seq 200); do grep -q "$2" "$1" 2>/dev/null && return 0; sleep 0.1; done
  return 1
}
cars_seen() { grep -c "connection from" "$log/sim"; }

$run "$dir/vehicle-sim$exe" --port "$car_port" --vin "$vin" >"$log/sim" 2>&1 &
pids+=($!)
wait_for "$log/sim" "listening on" || fail "vehicle-sim did not start"
$run "$dir/orrinvale-bridge$exe" --vehicle "127.0.0.1:$car_port" --listen "127.0.0.1:$bridge_port" --trace \
  >"$log/bridge" 2>&1 &
pids+=($!)
wait_for "$log/bridge" "正在监听 TCP 127.0.0.1:$bridge_port" || fail "orrinvale-bridge did not start"
$run "$dir/orrinvale-link$exe" --vin "$vin" --server "127.0.0.1:$bridge_port" --local "$addr" >"$log/link" 2>&1 &
pids+=($!)
wait_for "$log/link" "listening on" || fail "orrinvale-link did not start"

$run "$dir/tester-sim$exe" --local "$addr" >"$log/tester" 2>&1 || fail "tester-sim failed"
grep -q "VIN via relay: $vin" "$log/tester" || fail "no VIN through the bridge"
# A Windows program ends its lines with CR LF; its Chinese is UTF-8 in a file.
wait_for "$log/bridge" "连接结束 " || fail "no line for the connection's end"
# The trace's rows come on their own thread, its own row for the end last.
wait_for "$log/bridge" "连接结束：" || fail "no traced end of the connection"
tr -d '\r' <"$log/bridge" >"$log/lines"
grep -q "🔗 连接 127.0.0.1:[0-9]* → 车辆 127.0.0.1:$car_port$" "$log/lines" || fail "no line for the connection's start"
grep -q "连接结束 127.0.0.1:[0-9]*：由测试软件关闭，上行 11 字节，下行 39 字节，用时 [0-9.]* 秒$" "$log/lines" ||
  fail "no line for the connection's end with its bytes"
grep -qP '测试软件→车辆\tDiagnostic\tF4 → 10\t22 ReadDataByIdentifier F190' "$log/lines" || fail "no traced request"
echo "ok: a VIN read passes through the bridge"

# Only the allowed ranges get through; loopback is not among these.
$run "$dir/orrinvale-bridge$exe" --vehicle "127.0.0.1:$car_port" --listen "127.0.0.1:$closed_port" \
  --allow 10.0.0.0/8 --allow 192.168.0.0/16 >"$log/closed" 2>&1 &
pids+=($!)
wait_for "$log/closed" "正在监听 TCP 127.0.0.1:$closed_port" || fail "the second orrinvale-bridge did not start"
seen=$(cars_seen)
exec 3<>"/dev/tcp/127.0.0.1/$closed_port" || fail "cannot reach the bridge"
printf '%b' '\x00\x00\x00\x05\x00\x01\xf4\x10\x22\xf1\x90' >&3
# Closed at once: an orderly end, or a reset for the bytes it never read.
timeout 5 cat <&3 >/dev/null 2>&1
[ $? != 124 ] || fail "the bridge kept a refused connection open"
exec 3<&-
wait_for "$log/closed" "❌ 拒绝 127.0.0.1:" || fail "no line for the refused client"
grep -q -- "--allow 127.0.0.1/32" "$log/closed" || fail "the refusal does not name the option"
[ "$(cars_seen)" = "$seen" ] || fail "the car saw a refused client"
echo "ok: a client outside the allowed ranges is refused"

for bad in "--allow 300.1.2.3/8" "--allow 10.0.0.0/33" "--vin WBA8E9G51GNU1234" "--vehicle 127.0.0.1:0" \
           "--listen localhost:6801" "--interface orv-no-such-interface"; do
  # shellcheck disable=SC2086
  $run "$dir/orrinvale-bridge$exe" $bad >"$log/bad" 2>&1
  rc=$?
  [ "$rc" = 2 ] || fail "'$bad' exited $rc, not 2"
  grep -q "^orrinvale-bridge: ${bad%% *}" "$log/bad" || fail "'$bad' does not name its flag"
done
echo "ok: each bad flag exits 2 naming it"
echo "bridge end to end on loopback: 3 passed, 0 failed"
