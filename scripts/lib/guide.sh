# shellcheck shell=bash
# Sourced by the scripts: the user guide (docs/使用说明.md, with docs/bridge.md
# as its last chapter) rendered into one HTML file that opens offline, and a
# check of that file as a reader's browser shows it.
# Needs pandoc and chromium (GUIDE_PACKAGES in scripts/lib/deps.sh).
ORV_ROOT=${ORV_ROOT:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)}

# The guide's Markdown with the bridge's page appended as a chapter: its
# headings one level down, the first one the target of the guide's links to
# bridge.md.
guide_source() {
  sed 's/](bridge\.md)/](#bridge)/g' "$ORV_ROOT/docs/使用说明.md"
  printf '\n\n'
  awk '/^```/ { fenced = !fenced }
    !fenced && /^#+ / { $0 = "#" $0; if (!named++) $0 = $0 " {#bridge}" }
    { print }' "$ORV_ROOT/docs/bridge.md"
}

# Renders the guide into OUT_HTML, images and style sheet inside it. The
# same sources give the same bytes.
guide_render() {  # guide_render OUT_HTML
  local out=$1 tmp status=0
  tmp=$(mktemp -d)
  mkdir -p "$(dirname "$out")"
  guide_source >"$tmp/guide.md"
  # pandoc before 2.19 has --self-contained, later ones --embed-resources.
  local embed=(--embed-resources --standalone)
  pandoc --help | grep -q -- '--embed-resources' || embed=(--self-contained)
  # A missing image is only a warning to pandoc: fail on any warning. No
  # "smart" punctuation: the program's texts ("连接诊断...") stay as they are.
  (cd "$ORV_ROOT/docs" && LC_ALL=C.UTF-8 SOURCE_DATE_EPOCH=0 pandoc "$tmp/guide.md" \
    --from markdown+east_asian_line_breaks-smart --to html5 "${embed[@]}" --fail-if-warnings \
    --toc --toc-depth=2 --css guide.css --resource-path=. \
    --metadata toc-title=目录 -o "$tmp/out.html") || status=$?
  [ "$status" -eq 0 ] && mv "$tmp/out.html" "$out"
  rm -rf "$tmp"
  return "$status"
}

# The page as Chromium shows it: every image decoded, every #link's target
# present, something drawn. Writes OUTDIR/guide-check.log, the page's DOM
# (OUTDIR/guide-dom.html) and screenshots (OUTDIR/guide-*.png).
guide_check() {  # guide_check HTML OUTDIR
  local html out tmp log fail=0 page name
  html=$(realpath "$1")
  mkdir -p "$2"
  out=$(realpath "$2")
  log=$out/guide-check.log
  : >"$log"
  tmp=$(mktemp -d)
  if [ ! -s "$html" ]; then
    echo "FAIL: $html is missing or empty" | tee -a "$log"
    rm -rf "$tmp"
    return 1
  fi
  # Offline: nothing may be fetched from anywhere else.
  if grep -oE '<(img|script|link)[^>]*(src|href)="[^"]*"' "$html" | grep -vE '(src|href)="data:' >"$tmp/outside"; then
    echo "FAIL: the page refers to files outside itself:" | tee -a "$log"
    cut -c1-200 "$tmp/outside" | tee -a "$log"
    fail=1
  fi
  # The same page with a script that reports what the browser made of it.
  awk -v js="$ORV_ROOT/scripts/lib/guide_check.js" '
    /<\/body>/ { print "<script>"; while ((getline line <js) > 0) print line; print "</script>" }
    { print }' "$html" >"$tmp/page.html"
  guide_chromium "$tmp" --dump-dom "file://$tmp/page.html" >"$out/guide-dom.html" 2>>"$log"
  local report
  report=$(sed -n '/^GUIDE-CHECK /,/^GUIDE-CHECK-END/p' "$out/guide-dom.html")
  if [ -z "$report" ]; then
    echo "FAIL: Chromium did not run the page (no report in its DOM)" | tee -a "$log"
    fail=1
  else
    echo "$report" | tee -a "$log"
    grep -q '^BAD ' <<<"$report" && fail=1
  fi
  # The first screen, and the whole page (up to the height Chromium draws).
  local height
  height=$(sed -n 's/^GUIDE-CHECK .* height=\([0-9]*\).*/\1/p' <<<"$report")
  height=${height:-1600}
  [ "$height" -gt 16000 ] && height=16000
  for page in top:1600 all:"$height"; do
    name=${page%%:*}
    rm -f "$out/guide-$name.png"
    guide_chromium "$tmp" --window-size=1280,"${page#*:}" --screenshot="$out/guide-$name.png" \
      "file://$html" >>"$log" 2>&1
    # A page that draws nothing compresses to almost nothing.
    if [ "$(stat -c %s "$out/guide-$name.png" 2>/dev/null || echo 0)" -lt 20000 ]; then
      echo "FAIL: no screenshot, or an empty one ($name)" | tee -a "$log"
      fail=1
    else
      echo "screenshot: $out/guide-$name.png" | tee -a "$log"
    fi
  done
  rm -rf "$tmp"
  return "$fail"
}

# Headless Chromium with a profile of its own in DIR; root needs --no-sandbox.
guide_chromium() {  # guide_chromium DIR ARGS...
  local dir=$1
  shift
  timeout 120 chromium --headless --no-sandbox --disable-gpu --hide-scrollbars --no-first-run \
    --user-data-dir="$dir/profile" --virtual-time-budget=10000 --lang=zh-CN "$@"
}
