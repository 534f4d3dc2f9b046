#!/usr/bin/env bash
# The headless tools end to end on loopback: vehicle-sim as the remote server,
# orrinvale-link as the virtual vehicle, tester-sim as the diagnostic software.
# usage: tools_e2e.sh TOOLS_DIR [RUNNER]   (RUNNER: e.g. the Wine binary)
set -u
dir=$1
run=${2:-}
exe=""
[ -n "$run" ] && exe=.exe
addr=127.0.0.$((20 + RANDOM % 200))
port=$((20000 + RANDOM % 12000))  # below the ports Linux picks for outgoing connections
vin=WBA8E9G51GNU12345
log=$(mktemp -d)
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done; wait 2>/dev/null; rm -rf "$log"; }
trap cleanup EXIT
fail() { echo "FAIL: $*"; for f in "$log"/*; do echo "--- $f"; cat "$f"; done; exit 1; }

$run "$dir/vehicle-sim$exe" --port "$port" --vin "$vin" >"$log/sim" 2>&1 &
pids+=($!)
# The VIN as a user might type it: the announcement carries it trimmed and upper-cased.
$run "$dir/orrinvale-link$exe" --vin " ${vin,,} " --server "127.0.0.1:$port" --local "$addr" \
  --trace --capture "$log/capture.pcapng" >"$log/link" 2>&1 &
link_pid=$!
pids+=("$link_pid")
for _ in $(seq 100); do grep -q "listening on" "$log/link" 2>/dev/null && break; sleep 0.1; done
grep -q "listening on" "$log/link" || fail "orrinvale-link did not start"

$run "$dir/tester-sim$exe" --local "$addr" >"$log/tester" 2>&1 || fail "tester-sim failed"
# Wine binds UDP sockets to the wildcard address, so there the reply leaves
# from whichever loopback address routing picks; Windows and Linux use $addr.
from=$addr
[ -n "$run" ] && from='127\.[0-9.]*'
grep -q "announcement from $from:6811 (56 bytes): VIN $vin" "$log/tester" || fail "no announcement"
grep -q "VIN via relay: $vin" "$log/tester" || fail "no VIN through the relay"

# The trace's rows: the request, the gateway's acknowledgement, and the
# answer with its time since the request.
for _ in $(seq 50); do grep -q "连接结束" "$log/link" && break; sleep 0.1; done
# A Windows program ends its lines with CR LF.
tr -d '\r' <"$log/link" >"$log/rows"
grep -qP '测试软件→车辆\tDiagnostic\tF4 → 10\t22 ReadDataByIdentifier F190\t11\t' "$log/rows" || fail "no traced request"
grep -qP '车辆→测试软件\tAck\tF4 → 10\t' "$log/rows" || fail "no traced acknowledgement"
grep -qP '车辆→测试软件\tDiagnostic\t10 → F4\t62 ReadDataByIdentifier F190\t28\t.*\t[0-9]+ ms$' "$log/rows" ||
  fail "no traced answer with its response time"
grep -q "车辆识别应答" "$log/rows" || fail "no traced announcement"

# vehicle-sim drops a connection that sends an oversized or malformed frame,
# and only that one.
for frame in '\x00\x10\x00\x01\x00\x01' '\x00\x00\x00\x01\x00\x01\xf4'; do
  exec 3<>"/dev/tcp/127.0.0.1/$port" || fail "cannot reach vehicle-sim"
  printf '%b' "$frame" >&3
  timeout 5 cat <&3 >/dev/null || fail "vehicle-sim kept a bad connection open"
  exec 3<&-
done
$run "$dir/tester-sim$exe" --local "$addr" >"$log/tester" 2>&1 || fail "vehicle-sim did not survive a bad frame"

for bad in "--vin SHORT --server 127.0.0.1:1" "--vin $vin --server 127.0.0.1:x" \
           "--vin $vin --server 127.0.0.1:70000" "--vin $vin --server 127.0.0.1:1 --bogus 1"; do
  # shellcheck disable=SC2086
  $run "$dir/orrinvale-link$exe" $bad >"$log/bad" 2>&1
  rc=$?
  [ "$rc" = 2 ] || fail "'$bad' exited $rc, not 2"
  grep -q "usage:" "$log/bad" || fail "'$bad' printed no usage"
done
# A capture from a process that was killed still reads, up to its last block.
kill -9 "$link_pid" 2>/dev/null
wait "$link_pid" 2>/dev/null
if command -v tshark >/dev/null; then
  capinfos -c "$log/capture.pcapng" >"$log/capinfos" 2>&1 || fail "capinfos cannot read the capture"
  request=$(tshark -r "$log/capture.pcapng" -q -z follow,tcp,raw,0 2>/dev/null | sed -n '/^Node 1:/,/^=/p' | grep -vP '^[\tN=]' | head -n 1)
  [ "$request" = "000000050001f41022f190" ] || fail "the capture's first stream starts with '$request'"
elif [ "${CI:-}" = true ]; then
  fail "tshark is missing (Debian: tshark)"
fi
echo "tools end to end: 1 passed, 0 failed"
