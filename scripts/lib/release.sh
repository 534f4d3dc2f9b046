# shellcheck shell=bash
# Sourced by scripts/release and scripts/test: builds, checks and packs a
# release. One commit gives the same files, byte for byte, in any folder:
# times come from SOURCE_DATE_EPOCH (the commit's time), the PE headers
# carry no link time, the folders do not reach the binaries, and the
# archives list their files sorted, with fixed times and owners.
#   release_all BUILD_PREFIX DIST_DIR
# builds in BUILD_PREFIX-win64, -win32, -linux (beside the usual build
# folders, at their depth, so that ccache finds their objects) and leaves
# in DIST_DIR:
#   Orrinvale-VERSION.zip (+ .sha256): Orrinvale.exe, Orrinvale-x86.exe,
#     orrinvale-bridge.exe, 使用说明.html, 第三方许可.txt, SHA256SUMS
#   orrinvale-bridge-VERSION-linux-x86_64.tar.gz (+ .sha256): the static
#     Linux orrinvale-bridge and its systemd unit
ORV_ROOT=${ORV_ROOT:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)}
# shellcheck source=deps.sh
source "$ORV_ROOT/scripts/lib/deps.sh"

RELEASE_GUIDE_NAME=使用说明.html
RELEASE_NOTICES_NAME=第三方许可.txt

release_version() {
  head -n 1 "$ORV_ROOT/VERSION" | tr -d '[:space:]'
}

# The commit's time: the one time every file of the release carries.
release_epoch() {
  git -C "$ORV_ROOT" log -1 --format=%ct
}

# ccache for the compilers where it is installed. Its keys name paths
# relative to the tree, so another build folder of the same depth finds the
# same objects.
release_launcher() {
  RELEASE_LAUNCHER=()
  command -v ccache >/dev/null || return 0
  export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$ORV_ROOT}
  # Nor need they tell the build folders apart for the debug information:
  # -ffile-prefix-map keeps every folder out of it.
  export CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-1}
  RELEASE_LAUNCHER=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
}

# Configures DIR with the given cmake arguments and builds TARGETS in it.
#   release_build DIR "TARGET..." [cmake args...]
release_build() {
  local dir=$1 targets=$2
  shift 2
  release_launcher
  # shellcheck disable=SC2086  # TARGETS is a list
  cmake -S "$ORV_ROOT" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORV_TESTS=OFF \
    "${RELEASE_LAUNCHER[@]}" "$@" >/dev/null &&
    cmake --build "$dir" -j "$(nproc)" --target $targets
}

# The three builds of a release: x64 and x86 Windows, and the static Linux
# bridge.
release_build_all() {  # release_build_all PREFIX
  local root=$1
  release_build "$root-win64" "Orrinvale orrinvale-bridge" \
    -DCMAKE_TOOLCHAIN_FILE="$ORV_ROOT/cmake/mingw-w64-x86_64.cmake" &&
    release_build "$root-win32" "Orrinvale" \
      -DCMAKE_TOOLCHAIN_FILE="$ORV_ROOT/cmake/mingw-w64-i686.cmake" &&
    release_build "$root-linux" "orrinvale-bridge" -DCMAKE_EXE_LINKER_FLAGS=-static
}

# One check's outcome, counted for the closing line.
RELEASE_OK=0
RELEASE_BAD=0
release_expect() {  # release_expect TEXT COMMAND...
  local text=$1
  shift
  if "$@"; then
    echo "ok   $text"
    RELEASE_OK=$((RELEASE_OK + 1))
  else
    echo "FAIL $text"
    RELEASE_BAD=$((RELEASE_BAD + 1))
  fi
}

# The PE header of EXE: MACHINE ("pei-x86-64" or "pei-i386"), no link time,
# and Windows 7 SP1 (6.1) as the oldest system.
pe_header_ok() {  # pe_header_ok OBJDUMP EXE FORMAT
  local dump
  dump=$("$1" -p "$2") || return 1
  grep -q "file format $3\$" <<<"$dump" || { echo "  not $3" >&2; return 1; }
  grep -qE '^Time/Date[[:space:]]+Thu Jan  1 00:00:00 1970$' <<<"$dump" || {
    grep '^Time/Date' <<<"$dump" >&2
    return 1
  }
  awk '$1 ~ /^Major(OSystem|Subsystem)Version$/ && $2 != 6 { bad = 1 }
       $1 ~ /^Minor(OSystem|Subsystem)Version$/ && $2 != 1 { bad = 1 }
       END { exit bad }' <<<"$dump"
}

