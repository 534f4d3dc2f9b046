#!/usr/bin/env bash
# The real Orrinvale window under Wine on a PC without devcon: the bring-up
# installs the loopback adapter by the program's own device step, a refresh
# finds it in the network adapter class key, and removal takes it away again.
# Runs twice, with pnputil's stand-in failing and with it staging the driver
# package without creating an adapter.
#   tests/ui/run_builtin_tests.sh BUILD_DIR OUT_DIR
# BUILD_DIR is the Windows (MinGW) build holding Orrinvale.exe and
# builtin_driver.exe. OUT_DIR receives driver.log, figures.txt and the
# "reg query" outputs. Starts Xvfb when there is no DISPLAY. Ends with
# "N passed, N failed"; exits non-zero on any failure.
set -euo pipefail

# shellcheck source=lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
ui_test_usage "$@"
ui_test_begin builtin "$1" "$2" app/win32/ui_driver/builtin_driver.exe
DRIVER=$BUILD_DIR/app/win32/ui_driver/builtin_driver.exe

CLASS_KEY='HKLM\SYSTEM\CurrentControlSet\Control\Class\{4D36E972-E325-11CE-BFC1-08002BE10318}'

xvfb_start_if_needed "$OUT_DIR/xvfb.log" 1280x800
wine_prefix_init

# The network adapter class key as Windows' own reg tool lists it.
class_key_listing() {
  "$WINE" reg query "$CLASS_KEY" /s 2>&1 | tr -d '\r' || true
}

# Answers a request of the driver with the class key's listing in NAME.txt,
# which is also kept in OUT_DIR.
# shellcheck disable=SC2317  # run through ui_serve_requests
answer_request() {  # answer_request NAME REQ_FILE
  class_key_listing >"$sync/$1.txt"
  cp "$sync/$1.txt" "$OUT_DIR/$1.txt"
}

app_dir=$TMP/app
state_dir=$TMP/state
sync=$TMP/sync
mkdir -p "$app_dir" "$state_dir" "$sync"
cp "$EXE" "$app_dir/"
log=$OUT_DIR/driver.log
"$WINE" "$DRIVER" "$(wine_path "$app_dir")" "$(wine_path "$state_dir")" "$(wine_path "$sync")" >"$log" 2>&1 &
driver_pid=$!
ui_serve_requests "$sync" "$driver_pid" answer_request
rc=0
wait "$driver_pid" || rc=$?
grep -v '_ms ' "$log" | grep -Ev '^[0-9]+ passed, [0-9]+ failed$' || true

passed=0
failed=1  # until the driver's summary says otherwise
summary=$(grep -E '^[0-9]+ passed, [0-9]+ failed$' "$log" | tail -n 1 || true)
if [[ $summary =~ ^([0-9]+)\ passed,\ ([0-9]+)\ failed$ ]]; then
  passed=${BASH_REMATCH[1]}
  failed=${BASH_REMATCH[2]}
else
  echo "FAIL the driver gave no summary"
fi

# After the driver: nothing of the adapter is left in the prefix.
after=$(class_key_listing)
printf '%s\n' "$after" >"$OUT_DIR/reg-after.txt"
if grep -q 'KM-TEST' <<<"$after"; then
  echo "FAIL class key after the run lists no loopback adapter"
  failed=$((failed + 1))
else
  echo "ok   class key after the run lists no loopback adapter"
  passed=$((passed + 1))
fi

grep '_ms ' "$log" >"$OUT_DIR/figures.txt" || true
# *_in_window_ms: between log lines as the window showed them, so within the
# window's posting and the driver's 5 ms polling: install from the pnputil line
# to the built-in success, removal from its first line to the built-in success
# (with the failed devcon call). direct.*: the device step alone, timed in the
# driver. devcon_missing_call_ms: that failed devcon call on its own.
echo "== figures under Wine (milliseconds)"
cat "$OUT_DIR/figures.txt"
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ] || { [ "$rc" -ne 0 ] || rc=1; }
[ "$rc" -eq 0 ] || echo "driver exited with $rc" >&2
exit "$rc"
