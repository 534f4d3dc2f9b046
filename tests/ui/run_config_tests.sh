#!/usr/bin/env bash
# The real Orrinvale window under Wine, started over history files it cannot
# use (a number out of range, arrays nested 100,000 deep, random bytes): it
# must come up with an empty history and say why in its log. Then from a
# program folder mounted read-only, as Program Files is to a normal user: a
# saved server must come back at the head of the list after a restart.
#   tests/ui/run_config_tests.sh BUILD_DIR OUT_DIR
# BUILD_DIR is the Windows (MinGW) build holding Orrinvale.exe and
# config_driver.exe. OUT_DIR receives driver.log and driver-protected.log.
# Starts Xvfb when there is no DISPLAY. Ends with "N passed, N failed";
# exits non-zero on any failure. The read-only folder needs a mount
# namespace of our own (root); without one that part is skipped, and under
# CI (CI=true) counted as failed.
set -euo pipefail
CI=${CI:-}

# The read-only bind mount stays inside a mount namespace of this script's own.
if [ -z "${ORV_PRIVATE_MOUNTS:-}" ] && command -v unshare >/dev/null && unshare -m true 2>/dev/null; then
  export ORV_PRIVATE_MOUNTS=1
  exec unshare -m bash "$0" "$@"
fi

# shellcheck source=lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
ui_test_usage "$@"
ui_test_begin config "$1" "$2" app/win32/ui_driver/config_driver.exe
DRIVER=$BUILD_DIR/app/win32/ui_driver/config_driver.exe

xvfb_start_if_needed "$OUT_DIR/xvfb.log" 1280x800
wine_prefix_init

passed=0
failed=0
skipped=0
status=0
# Runs the driver with the given arguments into OUT_DIR/LOG and adds its
# summary to the totals.
run_driver() {  # run_driver LOG ARG...
  local log=$OUT_DIR/$1 rc=0 summary
  shift
  "$WINE" "$DRIVER" "$@" >"$log" 2>&1 || rc=$?
  cat "$log"
  # The driver's summary is its last line; a driver that died early has none.
  summary=$(grep -E '^[0-9]+ passed, [0-9]+ failed$' "$log" | tail -n 1 || true)
  if [ -z "$summary" ]; then
    failed=$((failed + 1))
    [ "$rc" -ne 0 ] || rc=1
  else
    passed=$((passed + $(echo "$summary" | cut -d' ' -f1)))
    failed=$((failed + $(echo "$summary" | cut -d' ' -f3)))
    [[ $summary =~ \ 0\ failed$ ]] || [ "$rc" -ne 0 ] || rc=1
  fi
  if [ "$rc" -ne 0 ]; then
    echo "driver exited with $rc" >&2
    status=1
  fi
}

app_dir=$TMP/app
mkdir -p "$app_dir"
cp "$EXE" "$app_dir/"
run_driver driver.log "$(wine_path "$app_dir")"

protected_dir=$TMP/protected
mkdir -p "$protected_dir"
cp "$EXE" "$protected_dir/"
printf '%s' '{"servers": ["shipped.example:6801"]}' >"$protected_dir/server_config.json"
if [ -n "${ORV_PRIVATE_MOUNTS:-}" ] && mount --bind "$protected_dir" "$protected_dir" 2>/dev/null &&
  mount -o remount,bind,ro "$protected_dir" 2>/dev/null; then
  # Wine first: its server may still have the folder open.
  # shellcheck disable=SC2317  # run at exit, through UI_TEST_CLEANUP
  unmount_protected() {
    "$WINESERVER" -k 2>/dev/null || true
    umount "$protected_dir" || umount -l "$protected_dir"
  }
  UI_TEST_CLEANUP+=(unmount_protected)
  if touch "$protected_dir/probe" 2>/dev/null; then
    echo "the read-only mount can still be written" >&2
    failed=$((failed + 1))
    status=1
  else
    run_driver driver-protected.log --protected "$(wine_path "$protected_dir")"
  fi
elif [ "${CI,,}" = true ] || [ "${CI:-}" = 1 ]; then
  echo "no read-only mount here, and CI requires the protected-folder test" >&2
  failed=$((failed + 1))
  status=1
else
  echo "note: no read-only mount here (needs root); protected-folder test skipped" >&2
  skipped=1
fi

echo "$passed passed, $failed failed, $skipped skipped"
exit "$status"