# The date GCC gives __DATE__ under SOURCE_DATE_EPOCH, as the About box
# reads it from the program.
compiler_date() {  # compiler_date EPOCH
  LC_ALL=C date -u -d "@$1" '+%b %e %Y'
}

# The version resource of EXE says VERSION (its UTF-16 "FileVersion").
pe_version_ok() {  # pe_version_ok EXE VERSION
  python3 - "$1" "$2" <<'PY'
import sys
data = open(sys.argv[1], "rb").read()
key = "FileVersion\0".encode("utf-16-le")
at = data.find(key)
# The value follows its key, after padding to 32 bits.
sys.exit(0 if at >= 0 and (sys.argv[2] + ".0\0").encode("utf-16-le") in data[at:at + 64] else 1)
PY
}

# Neither the tree's nor the build's folder is named inside any FILE.
#   no_paths_inside "ROOT..." FILE...
no_paths_inside() {
  local roots=$1 file p
  shift
  for file in "$@"; do
    for p in $roots; do
      if grep -qaF "$p" "$file"; then
        echo "  $file names $p" >&2
        return 1
      fi
    done
  done
}

# Each COMPILER takes __DATE__ from SOURCE_DATE_EPOCH: DATE, as
# compiler_date gives it. The program itself holds the date as instruction
# operands, not as text to look for.
compilers_take_date() {  # compilers_take_date DATE COMPILER...
  local date=$1 obj cc status=0
  shift
  obj=$(mktemp)
  for cc in "$@"; do
    echo 'const char orv_date[] = __DATE__;' | "$cc" -x c -c -o "$obj" - && grep -qaF "$date" "$obj" || status=1
  done
  rm -f "$obj"
  return $status
}

# Every EXE's version resource says VERSION.
all_versions() {  # all_versions VERSION EXE...
  local version=$1 exe
  shift
  for exe in "$@"; do
    pe_version_ok "$exe" "$version" || return 1
  done
}

linux_static() {  # linux_static FILE
  file "$1" | grep -q "ELF 64-bit.*x86-64.*statically linked"
}

says_version() {  # says_version PROGRAM TEXT
  [ "$("$1" --version)" = "$2" ]
}

# Checks the built programs before they are packed; counts into RELEASE_OK
# and RELEASE_BAD.
release_check() {  # release_check PREFIX EPOCH VERSION
  local root=$1 epoch=$2 version=$3 date
  local x64=$root-win64/app/win32/Orrinvale.exe x86=$root-win32/app/win32/Orrinvale.exe
  local bridge_exe=$root-win64/tools/orrinvale-bridge.exe bridge=$root-linux/tools/orrinvale-bridge
  local imports=$ORV_ROOT/tests/imports/check_imports.sh
  date=$(compiler_date "$epoch")
  release_expect "Orrinvale.exe: x86-64, no link time, Windows 6.1" \
    pe_header_ok x86_64-w64-mingw32-objdump "$x64" pei-x86-64
  release_expect "orrinvale-bridge.exe: x86-64, no link time, Windows 6.1" \
    pe_header_ok x86_64-w64-mingw32-objdump "$bridge_exe" pei-x86-64
  release_expect "Orrinvale-x86.exe: i386, no link time, Windows 6.1" \
    pe_header_ok i686-w64-mingw32-objdump "$x86" pei-i386
  release_expect "Orrinvale.exe and orrinvale-bridge.exe import only what Windows 7 has" \
    env OBJDUMP=x86_64-w64-mingw32-objdump bash "$imports" "$x64" "$bridge_exe"
  release_expect "Orrinvale-x86.exe imports only what Windows 7 has" \
    env OBJDUMP=i686-w64-mingw32-objdump bash "$imports" "$x86"
  release_expect "the About box's build date is the commit's ($date)" \
    compilers_take_date "$date" x86_64-w64-mingw32-gcc-posix i686-w64-mingw32-gcc-posix
  release_expect "the version resources say $version" all_versions "$version" "$x64" "$x86" "$bridge_exe"
  release_expect "no build or source folder inside the programs" \
    no_paths_inside "$(realpath "$root-win64") $(realpath "$root-win32") $(realpath "$root-linux") $ORV_ROOT" "$x64" "$x86" "$bridge_exe" "$bridge"
  release_expect "the Linux orrinvale-bridge is static" linux_static "$bridge"
  release_expect "orrinvale-bridge --version says $version" says_version "$bridge" "orrinvale-bridge $version"
}

