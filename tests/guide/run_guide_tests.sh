#!/usr/bin/env bash
# The user guide as its reader gets it: rendered into one HTML file, opened in
# headless Chromium (every image shown, every link inside the page leading
# somewhere), covering every failure and warning the program can log, with
# its screenshots in the tree and free of metadata.
#   tests/guide/run_guide_tests.sh OUT_DIR
# OUT_DIR receives 使用说明.html, Chromium's log, DOM and screenshots
# (guide-top.png, guide-all.png). Prints "N passed, N failed"; exits non-zero
# on any failure. Needs GUIDE_PACKAGES (scripts/lib/deps.sh).
set -uo pipefail
[ $# -eq 1 ] || { echo "usage: $0 OUT_DIR" >&2; exit 2; }
ORV_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
# shellcheck source=../../scripts/lib/guide.sh
source "$ORV_ROOT/scripts/lib/guide.sh"
mkdir -p "$1"
OUT=$(realpath "$1")
GUIDE=$ORV_ROOT/docs/使用说明.md
HTML=$OUT/使用说明.html
export LC_ALL=C.UTF-8
passed=0
failed=0

result() {  # result OK NAME [DETAIL...]
  local ok=$1 name=$2
  shift 2
  if [ "$ok" -eq 0 ]; then
    echo "PASS $name"
    passed=$((passed + 1))
  else
    echo "FAIL $name"
    [ $# -gt 0 ] && printf '    %s\n' "$@"
    failed=$((failed + 1))
  fi
}

# The texts of the log lines that report a failure or a warning: every
# string in the product's sources that begins with ❌ or ⚠️, up to its first
# inserted value.
logged_problems() {
  (cd "$ORV_ROOT" &&
    git ls-files '*.cc' '*.h' | grep -vE '(_test\.cc$|^tests/|^fuzz/|^bench/)' |
    xargs grep -ohP '"(❌|⚠)[^"]*"' | sed -E 's/^"//; s/"$//; s/[[:space:]]+$//' |
      grep -vxE '(❌|⚠️?)' | sort -u)
}

echo "== rendering"
rc=0
guide_render "$HTML" || rc=$?
result "$rc" "the guide renders into one HTML file"
guide_render "$OUT/again.html" && cmp -s "$HTML" "$OUT/again.html"
result $? "the same sources render to the same bytes"
rm -f "$OUT/again.html"

echo "== every ❌ and ⚠️ log line is in the troubleshooting"
missing=()
count=0
while IFS= read -r line; do
  count=$((count + 1))
  grep -qF -- "$line" "$GUIDE" || missing+=("$line")
done < <(logged_problems)
[ "$count" -gt 30 ] || missing+=("only $count log texts found in the sources")
result ${#missing[@]} "all $count ❌/⚠️ log texts of the sources appear in the guide" "${missing[@]}"

echo "== the program's own texts, as the page shows them"
missing=()
while IFS= read -r text; do
  grep -qF -- "$text" "$HTML" || missing+=("$text")
done < <(sed -nE 's/^inline constexpr char k[A-Za-z]+\[\] = "(.*)";$/\1/p' "$ORV_ROOT/app/texts.h")
result ${#missing[@]} "every menu item, button and box title of app/texts.h appears verbatim in the page" "${missing[@]}"

echo "== images"
mapfile -t used < <(grep -oE '\]\(images/[^)]+\)' "$GUIDE" | sed -E 's/^\]\(//; s/\)$//' | sort -u)
problems=()
for f in "${used[@]}"; do [ -f "$ORV_ROOT/docs/$f" ] || problems+=("missing docs/$f"); done
for f in "$ORV_ROOT"/docs/images/*; do
  [ -e "$f" ] || continue
  grep -qF "](images/$(basename "$f"))" "$GUIDE" || problems+=("docs/images/$(basename "$f") is shown nowhere")
done
result ${#problems[@]} "every image the guide shows is in docs/images, and every one there is shown" "${problems[@]}"
# Only the chunks that draw the picture: no time, text or other metadata.
stray=$(python3 - "$ORV_ROOT"/docs/images/*.png <<'PY'
import struct, sys
allowed = {b"IHDR", b"PLTE", b"tRNS", b"IDAT", b"IEND", b"sRGB", b"gAMA", b"cHRM", b"bKGD"}
for name in sys.argv[1:]:
    data = open(name, "rb").read()
    pos, found = 8, []
    while pos + 8 <= len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        if kind not in allowed:
            found.append(kind.decode("latin-1"))
        pos += 12 + length
    if found:
        print(name.rsplit("/", 1)[-1] + ": " + " ".join(found))
PY
)
result "$([ -z "$stray" ]; echo $?)" "the screenshots carry no metadata" "$stray"

echo "== headless Chromium"
rc=0
guide_check "$HTML" "$OUT" >"$OUT/guide-check.out" 2>&1 || rc=$?
# Chromium's own complaints (no D-Bus in a container) stay in the log file.
grep -vE 'dbus|^\[[0-9:/.]+:(ERROR|WARNING)' "$OUT/guide-check.out"
result "$rc" "Chromium shows every image and link target of the page"

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
