#!/usr/bin/env bash
# The real Orrinvale window under Wine, started over history files it cannot
# use (a number out of range, arrays nested 100,000 deep, random bytes): it
# must come up with an empty history and say why in its log.
#   tests/ui/run_config_tests.sh BUILD_DIR OUT_DIR
# BUILD_DIR is the Windows (MinGW) build holding Orrinvale.exe and
# config_driver.exe. OUT_DIR receives driver.log. Starts Xvfb when there is
# no DISPLAY. Ends with "N passed, N failed"; exits non-zero on any failure.
set -euo pipefail

# shellcheck source=lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
ui_test_usage "$@"
ui_test_begin config "$1" "$2" app/win32/ui_driver/config_driver.exe
DRIVER=$BUILD_DIR/app/win32/ui_driver/config_driver.exe

xvfb_start_if_needed "$OUT_DIR/xvfb.log" 1280x800
wine_prefix_init

app_dir=$TMP/app
mkdir -p "$app_dir"
cp "$EXE" "$app_dir/"
log=$OUT_DIR/driver.log
rc=0
"$WINE" "$DRIVER" "$(wine_path "$app_dir")" >"$log" 2>&1 || rc=$?
cat "$log"
# The driver's summary is its last line; a driver that died early has none.
summary=$(grep -E '^[0-9]+ passed, [0-9]+ failed$' "$log" | tail -n 1 || true)
if [ -z "$summary" ]; then
  echo "0 passed, 1 failed"
  [ "$rc" -ne 0 ] || rc=1
elif ! [[ $summary =~ \ 0\ failed$ ]]; then
  [ "$rc" -ne 0 ] || rc=1
fi
[ "$rc" -eq 0 ] || echo "driver exited with $rc" >&2
exit "$rc"