# The user guide, rendered into one HTML file by scripts/lib/guide.sh.
release_guide() {  # release_guide OUT_HTML
  # shellcheck source=/dev/null  # followed on its own; it sets ORV_ROOT too
  (source "$ORV_ROOT/scripts/lib/guide.sh" && guide_render "$(realpath -m "$1")")
}

# Zips the files of DIR into ZIP under the folder NAME/, sorted, each with
# the time EPOCH. Names are stored in code page 936, which Windows' own zip
# folders read on a Chinese system (7 included, which ignores the UTF-8
# flag), with the UTF-8 name in the Info-ZIP Unicode Path field for others.
release_zip() {  # release_zip DIR ZIP NAME EPOCH
  python3 - "$@" <<'PY'
import os, struct, sys, time, zipfile, zlib
src, out, top, epoch = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
stamp = max(time.gmtime(epoch)[:6], (1980, 1, 1, 0, 0, 0))

class Entry(zipfile.ZipInfo):
    def _encodeFilenameFlags(self):
        return self.filename.encode("cp936"), self.flag_bits

with zipfile.ZipFile(out, "w") as z:
    for name in sorted(os.listdir(src), key=lambda n: n.encode("utf-8")):
        full = f"{top}/{name}"
        e = Entry(full, date_time=stamp)
        e.compress_type = zipfile.ZIP_DEFLATED
        e.create_system = 0
        e.external_attr = 0
        raw = full.encode("cp936")
        if raw != full.encode("ascii", "replace"):
            utf8 = full.encode("utf-8")
            body = b"\x01" + struct.pack("<I", zlib.crc32(raw)) + utf8
            e.extra = struct.pack("<HH", 0x7075, len(body)) + body
        with open(os.path.join(src, name), "rb") as f:
            z.writestr(e, f.read(), compresslevel=9)
PY
}

# Writes FILE.sha256 beside FILE ("HASH  NAME") and prints it.
release_sum() {  # release_sum FILE
  (cd "$(dirname "$1")" && sha256sum "$(basename "$1")" | tee "$(basename "$1").sha256")
}

# Packs the zip from the builds of PREFIX into DIST.
release_pack_zip() {  # release_pack_zip PREFIX DIST VERSION EPOCH
  local root=$1 dist=$2 version=$3 epoch=$4 stage
  stage=$root-stage/zip
  rm -rf "$stage" && mkdir -p "$stage" || return 1
  cp "$root-win64/app/win32/Orrinvale.exe" "$stage/Orrinvale.exe" &&
    cp "$root-win32/app/win32/Orrinvale.exe" "$stage/Orrinvale-x86.exe" &&
    cp "$root-win64/tools/orrinvale-bridge.exe" "$stage/orrinvale-bridge.exe" &&
    cp "$ORV_ROOT/packaging/$RELEASE_NOTICES_NAME" "$stage/" &&
    release_guide "$stage/$RELEASE_GUIDE_NAME" || return 1
  # Summed before SHA256SUMS exists, so it names every file but itself.
  (cd "$stage" && find . -maxdepth 1 -type f -printf '%P\n' | LC_ALL=C sort | xargs -d '\n' sha256sum >../SHA256SUMS) &&
    mv "$stage/../SHA256SUMS" "$stage/SHA256SUMS" || return 1
  rm -f "$dist/Orrinvale-$version.zip"
  release_zip "$stage" "$dist/Orrinvale-$version.zip" "Orrinvale-$version" "$epoch" &&
    release_sum "$dist/Orrinvale-$version.zip"
}

