# shellcheck shell=bash
# Sourced by the scripts: builds the libFuzzer harnesses of fuzz/ with clang
# in a folder of their own and runs each for a fixed time.
#   run_fuzzers [SECONDS] [BUILD_DIR]    (defaults: 30, build/fuzz)
# For each harness: replays every case in fuzz/regressions/NAME (any failure
# fails the harness), then fuzzes from fuzz/corpus/NAME for SECONDS. A crash
# or a failed check is copied into fuzz/regressions/NAME, so it is replayed
# from then on; commit it with the fix. Prints the executions per harness and
# "N passed, N failed"; returns non-zero when any harness failed.
ORV_ROOT=${ORV_ROOT:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)}
# shellcheck source=deps.sh
source "$ORV_ROOT/scripts/lib/deps.sh"

# libclang-rt-dev holds the libFuzzer runtime that clang links with -fsanitize=fuzzer.
FUZZ_PACKAGES=(clang libclang-rt-dev cmake ninja-build nlohmann-json3-dev)
FUZZ_HARNESSES=(frames history adapter text hsfz)

build_fuzzers() {  # build_fuzzers DIR
  CC=clang CXX=clang++ cmake -S "$ORV_ROOT/fuzz" -B "$1" -G Ninja >/dev/null &&
    cmake --build "$1" -j 2
}

# Replays the kept cases of one harness; prints what failed.
replay_regressions() {  # replay_regressions EXE NAME LOG
  local exe=$1 name=$2 log=$3 cases=() f
  for f in "$ORV_ROOT/fuzz/regressions/$name"/*; do
    [ -f "$f" ] && cases+=("$f")
  done
  [ ${#cases[@]} -eq 0 ] && return 0
  if ! "$exe" "${cases[@]}" >"$log" 2>&1; then
    grep -E 'Running:|check failed|ERROR|SUMMARY' "$log" | tail -n 5
    return 1
  fi
  echo "  ${#cases[@]} regression case(s) replayed"
}

run_fuzzers() {  # run_fuzzers [SECONDS] [BUILD_DIR]
  local seconds=${1:-30} dir=${2:-$ORV_ROOT/build/fuzz}
  local passed=0 failed=0 name exe work rc execs dict art kept
  ensure_packages "${FUZZ_PACKAGES[@]}" || return 1
  if ! build_fuzzers "$dir"; then
    echo "fuzz: build failed"
    echo "0 passed, ${#FUZZ_HARNESSES[@]} failed"
    return 1
  fi
  for name in "${FUZZ_HARNESSES[@]}"; do
    exe=$dir/fuzz_$name
    work=$(mktemp -d)
    mkdir -p "$work/corpus"
    echo "== fuzz_$name"
    if ! replay_regressions "$exe" "$name" "$work/replay.log"; then
      echo "FAIL fuzz_$name: a regression case fails again"
      failed=$((failed + 1))
      rm -rf "$work"
      continue
    fi
    dict=()
    [ -f "$ORV_ROOT/fuzz/$name.dict" ] && dict=(-dict="$ORV_ROOT/fuzz/$name.dict")
    rc=0
    # New inputs go to the scratch corpus (the first folder); the checked-in
    # seeds are only read.
    "$exe" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2560 -print_final_stats=1 \
      "${dict[@]}" -artifact_prefix="$work/" "$work/corpus" "$ORV_ROOT/fuzz/corpus/$name" \
      >"$work/fuzz.log" 2>&1 || rc=$?
    execs=$(awk '/stat::number_of_executed_units:/ { print $2 }' "$work/fuzz.log" | tail -n 1)
    if [ "$rc" -eq 0 ] && [ "${execs:-0}" -eq 0 ]; then
      echo "FAIL fuzz_$name: no executions in ${seconds} s"
      failed=$((failed + 1))
    elif [ "$rc" -eq 0 ]; then
      echo "ok   fuzz_$name: ${execs:-?} executions in ${seconds} s"
      passed=$((passed + 1))
    else
      echo "FAIL fuzz_$name: exit $rc after ${execs:-?} executions"
      grep -E 'check failed|ERROR|SUMMARY|#[0-9]+ 0x' "$work/fuzz.log" | head -n 12
      for art in "$work"/crash-* "$work"/leak-* "$work"/timeout-* "$work"/oom-*; do
        [ -f "$art" ] || continue
        kept=$ORV_ROOT/fuzz/regressions/$name/$(basename "$art")
        cp "$art" "$kept"
        echo "  kept as $kept"
      done
      failed=$((failed + 1))
    fi
    rm -rf "$work"
  done
  echo "$passed passed, $failed failed"
  [ "$failed" -eq 0 ]
}
