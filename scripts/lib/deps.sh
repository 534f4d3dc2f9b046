# shellcheck shell=bash
# Sourced by the scripts: installs the Debian packages they need when missing.
ensure_packages() {
  local missing=()
  local p
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing: ${missing[*]}"
  local sudo=""
  [ "$(id -u)" -ne 0 ] && sudo=sudo
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}

# shellcheck disable=SC2034  # read by the scripts that source this
BUILD_PACKAGES=(cmake ninja-build g++ make googletest nlohmann-json3-dev g++-mingw-w64-x86-64-posix)
# shellcheck disable=SC2034
WINE_PACKAGES=(wine64 locales xvfb xauth x11-utils xdotool imagemagick fonts-wqy-microhei fonts-wine fonts-symbola python3-fonttools)
# shellcheck disable=SC2034
TEST_PACKAGES=(iproute2 tshark shellcheck clang-format-14)
# shellcheck disable=SC2034
GUIDE_PACKAGES=(pandoc chromium fonts-noto-cjk fonts-noto-color-emoji fonts-symbola)

# The window tests and the screenshots run Wine in zh_CN.UTF-8, which gives
# the program its Chinese code pages; a fresh Debian has only C and POSIX.
ensure_zh_locale() {
  locale -a 2>/dev/null | grep -qix 'zh_CN\.utf-\?8' && return 0
  echo "Generating the zh_CN.UTF-8 locale"
  local sudo=""
  [ "$(id -u)" -ne 0 ] && sudo=sudo
  $sudo localedef -i zh_CN -c -f UTF-8 -A /usr/share/locale/locale.alias zh_CN.UTF-8
}
# shellcheck disable=SC2034
RELEASE_PACKAGES=(g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix python3 file ccache)