# Packs the Linux bridge with its systemd unit into DIST.
release_pack_bridge() {  # release_pack_bridge PREFIX DIST VERSION EPOCH
  local root=$1 dist=$2 version=$3 epoch=$4 name stage
  name=orrinvale-bridge-$version-linux-x86_64
  stage=$root-stage/$name
  rm -rf "$stage" && mkdir -p "$stage" || return 1
  install -m 0755 "$root-linux/tools/orrinvale-bridge" "$stage/orrinvale-bridge" &&
    install -m 0644 "$ORV_ROOT/packaging/orrinvale-bridge.service" "$stage/" &&
    install -m 0644 "$ORV_ROOT/packaging/$RELEASE_NOTICES_NAME" "$stage/" || return 1
  tar --sort=name --mtime="@$epoch" --owner=0 --group=0 --numeric-owner --format=gnu \
    -C "$root-stage" -cf - "$name" | gzip -9n >"$dist/$name.tar.gz" &&
    release_sum "$dist/$name.tar.gz"
}

# Builds, checks and packs; prints "N passed, N failed" for the checks.
release_all() {  # release_all BUILD_PREFIX DIST_DIR
  local root=$1 dist=$2 version epoch
  version=$(release_version)
  epoch=${SOURCE_DATE_EPOCH:-$(release_epoch)}
  export SOURCE_DATE_EPOCH=$epoch
  # Files made by the release do not take their modes from the caller's umask.
  umask 022
  mkdir -p "$dist"
  echo "== release $version of $(git -C "$ORV_ROOT" rev-parse --short HEAD), time $epoch"
  RELEASE_OK=0
  RELEASE_BAD=0
  if ! release_build_all "$root"; then
    echo "release: build failed"
    echo "0 passed, 1 failed"
    return 1
  fi
  release_check "$root" "$epoch" "$version"
  release_expect "the zip is packed" release_pack_zip "$root" "$dist" "$version" "$epoch"
  release_expect "the Linux bridge is packed" release_pack_bridge "$root" "$dist" "$version" "$epoch"
  echo "$RELEASE_OK passed, $RELEASE_BAD failed"
  [ "$RELEASE_BAD" -eq 0 ]
}

# Two releases of this commit, in two sets of build folders, give the same
# zip and tarball, byte for byte; prints "N passed, N failed" for the checks
# of both and the comparison.
release_twice() {  # release_twice PREFIX
  local prefix=$1 ok=0 bad=0 f run
  for run in 1 2; do
    # From nothing each time: what ccache gives back was compiled in the
    # other folders.
    rm -rf "$prefix$run-dist" "$prefix$run-win64" "$prefix$run-win32" "$prefix$run-linux" "$prefix$run-stage"
    release_all "$prefix$run" "$prefix$run-dist"
    ok=$((ok + RELEASE_OK))
    bad=$((bad + RELEASE_BAD))
  done
  for f in "$prefix"1-dist/*.sha256; do
    if [ -f "$f" ] && cmp -s "$f" "$prefix"2-dist/"$(basename "$f")"; then
      echo "ok   both builds give $(cut -d' ' -f3- "$f")"
      ok=$((ok + 1))
    else
      echo "FAIL the two builds differ: $(basename "$f" .sha256)"
      cat "$f" "$prefix"2-dist/"$(basename "$f")" 2>/dev/null
      bad=$((bad + 1))
    fi
  done
  echo "$ok passed, $bad failed"
  [ "$bad" -eq 0 ]
}

# The whole tree, tests included, compiled and linked for 32-bit Windows,
# where warnings are errors as everywhere; its programs are not run here.
# Prints "1 passed, 0 failed" when it builds.
release_i686_tree() {  # release_i686_tree DIR
  release_launcher
  if cmake -S "$ORV_ROOT" -B "$1" -G Ninja "${RELEASE_LAUNCHER[@]}" \
    -DCMAKE_TOOLCHAIN_FILE="$ORV_ROOT/cmake/mingw-w64-i686.cmake" >/dev/null &&
    cmake --build "$1" -j "$(nproc)"; then
    echo "ok   the whole tree builds for i686"
    echo "1 passed, 0 failed"
  else
    echo "FAIL the tree does not build for i686"
    echo "0 passed, 1 failed"
    return 1
  fi
}
