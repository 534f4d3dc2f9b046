#!/usr/bin/env bash
# orrinvale-bridge end to end in network namespaces. Cars (vehicle-sim
# --announce) sit at link-local addresses on a switch in the bridge's
# namespace; the tester's namespace reaches the bridge through orrinvale-link,
# and a namespace at a documentation address (198.51.100.0/24) stands for
# the internet. Every address is inside namespaces this test makes.
# usage: netns_bridge.sh TOOLS_DIR BULK_CLIENT
set -u
dir=$1
bulk=$2
tag=ob$$
br=$tag-br
net=10.$((100 + RANDOM % 100)).$((RANDOM % 250))
car1=169.254.10.2
moved=169.254.10.3
car2=169.254.20.2
vin1=WBA8E9G51GNU12345
vin2=WBAJA5C50KG900001
log=$(mktemp -d)
passed=0
bridge_pid=
# Without the rights this test skips (77), except under CI, which must run it.
skip() {
  case ${CI:-} in
    [Tt][Rr][Uu][Ee] | 1) echo "FAIL: $* (CI requires this test to run)"; exit 1 ;;
  esac
  echo "SKIPPED: $*"
  exit 77
}
if ! ip netns add "$br" 2>/dev/null; then skip "cannot create network namespaces (needs root and iproute2)"; fi
cleanup() {
  local ns
  for ns in "$br" "$tag-car1" "$tag-car2" "$tag-te" "$tag-far"; do
    ip netns pids "$ns" 2>/dev/null | xargs -r kill 2>/dev/null
  done
  wait 2>/dev/null
  for ns in "$br" "$tag-car1" "$tag-car2" "$tag-te" "$tag-far"; do ip netns del "$ns" 2>/dev/null; done
  rm -rf "$log"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*"
  for f in "$log"/*; do
    [ "${f%.pcapng}" = "$f" ] || continue
    echo "--- $f"
    cat "$f"
  done
  exit 1
}
pass() { echo "ok: $*"; passed=$((passed + 1)); }
# Waits up to about 10 s for PATTERN in FILE.
wait_for() {
  local _
  for _ in $(seq 100); do grep -q "$2" "$1" 2>/dev/null && return 0; sleep 0.1; done
  return 1
}
in_ns() { local ns=$1; shift; ip netns exec "$ns" "$@"; }

# The switch the cars are cabled to, in the bridge's namespace.
ip -n "$br" link add "$tag-sw" type bridge forward_delay 0 || skip "cannot create a bridge device"
ip -n "$br" addr add 169.254.0.1/16 brd + dev "$tag-sw"
ip -n "$br" link set lo up
ip -n "$br" link set "$tag-sw" up
# cable NAME ADDR/PREFIX: a namespace NAME whose veth ends on the switch.
cable() {
  ip netns add "$tag-$1" || skip "cannot create a namespace"
  ip link add "$tag-$1" type veth peer name "$tag-$1b" || skip "cannot create a veth pair"
  ip link set "$tag-$1" netns "$tag-$1"
  ip link set "$tag-$1b" netns "$br"
  ip -n "$tag-$1" addr add "$2" brd + dev "$tag-$1"
  ip -n "$tag-$1" link set lo up
  ip -n "$tag-$1" link set "$tag-$1" up
  ip -n "$br" link set "$tag-$1b" master "$tag-sw"
  ip -n "$br" link set "$tag-$1b" up
}
cable car1 "$car1/16"
cable car2 "$car2/16"
# point NAME OURS THEIRS: a namespace NAME on a link of its own to the bridge.
point() {
  ip netns add "$tag-$1" || skip "cannot create a namespace"
  ip link add "$tag-$1" type veth peer name "$tag-$1b" || skip "cannot create a veth pair"
  ip link set "$tag-$1" netns "$tag-$1"
  ip link set "$tag-$1b" netns "$br"
  ip -n "$br" addr add "$2/24" brd + dev "$tag-$1b"
  ip -n "$tag-$1" addr add "$3/24" brd + dev "$tag-$1"
  ip -n "$tag-$1" link set lo up
  ip -n "$tag-$1" link set "$tag-$1" up
  ip -n "$br" link set "$tag-$1b" up
}
point te "$net.1" "$net.2"
point far 198.51.100.1 198.51.100.2

start_car() {  # start_car NS ADDR VIN LOG
  ip netns exec "$tag-$1" "$dir/vehicle-sim" --bind "$2" --port 6801 --vin "$3" --announce >>"$log/$4" 2>&1 &
  wait_for "$log/$4" "listening on $2" || fail "vehicle-sim at $2 did not start"
}
cars_seen() { cat "$log"/car* 2>/dev/null | grep -c "connection from"; }
start_bridge() {  # start_bridge LOG [flags...]
  local name=$1
  shift
  # Not through a function: $! must be the bridge itself, which ip netns exec becomes.
  ip netns exec "$br" "$dir/orrinvale-bridge" "$@" >"$log/$name" 2>&1 &
  bridge_pid=$!
  wait_for "$log/$name" "正在监听 TCP" || fail "orrinvale-bridge ($name) did not start"
}
stop_bridge() { kill "$bridge_pid" 2>/dev/null; wait "$bridge_pid" 2>/dev/null; }
start_link() {  # start_link VIN: the tester's side, orrinvale-link towards the bridge
  [ -n "${link_pid:-}" ] && { kill "$link_pid"; wait "$link_pid" 2>/dev/null; }
  ip netns exec "$tag-te" "$dir/orrinvale-link" --vin "$1" --server "$net.1:6801" --local 127.0.0.1 >"$log/link" 2>&1 &
  link_pid=$!
  wait_for "$log/link" "listening on" || fail "orrinvale-link did not start"
}
read_vin() { in_ns "$tag-te" "$dir/tester-sim" --local 127.0.0.1 >"$log/tester" 2>&1; }

# With no flags it finds the car by broadcast and carries the tester's VIN read.
start_car car1 "$car1" "$vin1" car1
start_bridge bridge --trace --capture "$log/capture.pcapng"
wait_for "$log/bridge" "找到车辆" || fail "the bridge did not find the car"
grep -q "✅ 找到车辆: VIN $vin1，地址 $car1，网卡 $tag-sw" "$log/bridge" || fail "the car's line names the wrong car"
pass "discovery by broadcast finds the car"
start_link "$vin1"
read_vin || fail "tester-sim through orrinvale-link and the bridge"
grep -q "VIN via relay: $vin1" "$log/tester" || fail "no VIN through the bridge"
grep -q "🔗 连接 $net.2:[0-9]* → 车辆 $car1:6801" "$log/bridge" || fail "no line for the connection's start"
wait_for "$log/bridge" "连接结束 $net.2:[0-9]*：由测试软件关闭，上行 11 字节，下行 " || fail "no line for the connection's end"
pass "the tester reads the VIN through orrinvale-link and the bridge"

in_ns "$tag-te" "$bulk" --connect "$net.1:6801" --mib 32 >"$log/bulk" 2>&1 || fail "large transfer through the bridge"
grep -q "33554624 bytes up, 33554976 bytes down, 32 of 32 frames echoed: all as sent" "$log/bulk" ||
  fail "the large transfer did not arrive byte for byte"
pass "32 MiB each way arrive byte for byte"

# From outside the allowed ranges: refused at once, and the car sees nothing.
seen=$(cars_seen)
in_ns "$tag-far" "$bulk" --connect 198.51.100.1:6801 --mib 1 >"$log/far" 2>&1 && fail "a far client was relayed"
wait_for "$log/bridge" "❌ 拒绝 198.51.100.2:" || fail "no line for the refused client"
grep -q "❌ 拒绝 198.51.100.2:[0-9]*：不在允许的地址范围内.*--allow 198.51.100.2/32" "$log/bridge" ||
  fail "the refusal does not name the address and the option"
[ "$(cars_seen)" = "$seen" ] || fail "the car saw the refused client"
pass "a client outside the allowed ranges is refused and the car sees nothing"

# The car gets another link-local address: the next connection reaches it.
ip netns pids "$tag-car1" | xargs -r kill
ip -n "$tag-car1" addr del "$car1/16" dev "$tag-car1"
ip -n "$tag-car1" addr add "$moved/16" brd + dev "$tag-car1"
start_car car1 "$moved" "$vin1" car1-moved
ok=
for _ in 1 2 3; do
  if read_vin; then ok=1; break; fi
done
[ -n "$ok" ] || fail "no VIN from the car at its new address"
grep -q "❌ 连接车辆 $car1:6801 失败: .*；下次连接前重新查找车辆" "$log/bridge" || fail "no line for the failed connect"
grep -q "✅ 找到车辆: VIN $vin1，地址 $moved，网卡 $tag-sw" "$log/bridge" || fail "the car was not found again"
pass "the car moves to $moved and the next connection reaches it"
stop_bridge
grep -q "⏹ 停止：所有服务已关闭。" "$log/bridge" || fail "the bridge did not stop cleanly"

# --trace printed rows; the capture holds the discovery and the connections.
grep -qP '测试软件→车辆\tIdentification\t169\.254\.0\.1:[0-9]+ → 255\.255\.255\.255:6811\t车辆识别请求' "$log/bridge" ||
  fail "no traced identification request"
grep -qP "车辆→测试软件\tIdentification\t$car1:6811 → 169\.254\.0\.1:[0-9]+\t车辆识别应答" "$log/bridge" ||
  fail "no traced announcement"
grep -qP '测试软件→车辆\tDiagnostic\tF4 → 10\t22 ReadDataByIdentifier F190' "$log/bridge" || fail "no traced request"
if command -v tshark >/dev/null; then
  udp=$(tshark -r "$log/capture.pcapng" -Y 'udp.port == 6811' 2>/dev/null | wc -l)
  syn=$(tshark -r "$log/capture.pcapng" -Y 'tcp.flags.syn == 1 && tcp.flags.ack == 0' 2>/dev/null | wc -l)
  if [ "$udp" -lt 2 ] || [ "$syn" -lt 3 ]; then fail "the capture holds $udp datagrams and $syn connections"; fi
elif [ "${CI:-}" = true ]; then
  fail "tshark is missing (Debian: tshark)"
fi
pass "--trace and --capture show the discovery and the connections"

# --allow replaces the default ranges: the far client is admitted.
seen=$(cars_seen)
start_bridge bridge-allow --allow 198.51.100.0/24
wait_for "$log/bridge-allow" "找到车辆" || fail "the bridge with --allow did not find the car"
in_ns "$tag-far" "$bulk" --connect 198.51.100.1:6801 --mib 1 >"$log/far" 2>&1 || fail "--allow did not admit the far client"
[ "$(cars_seen)" -gt "$seen" ] || fail "the car did not see the admitted client"
stop_bridge
pass "--allow admits the far client"

# Two cars answer: without --vin both are named and nothing is relayed.
start_car car2 "$car2" "$vin2" car2
start_bridge bridge-two
wait_for "$log/bridge-two" "辆车应答" || fail "the bridge did not see two cars"
grep -q "⚠️ 有 2 辆车应答: .*VIN $vin1（$moved，$tag-sw）" "$log/bridge-two" || fail "the first car is not named"
grep -q "⚠️ 有 2 辆车应答: .*VIN $vin2（$car2，$tag-sw）" "$log/bridge-two" || fail "the second car is not named"
seen=$(cars_seen)
read_vin && fail "a VIN was read with two cars and no --vin"
wait_for "$log/bridge-two" "有多辆车应答，须用 --vin 指定其一" || fail "no line for the closed connection"
[ "$(cars_seen)" = "$seen" ] || fail "a car saw a connection with no car chosen"
stop_bridge
pass "two cars without --vin: both named, none reached"

# With --vin (and --interface) the named car is reached.
start_bridge bridge-vin --vin "${vin2,,}" --interface "$tag-sw"
wait_for "$log/bridge-vin" "找到车辆" || fail "the bridge did not find the named car"
grep -q "✅ 找到车辆: VIN $vin2，地址 $car2，网卡 $tag-sw" "$log/bridge-vin" || fail "the wrong car was chosen"
start_link "$vin2"
read_vin || fail "no VIN read from the named car"
grep -q "VIN via relay: $vin2" "$log/tester" || fail "the VIN read did not reach the named car"
stop_bridge
pass "two cars with --vin: the named one is reached"

# A bad flag: one line naming it, exit code 2.
for bad in "--allow 300.1.2.3/8" "--allow 10.0.0.0/33" "--vin SHORT" "--interface nosuch0" "--listen 0.0.0.0:x"; do
  # shellcheck disable=SC2086
  in_ns "$br" "$dir/orrinvale-bridge" $bad >"$log/bad" 2>&1
  rc=$?
  [ "$rc" = 2 ] || fail "'$bad' exited $rc, not 2"
  grep -q "^orrinvale-bridge: ${bad%% *}" "$log/bad" || fail "'$bad' does not name its flag"
done
pass "bad flags exit 2 naming the flag"
echo "bridge end to end: $passed passed, 0 failed"
