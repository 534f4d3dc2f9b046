# shellcheck shell=bash
# Sourced by the scripts: a private Wine prefix under build/, made once.
ORV_ROOT=${ORV_ROOT:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)}
export WINEPREFIX=${WINEPREFIX:-$ORV_ROOT/build/wineprefix}
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
# The tests put stand-ins for Windows' own tools into the prefix's system
# folder; Wine runs its built-in ones instead unless told to prefer the files.
# Wine reads this when a process starts under it, not from the environment a
# program hands its children, so it has to be set here.
case ";$WINEDLLOVERRIDES;" in
  *netsh.exe*) ;;
  *) WINEDLLOVERRIDES="$WINEDLLOVERRIDES;netsh.exe,ipconfig.exe,wmic.exe,pnputil.exe=n" ;;
esac
WINE=/usr/lib/wine/wine64
WINESERVER=/usr/lib/wine/wineserver64

wine_prefix_init() {
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    echo "Preparing Wine prefix in $WINEPREFIX ..."
    "$WINE" wineboot --init >/dev/null 2>&1 || true
    "$WINESERVER" -w || true
  fi
}

# Imports registry text (REGEDIT4 syntax, without the header) into the prefix.
wine_reg_import() {
  local file
  file=$(mktemp --suffix=.reg)
  { printf 'REGEDIT4\n\n'; cat; } >"$file"
  "$WINE" regedit /S "$(wine_path "$file")" >/dev/null 2>&1
  rm -f "$file"
}

# A Unix path as Wine sees it through drive Z:.
wine_path() {
  local p
  p=$(realpath -m "$1")
  printf 'Z:%s' "${p//\//\\}"
}

