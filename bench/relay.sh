#!/usr/bin/env bash
# Relay throughput, CPU, latency and connection bursts on loopback, six
# paths measured in one run: orrinvale-link without and with the trace's
# tap, orrinvale-bridge with the vehicle named, socat with its default
# buffer, socat -b4096 with nodelay, and a direct connection.
# usage: bench/relay.sh [--mib N] [--exchanges N] [--rounds N] [--burst N]
set -euo pipefail
ORV_ROOT=$(cd "$(dirname "$0")/.." && pwd)
cd "$ORV_ROOT"
source scripts/lib/deps.sh
ensure_packages "${BUILD_PACKAGES[@]}" socat
dir=build/bench
# -O2 as the shipped builds: GCC 12 at -O3 also warns falsely (-Wrestrict)
# inside std::string, which the builds treat as an error.
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" -DORV_TESTS=OFF >/dev/null
cmake --build "$dir" -j "$(nproc)" --target orrinvale-link orrinvale-bridge relay-bench >/dev/null

backend=$((30000 + RANDOM % 10000))
socat_port=$((backend + 1))
socat_small_port=$((backend + 2))
bridge_port=$((backend + 3))
addr=127.0.0.$((20 + RANDOM % 200))
traced_addr=127.0.0.$((20 + (RANDOM % 200 + 100) % 200))
[ "$traced_addr" = "$addr" ] && traced_addr=127.0.0.250
pids=()
trap 'kill "${pids[@]}" 2>/dev/null; wait 2>/dev/null' EXIT
socat "TCP-LISTEN:$socat_port,bind=127.0.0.1,reuseaddr,fork" "TCP:127.0.0.1:$backend" &
pids+=($!)
socat -b4096 "TCP-LISTEN:$socat_small_port,bind=127.0.0.1,reuseaddr,fork,nodelay" "TCP:127.0.0.1:$backend,nodelay" &
pids+=($!)
"$dir/tools/orrinvale-link" --vin WBA8E9G51GNU12345 --server "127.0.0.1:$backend" --local "$addr" >/dev/null &
pids+=($!)
# The same with the trace on: its rows are made, and printed to nowhere.
"$dir/tools/orrinvale-link" --vin WBA8E9G51GNU12345 --server "127.0.0.1:$backend" --local "$traced_addr" \
  --trace >/dev/null &
pids+=($!)
# The car side, with the bench's backend as its vehicle.
"$dir/tools/orrinvale-bridge" --vehicle "127.0.0.1:$backend" --listen "127.0.0.1:$bridge_port" >/dev/null &
pids+=($!)
sleep 0.5
"$dir/bench/relay-bench" --backend-port "$backend" --clk-tck "$(getconf CLK_TCK)" "$@" \
  --path "orrinvale-link=$addr:6801@${pids[2]}" \
  --path "orrinvale-link-trace=$traced_addr:6801@${pids[3]}" \
  --path "orrinvale-bridge=127.0.0.1:$bridge_port@${pids[4]}" \
  --path "socat=127.0.0.1:$socat_port@${pids[0]}" \
  --path "socat-b4096-nodelay=127.0.0.1:$socat_small_port@${pids[1]}" \
  --path "direct=127.0.0.1:$backend"
