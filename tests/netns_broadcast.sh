#!/usr/bin/env bash
# Broadcast discovery across a veth pair between two network namespaces: the
# tester broadcasts to 255.255.255.255 and to the subnet broadcast, and the
# vehicle must answer from its own address on port 6811.
# usage: netns_broadcast.sh TOOLS_DIR
set -u
dir=$1
tag=orv$$
va=10.213.$((RANDOM % 200)).1
ta=${va%.1}.2
bcast=${va%.1}.255
vin=WBA8E9G51GNU12345
log=$(mktemp -d)
# Without the rights this test skips (77), except under CI, which must run it.
skip() {
  case ${CI:-} in
    [Tt][Rr][Uu][Ee] | 1) echo "FAIL: $* (CI requires this test to run)"; exit 1 ;;
  esac
  echo "SKIPPED: $*"
  exit 77
}
if ! ip netns add "$tag-v" 2>/dev/null; then skip "cannot create network namespaces (needs root and iproute2)"; fi
cleanup() {
  ip netns pids "$tag-v" 2>/dev/null | xargs -r kill 2>/dev/null
  ip netns del "$tag-v" 2>/dev/null; ip netns del "$tag-t" 2>/dev/null; rm -rf "$log"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; for f in "$log"/*; do echo "--- $f"; cat "$f"; done; exit 1; }
ip netns add "$tag-t" || skip "cannot create a second namespace"
ip link add "$tag-a" type veth peer name "$tag-b" || skip "cannot create a veth pair"
ip link set "$tag-a" netns "$tag-v"
ip link set "$tag-b" netns "$tag-t"
ip -n "$tag-v" addr add "$va/24" brd + dev "$tag-a"
ip -n "$tag-t" addr add "$ta/24" brd + dev "$tag-b"
for ns in "$tag-v" "$tag-t"; do ip -n "$ns" link set lo up; done
ip -n "$tag-v" link set "$tag-a" up
ip -n "$tag-t" link set "$tag-b" up
ip -n "$tag-t" route add default dev "$tag-b"

ip netns exec "$tag-v" "$dir/vehicle-sim" --port 17000 --vin "$vin" >"$log/sim" 2>&1 &
ip netns exec "$tag-v" "$dir/orrinvale-link" --vin "$vin" --server 127.0.0.1:17000 --local "$va" >"$log/link" 2>&1 &
for _ in $(seq 50); do grep -q "listening on" "$log/link" 2>/dev/null && break; sleep 0.1; done
grep -q "listening on" "$log/link" || fail "orrinvale-link did not start"

for target in 255.255.255.255 "$bcast"; do
  ip netns exec "$tag-t" "$dir/tester-sim" --local "$va" --broadcast "$target" >"$log/tester" 2>&1 \
    || fail "tester-sim broadcasting to $target"
  grep -q "announcement from $va:6811 (56 bytes): VIN $vin" "$log/tester" || fail "no answer from $va:6811 to $target"
done
echo "broadcast discovery: 2 passed, 0 failed"
