#!/usr/bin/env bash
# Relay throughput and latency on loopback, three paths measured in one run:
# a direct connection, socat, and orrinvale-link.
# usage: bench/relay.sh [--mib N] [--exchanges N]
set -euo pipefail
ORV_ROOT=$(cd "$(dirname "$0")/.." && pwd)
cd "$ORV_ROOT"
source scripts/lib/deps.sh
ensure_packages "${BUILD_PACKAGES[@]}" socat
source scripts/lib/build.sh
build_native build/bench -DCMAKE_BUILD_TYPE=Release -DORV_TESTS=OFF >/dev/null

backend=$((30000 + RANDOM % 10000))
socat_port=$((backend + 1))
addr=127.0.0.$((20 + RANDOM % 200))
trap 'kill $(jobs -p) 2>/dev/null; wait 2>/dev/null' EXIT
socat -b4096 "TCP-LISTEN:$socat_port,bind=127.0.0.1,reuseaddr,fork" "TCP:127.0.0.1:$backend" &
build/bench/tools/orrinvale-link --vin WBA8E9G51GNU12345 --server "127.0.0.1:$backend" --local "$addr" >/dev/null &
sleep 0.5
build/bench/bench/relay-bench --backend-port "$backend" "$@" \
  --path "direct=127.0.0.1:$backend" --path "socat=127.0.0.1:$socat_port" --path "orrinvale-link=$addr:6801"
