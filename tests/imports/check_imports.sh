#!/usr/bin/env bash
# Fails when a Windows executable imports anything that is not on the
# reviewed list (tests/imports/allowed.txt), or asks for a newer system than
# Windows 7 SP1 in its header.
#
# The list names each DLL the programs may import and, per DLL, each function.
# A DLL is on it only when Windows 7 to 11 always take it from the system
# folder (a KnownDLL on all of them, or comctl32 v6 through the manifest);
# any other DLL is loaded at run time from the system folder. A function is
# on it only when Windows 7 SP1 exports it; one that only later systems have
# is looked up at run time instead.
#   tests/imports/check_imports.sh EXE...
# Prints one line per file and per refused import; exits 1 on any.
set -euo pipefail

if [ $# -eq 0 ]; then
  echo "usage: $0 EXE..." >&2
  exit 2
fi
OBJDUMP=${OBJDUMP:-x86_64-w64-mingw32-objdump}
command -v "$OBJDUMP" >/dev/null || { echo "missing $OBJDUMP" >&2; exit 2; }
ALLOWED=${ORV_ALLOWED_IMPORTS:-$(dirname "$0")/allowed.txt}

# "dll function" per line, lower-case DLL; "dll *" for a DLL line itself.
allowed=$(awk '
  /^[ \t]*(#|$)/ { next }
  /^\[.*\]$/ { dll = tolower(substr($0, 2, length($0) - 2)); print dll, "*"; next }
  dll != "" { print dll, $1 }
' "$ALLOWED" | sort -u)

status=0
for exe in "$@"; do
  if [ ! -f "$exe" ]; then
    echo "FAIL $exe: no such file"
    status=1
    continue
  fi
  if ! dump=$("$OBJDUMP" -p "$exe" 2>&1); then
    echo "FAIL $exe: objdump cannot read it"
    status=1
    continue
  fi
  # "dll function" per import, named or by ordinal ("#N"); delay-loaded
  # imports are listed by objdump the same way.
  imports=$(awk '
    /^[ \t]*DLL Name:/ { dll = tolower($3); next }
    /^[ \t]*$/ { dll = ""; next }
    dll != "" && /^[ \t]+[0-9a-f]+[ \t]+[0-9]+[ \t]+[^ \t]/ {
      print dll, ($NF == "<none>" ? "#" $2 : $NF)
    }
  ' <<<"$dump" | sort -u)
  if [ -z "$imports" ]; then
    echo "FAIL $exe: no import table found"
    status=1
    continue
  fi
  bad=()
  while read -r line; do
    [ -n "$line" ] && bad+=("$line")
  done < <(awk '
    NR == FNR { ok[$1 " " $2] = 1; next }
    !ok[$1 " *"] { if (!seen[$1]++) print $1 " (the whole DLL: not on the list; load it from the system folder at run time)"; next }
    !ok[$1 " " $2] { print $1 " " $2 }
  ' <(printf '%s\n' "$allowed") <(printf '%s\n' "$imports"))
  # The loader refuses an image that asks for a newer system than it is.
  for field in OSystem Subsystem; do
    major=$(awk -v f="Major${field}Version" '$1 == f {print $2}' <<<"$dump")
    minor=$(awk -v f="Minor${field}Version" '$1 == f {print $2}' <<<"$dump")
    if [ -z "$major" ] || [ "$major" -gt 6 ] || { [ "$major" -eq 6 ] && [ "$minor" -gt 1 ]; }; then
      bad+=("${field} version ${major:-?}.${minor:-?} (above 6.1)")
    fi
  done
  count=$(wc -l <<<"$imports")
  if [ ${#bad[@]} -eq 0 ]; then
    echo "ok   $exe: $count imports, all on the reviewed list"
  else
    echo "FAIL $exe: ${#bad[@]} of $count imports or fields are not allowed:"
    printf '       %s\n' "${bad[@]}"
    status=1
  fi
done
exit $status
