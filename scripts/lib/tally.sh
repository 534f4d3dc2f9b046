# shellcheck shell=bash
# Sourced by scripts/test: adds up what each suite ran. A suite closes its
# output with a line "N passed, N failed" or "N passed, N failed, N skipped".
TALLY_PASSED=0
TALLY_FAILED=0
TALLY_SKIPPED=0
TALLY_FAILING=()  # names of the suites that failed
TALLY_SUITES=()   # "NAME: N passed, N failed, N skipped", one per suite

# The closing lines in a log, as "PASSED FAILED SKIPPED", one a line.
tally_lines() {  # tally_lines LOGFILE
  sed -E 's/\r$//' "$1" |
    sed -nE 's/^([0-9]+) passed, ([0-9]+) failed(, ([0-9]+) skipped)?$/\1 \2 \4/p' |
    awk '{ print $1, $2, ($3 == "" ? 0 : $3) }'
}

# Adds one suite's counts. A suite that exits non-zero has failed even where
# its counts show no failure, and one that names no counts, or counts
# nothing at all, ran nothing anybody saw: each counts as one failure more.
#   tally_counts NAME STATUS [PASSED FAILED SKIPPED]
tally_counts() {
  local name=$1 status=$2 p=${3:-0} f=${4:-0} s=${5:-0}
  if [ $# -lt 5 ]; then
    echo "$name: no count of what ran" >&2
    f=$((f + 1))
  elif [ $((p + f + s)) -eq 0 ]; then
    echo "$name: ran nothing" >&2
    f=1
  elif [ "$status" -ne 0 ] && [ "$f" -eq 0 ]; then
    f=1
  fi
  TALLY_PASSED=$((TALLY_PASSED + p))
  TALLY_FAILED=$((TALLY_FAILED + f))
  TALLY_SKIPPED=$((TALLY_SKIPPED + s))
  TALLY_SUITES+=("$name: $p passed, $f failed, $s skipped")
  if [ "$status" -ne 0 ] || [ "$f" -ne 0 ]; then TALLY_FAILING+=("$name"); fi
  return 0
}

# Adds a suite from its log: its closing line, which is the last such line
# (a runner may repeat a closing line it passes on). With --each-run N the
# suite runs its checks N times and closes each run with a line of its own:
# every line counts, and each run missing counts as one failure.
#   tally NAME LOGFILE STATUS [--each-run N]
tally() {
  local name=$1 log=$2 status=$3 counts runs missing
  counts=$(tally_lines "$log")
  if [ "${4:-}" = --each-run ]; then
    runs=${5:?tally: --each-run needs the number of runs}
    missing=$((runs - $(grep -c . <<<"$counts")))
    if [ -n "$counts" ] && [ "$missing" -gt 0 ]; then
      echo "$name: $missing of $runs runs gave no count" >&2
      counts+=$'\n'"0 $missing 0"
    fi
  else
    counts=$(tail -n 1 <<<"$counts")
  fi
  if [ -z "$counts" ]; then
    tally_counts "$name" "$status"
  else
    # shellcheck disable=SC2046
    tally_counts "$name" "$status" $(awk '{ p += $1; f += $2; s += $3 } END { print p, f, s }' <<<"$counts")
  fi
}

# ctest's own summary as "PASSED FAILED SKIPPED": ctest counts a skipped test
# as passed. A disabled test (a GoogleTest DISABLED_ case, which runs only on
# request) is in none of the three, as in GoogleTest's own count.
ctest_counts() {  # ctest_counts LOGFILE
  sed -E 's/\r$//' "$1" | awk '
    /tests passed, [0-9]+ tests? failed out of [0-9]+/ {
      found = 1; failed = $(NF - 5); total = $NF
    }
    /^The following tests did not run:/ { in_list = 1; next }
    in_list && / \(Skipped\)$/ { skipped++; next }
    in_list && / \([A-Za-z ]+\)$/ { next }
    { in_list = 0 }
    END { if (found) print total - failed - skipped, failed + 0, skipped + 0 }'
}

# The tests ctest did not run, as "NAME (Skipped)" or "NAME (Disabled)".
ctest_not_run() {  # ctest_not_run LOGFILE
  sed -E 's/\r$//' "$1" | awk '
    /^The following tests did not run:/ { in_list = 1; next }
    in_list && / \([A-Za-z ]+\)$/ { sub(/^[ \t]*[0-9]+ - /, ""); print; next }
    { in_list = 0 }'
}

# The closing line of the whole run.
tally_line() {
  echo "$TALLY_PASSED passed, $TALLY_FAILED failed, $TALLY_SKIPPED skipped"
}
