#!/usr/bin/env bash
# Runs a test program of the Windows build under the emulator (Wine):
#   run_emulated_test.sh EMULATOR PROGRAM ARGS...
# The first Windows program of a Wine session starts Wine's own system
# processes, which inherit its output and keep running after it. ctest (and
# the test discovery) wait until every holder of a test's output has closed
# it, so the program writes to files here and this script passes them on.
emulator=$1
shift
# Wine takes the Windows locale, and with it the console's code page
# (GetOEMCP), from the Unix locale it starts under. A test case whose name
# holds ChineseWindows runs as on Chinese Windows (code page 936), one whose
# name holds EnglishWindows as on US English Windows (437); the rest keep the
# locale they are run in.
for arg in "$@"; do
  case $arg in
    --gtest_filter=*ChineseWindows*) export LC_ALL=zh_CN.UTF-8 ;;
    --gtest_filter=*EnglishWindows*) export LC_ALL=en_US.UTF-8 ;;
  esac
done
out=$(mktemp)
err=$(mktemp)
trap 'rm -f "$out" "$err"' EXIT
"$emulator" "$@" </dev/null >"$out" 2>"$err"
status=$?
for arg in "$@"; do
  # The test list comes with Windows line ends; the discovery reads Unix ones.
  if [ "$arg" = --gtest_list_tests ]; then
    tr -d '\r' <"$out"
    cat "$err" >&2
    exit "$status"
  fi
done
cat "$out"
cat "$err" >&2
exit "$status"
