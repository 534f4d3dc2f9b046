#!/usr/bin/env bash
# The test run's count of what ran (scripts/lib/tally.sh), on logs shaped
# like those of each suite.
set -u
root=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=../scripts/lib/tally.sh
source "$root/scripts/lib/tally.sh"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
passed=0
failed=0

check() {  # check NAME EXPECTED ACTUAL
  if [ "$2" = "$3" ]; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    echo "FAIL: $1: expected '$2', got '$3'"
  fi
}

# One suite alone: tally_case NAME EXPECTED STATUS [--each-run N] <<<LOG
tally_case() {
  local name=$1 expected=$2 status=$3
  shift 3
  cat >"$tmp/log"
  (
    tally "$name" "$tmp/log" "$status" "$@" 2>/dev/null
    if [ ${#TALLY_FAILING[@]} -gt 0 ]; then echo "$(tally_line), failing"; else tally_line; fi
  ) >"$tmp/out"
  check "$name" "$expected" "$(cat "$tmp/out")"
}

tally_case "a runner that repeats its driver's closing line" "74 passed, 0 failed, 0 skipped" 0 <<'LOG'
== test: adapter 127.0.0.5, server 127.0.0.1:30000, VIN WBA8E9G51GNU54321
ok reads the VIN
74 passed, 0 failed
== figures (milliseconds)
74 passed, 0 failed
LOG
tally_case "closing lines with Windows line ends" "5 passed, 2 failed, 1 skipped, failing" 1 <<<$'5 passed, 2 failed, 1 skipped\r'
tally_case "one closing line per run, each counting" "60 passed, 1 failed, 0 skipped, failing" 1 --each-run 2 <<'LOG'
== 100% (96 dpi)
30 passed, 0 failed
== 150% (144 dpi)
30 passed, 1 failed
LOG
tally_case "a run that gave no closing line" "30 passed, 1 failed, 0 skipped, failing" 0 --each-run 2 <<'LOG'
== 100% (96 dpi)
30 passed, 0 failed
== 150% (144 dpi)
LOG
tally_case "a suite that ran nothing" "0 passed, 1 failed, 0 skipped, failing" 0 <<<'0 passed, 0 failed'
tally_case "a suite that only skipped" "0 passed, 0 failed, 3 skipped" 0 <<<'0 passed, 0 failed, 3 skipped'
tally_case "a failing exit with no failure in the counts" "3 passed, 1 failed, 0 skipped, failing" 2 <<<'3 passed, 0 failed'
tally_case "a failing exit with no counts" "0 passed, 1 failed, 0 skipped, failing" 139 <<<'Segmentation fault'
tally_case "a clean exit with no counts" "0 passed, 1 failed, 0 skipped, failing" 0 <<<'all good'
tally_case "counts inside other text are not closing lines" "1 passed, 0 failed, 0 skipped" 0 <<'LOG'
tools end to end: 9 passed, 0 failed
1 passed, 0 failed
LOG

# ctest's summary: skipped tests count as skipped, not passed; disabled ones
# (run only on request) in neither; a test that could not start is a failure.
cat >"$tmp/ctest.log" <<'LOG'
 1/8 Test #1: ok ...............................   Passed    0.00 sec
57% tests passed, 3 tests failed out of 7

Total Test time (real) =   1.04 sec

The following tests did not run:
	  3 - link_test.Responder.BindFailureLogsAndLowersTheFlag (Skipped)
	  4 - skre (Skipped)
	  5 - netns_broadcast (Skipped)
	  6 - dis (Disabled)

The following tests FAILED:
	  2 - bad (Failed)
	  7 - to (Timeout)
	  8 - nf (Not Run)
Errors while running CTest
LOG
check "ctest counts" "1 3 3" "$(ctest_counts "$tmp/ctest.log")"
check "ctest's tests not run" "link_test.Responder.BindFailureLogsAndLowersTheFlag (Skipped)|skre (Skipped)|netns_broadcast (Skipped)|dis (Disabled)" \
  "$(ctest_not_run "$tmp/ctest.log" | paste -sd'|')"
cat >"$tmp/clean.log" <<'LOG'
100% tests passed, 0 tests failed out of 136

The following tests did not run:
	 58 - history_test.ExeDirProbe.ReportsItsFolder (Disabled)
LOG
check "ctest with nothing skipped" "136 0 0" "$(ctest_counts "$tmp/clean.log")"
printf 'No tests were found!!!\n' >"$tmp/none.log"
check "ctest with no tests" "" "$(ctest_counts "$tmp/none.log")"

# Several suites add up, and the closing line has exactly this form.
(
  tally_counts native 0 10 0 1
  tally_counts wine 8 9 2 0
  tally_line
  echo "${TALLY_FAILING[*]}"
) >"$tmp/out" 2>/dev/null
check "suites add up" $'19 passed, 2 failed, 1 skipped\nwine' "$(cat "$tmp/out")"

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
