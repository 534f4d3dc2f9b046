#!/usr/bin/env bash
# The import check's own test: it refuses a program importing a Windows 8
# function of a DLL that is not on the list (cfgmgr32) and one importing a
# Windows 8 function of a DLL that is (kernel32), and the list itself names
# none of the functions known to need Windows 8 or later.
#   tests/imports/self_test.sh PROBE_CFGMGR32_EXE PROBE_KERNEL32_EXE
set -uo pipefail
here=$(dirname "$0")
failed=0

expect_refused() {  # expect_refused EXE TEXT
  local out
  if out=$(bash "$here/check_imports.sh" "$1" 2>&1); then
    echo "FAIL the check passed $1:"
    echo "$out"
    failed=1
  elif ! grep -qF -- "$2" <<<"$out"; then
    echo "FAIL the check refused $1 without naming $2:"
    echo "$out"
    failed=1
  else
    echo "ok   refused $(basename "$1"): $2"
  fi
}

expect_refused "$1" "cfgmgr32.dll (the whole DLL"
expect_refused "$2" "kernel32.dll GetSystemTimePreciseAsFileTime"

listed=$(awk '
  /^[ \t]*(#|$)/ { next }
  /^\[.*\]$/ { dll = tolower(substr($0, 2, length($0) - 2)); next }
  dll != "" { print dll, $1 }
' "$here/allowed.txt" | sort -u)
later=$(grep -vE '^(#|$)' "$here/windows8_functions.txt" | awk '{print tolower($1), $2}' | sort -u)
both=$(comm -12 <(printf '%s\n' "$listed") <(printf '%s\n' "$later"))
if [ -n "$both" ]; then
  echo "FAIL the list allows functions that Windows 7 lacks:"
  printf '       %s\n' "$both"
  failed=1
else
  echo "ok   the list names none of the $(wc -l <<<"$later") known Windows 8+ functions"
fi
exit $failed
