#!/usr/bin/env bash
# Soak of the native orrinvale-link with vehicle-sim behind it: clients open
# connections continuously for the given time and check every byte; the
# relay's threads, descriptors and resident memory are sampled each second.
# usage: bench/soak.sh [SECONDS] [WORKERS]     (defaults: 300 s, 16 workers)
set -euo pipefail
ORV_ROOT=$(cd "$(dirname "$0")/.." && pwd)
cd "$ORV_ROOT"
seconds=${1:-300}
workers=${2:-16}
source scripts/lib/deps.sh
ensure_packages "${BUILD_PACKAGES[@]}"
dir=build/bench
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DORV_TESTS=OFF >/dev/null
cmake --build "$dir" -j "$(nproc)" --target orrinvale-link vehicle-sim soak-client >/dev/null

port=$((30000 + RANDOM % 10000))
addr=127.0.0.$((20 + RANDOM % 200))
vin=WBA8E9G51GNU12345
out=$(mktemp -d)
pids=()
trap 'kill "${pids[@]}" 2>/dev/null; wait 2>/dev/null; rm -rf "$out"' EXIT
"$dir/tools/vehicle-sim" --port "$port" --vin "$vin" >"$out/sim" 2>&1 &
pids+=($!)
"$dir/tools/orrinvale-link" --vin "$vin" --server "127.0.0.1:$port" --local "$addr" >"$out/link" 2>&1 &
link_pid=$!
pids+=("$link_pid")
for _ in $(seq 50); do grep -q "listening on" "$out/link" 2>/dev/null && break; sleep 0.1; done
grep -q "listening on" "$out/link" || { echo "orrinvale-link did not start"; cat "$out/link"; exit 1; }

# threads descriptors rss_kib
sample() {
  local threads rss fds
  threads=$(awk '/^Threads:/ {print $2}' "/proc/$link_pid/status")
  rss=$(awk '/^VmRSS:/ {print $2}' "/proc/$link_pid/status")
  fds=$(find "/proc/$link_pid/fd" -mindepth 1 -maxdepth 1 | wc -l)
  echo "$threads $fds $rss"
}
read -r t0 f0 r0 < <(sample)
pt=$t0 pf=$f0 pr=$r0
"$dir/bench/soak-client" --target "$addr:6801" --seconds "$seconds" --workers "$workers" --vin "$vin" \
  >"$out/client" 2>&1 &
client=$!
pids+=("$client")
while kill -0 "$client" 2>/dev/null; do
  read -r t f r < <(sample)
  ((t > pt)) && pt=$t
  ((f > pf)) && pf=$f
  ((r > pr)) && pr=$r
  sleep 1
done
rc=0
wait "$client" || rc=$?
sleep 3  # connections still closing
read -r t1 f1 r1 < <(sample)

echo "soak of orrinvale-link: ${seconds} s, $workers client workers, vehicle-sim behind it, on $addr"
cat "$out/client"
printf '%-12s %8s %8s %8s\n' "" start peak end
printf '%-12s %8s %8s %8s\n' threads "$t0" "$pt" "$t1"
printf '%-12s %8s %8s %8s\n' descriptors "$f0" "$pf" "$f1"
printf '%-12s %8s %8s %8s\n' "RSS KiB" "$r0" "$pr" "$r1"
exit $rc