# Wine's own faces (Tahoma, Marlett for the title bar buttons; Debian:
# fonts-wine) are not found by this Wine unless they sit in C:\windows\Fonts.
wine_builtin_fonts() {
  local dir=$WINEPREFIX/drive_c/windows/Fonts f
  mkdir -p "$dir"
  for f in /usr/share/wine/fonts/*.ttf; do
    [ -e "$f" ] && ln -sf "$f" "$dir/"
  done
  return 0
}

# Windows' CJK and UI faces are not on Linux: map them to WenQuanYi Micro Hei
# (Debian: fonts-wqy-microhei) so Chinese text shows, the symbol faces to
# Symbola (fonts-symbola), and Consolas to a monospaced face that borrows its
# Chinese glyphs from the monospaced WenQuanYi face. Symbols and emoji come
# from Symbola through the fonts wine_symbol_fonts makes; without them
# (python3-fonttools missing) Consolas maps to DejaVu Sans Mono, and emoji
# beyond U+FFFF show as boxes.
wine_cjk_fonts() {
  local face mono=${ORV_WINE_MONO_FONT:-DejaVu Sans Mono} halves=''
  if [ -z "${ORV_WINE_MONO_FONT:-}" ] && wine_symbol_fonts; then
    mono='Orrinvale Mono'
    halves='\0orrinvale-halves.ttf,Orrinvale Surrogates'
  fi
  {
    echo '[HKEY_CURRENT_USER\Software\Wine\Fonts\Replacements]'
    for face in "SimSun" "NSimSun" "SimHei" "KaiTi" "FangSong" "Microsoft YaHei" \
      "Microsoft YaHei UI" "Microsoft JhengHei" "Microsoft JhengHei UI" "PMingLiU" "MingLiU" \
      "MS UI Gothic" "MS Gothic" "MS PGothic" "Meiryo" "Meiryo UI" "Yu Gothic UI" "Gulim" \
      "Dotum" "Malgun Gothic"; do
      echo "\"$face\"=\"WenQuanYi Micro Hei\""
    done
    echo '"Segoe UI Symbol"="Symbola"'
    echo '"Segoe UI Emoji"="Symbola"'
    echo "\"Consolas\"=\"$mono\""
  } | wine_reg_import
  # List values, which reg.exe writes more simply than a .reg file. Wine
  # links by the family name it shows, which for WenQuanYi (the interface
  # font under a Chinese locale) is the Chinese one. Wine rewrites the links
  # of Tahoma and Microsoft Sans Serif whenever the code page or the scaling
  # changes, so the symbols are linked to the faces the program gets instead.
  wine_font_link "$mono" "wqy-microhei.ttc,WenQuanYi Micro Hei Mono\\0Symbola_hint.ttf,Symbola$halves"
  for face in "WenQuanYi Micro Hei" "文泉驿微米黑"; do
    wine_font_link "$face" "Symbola_hint.ttf,Symbola$halves"
  done
}

# Sets FACE's font link (FILE,FAMILY entries separated by \0): where FACE
# lacks a character, Wine looks in these, in order.
wine_font_link() {  # wine_font_link FACE LINKS
  "$WINE" reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\FontLink\SystemLink' \
    /v "$1" /t REG_MULTI_SZ /d "$2" /f >/dev/null 2>&1
}

# Puts the fonts of scripts/lib/wine_fonts.py into the prefix (remade when
# the script changes): "Orrinvale Mono", DejaVu Sans Mono with Symbola's
# symbols and emoji, and "Orrinvale Surrogates", through which Wine's GDI
# draws emoji beyond U+FFFF. Fails when python3-fonttools is missing.
wine_symbol_fonts() {
  local dir=$WINEPREFIX/drive_c/windows/Fonts maker=$ORV_ROOT/scripts/lib/wine_fonts.py mono symbola
  if [ -f "$dir/orrinvale-mono.ttf" ] && [ "$dir/orrinvale-mono.ttf" -nt "$maker" ] &&
    [ -f "$dir/orrinvale-halves.ttf" ]; then
    return 0
  fi
  /usr/bin/python3 -c 'import fontTools' 2>/dev/null || {
    echo "python3-fonttools is missing: emoji will show as boxes under Wine" >&2
    return 1
  }
  mono=$(fc-match -f '%{file}' 'DejaVu Sans Mono:style=Book')
  symbola=$(fc-match -f '%{file}' 'Symbola')
  mkdir -p "$dir"
  /usr/bin/python3 "$maker" "$mono" "$symbola" "$dir" || {
    rm -f "$dir/orrinvale-mono.ttf" "$dir/orrinvale-halves.ttf"
    echo "could not make the symbol fonts: emoji will show as boxes under Wine" >&2
    return 1
  }
}

# Runs every window inside one Wine-drawn desktop of WIDTHxHEIGHT, so title
# bars and frames show without a window manager.
wine_virtual_desktop() {
  wine_reg_import <<REG
[HKEY_CURRENT_USER\Software\Wine\Explorer]
"Desktop"="Default"

[HKEY_CURRENT_USER\Software\Wine\Explorer\Desktops]
"Default"="$1"
REG
}

# Screen scaling as dots per inch (96 = 100%, 144 = 150%). Ends every program
# of the prefix, since the virtual desktop keeps the scaling it started with.
wine_set_dpi() {
  local hex
  hex=$(printf '%08x' "$1")
  wine_reg_import <<REG
[HKEY_CURRENT_USER\Control Panel\Desktop]
"LogPixels"=dword:$hex

[HKEY_CURRENT_CONFIG\Software\Fonts]
"LogPixels"=dword:$hex
REG
  "$WINESERVER" -k 2>/dev/null || true
  "$WINESERVER" -w 2>/dev/null || true
}

# Starts an Xvfb server when there is no DISPLAY and exports DISPLAY for it;
# XVFB_PID names it (empty when a display was already there).
#   xvfb_start_if_needed LOGFILE WIDTHxHEIGHT
# shellcheck disable=SC2034  # read by the scripts that source this
XVFB_PID=
xvfb_start_if_needed() {
  [ -n "${DISPLAY:-}" ] && return 0
  local n
  for n in $(seq 90 120); do
    [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] || break
  done
  Xvfb ":$n" -screen 0 "${2}x24" -nolisten tcp >"$1" 2>&1 &
  # shellcheck disable=SC2034  # read by the scripts that source this
  XVFB_PID=$!
  export DISPLAY=":$n"
  for _ in $(seq 1 50); do
    xdpyinfo >/dev/null 2>&1 && break
    sleep 0.1
  done
}
