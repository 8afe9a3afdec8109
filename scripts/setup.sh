#!/usr/bin/env bash
# Installs the Debian packages GlowHalo needs that are not there yet.
#   scripts/setup.sh run      what building and running the app needs
#   scripts/setup.sh package  that, plus what building the Debian package needs
#   scripts/setup.sh test     all that, plus what the tests need
#   scripts/setup.sh fuzz     what scripts/fuzz.sh needs (clang, libFuzzer)
#   scripts/setup.sh --list MODE
#                             prints the packages of MODE, one a line, and
#                             installs nothing; those installed without the
#                             packages they recommend end in " lean", and
#                             Node.js's (installed when no npm is found) in
#                             " unless-npm"
# Uses sudo when not run as root. Installs nothing when all is present.
#
# The lists hold for every Debian release the tests run on (the machine's
# own and the roots of scripts/with-debian.sh): where a package's name
# differs between releases, or a release lacks it, the archive apt uses
# decides (`apt-cache show`), so the list and what is installed are this
# system's.
set -euo pipefail

list=""
if [[ "${1:-}" == --list ]]; then list=1; shift; fi
mode="${1:-run}"
case "$mode" in
  run | package | test | fuzz) ;;
  *) echo "usage: scripts/setup.sh [--list] run|package|test|fuzz" >&2; exit 2 ;;
esac

# installed PACKAGE: the version of the package installed here, if it is.
installed() {
  dpkg-query -W -f='${Status} ${Version}' "$1" 2>/dev/null | sed -n 's/^install ok installed //p'
}
# offered PACKAGE: the version of the package this system's archive offers
# (a real package, not a name other packages only provide), if it does.
offered() {
  apt-cache show --no-all-versions "$1" 2>/dev/null | grep -q '^Package: ' &&
    apt-cache policy "$1" 2>/dev/null | sed -n 's/^ *Candidate: //p'
}
# An installed package counts first, so that the list stays the same on a
# system set up before (also when apt's cache is being rebuilt by another
# apt run and `apt-cache show` finds nothing for a moment).
#
# first_offered PACKAGE...: the first of the names installed here, else the
# first the archive has (the first name where it has none, so that
# installing it fails naming it).
first_offered() {
  local pkg
  for pkg in "$@"; do
    if [[ -n "$(installed "$pkg")" ]]; then echo "$pkg"; return; fi
  done
  for pkg in "$@"; do
    if [[ -n "$(offered "$pkg")" ]]; then echo "$pkg"; return; fi
  done
  echo "$1"
}
# if_offered PACKAGE [VERSION]: the package where it is installed here or
# the archive has it (in VERSION or later, when given).
if_offered() {
  local version
  version=$(installed "$1")
  [[ -n "$version" ]] || version=$(offered "$1")
  [[ -n "$version" ]] || return 0
  if [[ -n "${2:-}" ]] && ! dpkg --compare-versions "$version" ge "$2"; then return 0; fi
  echo "$1"
}

build_packages=(
  cmake g++ make pkg-config
  libgtk-3-dev libwebkit2gtk-4.1-dev zlib1g-dev libx11-dev libxext-dev
  libwayland-dev libgtk-layer-shell-dev  # a layer surface on wlroots compositors (sway, ...)
  fonts-symbola  # draws the quit button's power sign (U+23FB)
)
package_packages=(
  dpkg-dev file  # cpack works out the package's dependencies with dpkg-shlibdeps
  lintian        # checks the package as Debian's archive would
)
test_packages=(
  desktop-file-utils appstream  # validate the launcher entry and the metadata
  man-db procps  # render the manual page; pkill for the launcher's Quit action
  libgtest-dev  # GoogleTest built (the googletest package holds only its sources)
  libxtst-dev
  xvfb metacity dbus-daemon x11-utils x11-xserver-utils xdotool imagemagick
  xserver-xorg-core xserver-xorg-video-dummy
  # WebKitWebDriver: webkitgtk-webdriver from Debian 13 on (unstable has no
  # other name), webkit2gtk-driver before.
  "$(first_offered webkitgtk-webdriver webkit2gtk-driver)"
  e2fsprogs  # chattr: a folder read-only even for root
  # Wayland: headless sway (layer-shell) with grim and wtype, headless mutter
  # (GNOME) with its remote desktop input; the test tools' headers.
  sway grim wtype xwayland mutter dbus-daemon libxkbcommon-dev
  # labwc and wayfire, the other wlroots compositors, headless like sway
  # (scripts/with-wlroots.sh), where the release has versions that start
  # so: labwc from Debian 13 on (0.8); wayfire from 0.10 (Debian 12's 0.7
  # and Debian 13's 0.9 want a GPU: "Failed to get DRM file descriptor").
  $(if_offered labwc) $(if_offered wayfire 0.10)
  # the X11 window managers the end-to-end tests run the ring under
  xfwm4 i3-wm openbox picom wmctrl
  # builds the Debian roots the tests run in as well (scripts/with-debian.sh)
  debootstrap
)
# Installed without the packages they recommend: KWin's would bring most of
# KDE Plasma. kwin-x11 runs as an X11 window manager, kwin-wayland headless
# for the KWin suite, whose input tool is built from plasma-wayland-protocols'
# fake input protocol.
test_packages_lean=(kwin-x11 kwin-wayland plasma-wayland-protocols)
fuzz_packages=(
  cmake make
  clang libclang-rt-dev  # libFuzzer and the sanitizers' runtimes
)

case "$mode" in
  run) wanted=("${build_packages[@]}") ;;
  package) wanted=("${build_packages[@]}" "${package_packages[@]}") ;;
  test) wanted=("${build_packages[@]}" "${package_packages[@]}" "${test_packages[@]}") ;;
  fuzz) wanted=("${fuzz_packages[@]}") ;;
esac

if [[ -n "$list" ]]; then
  printf '%s\n' "${wanted[@]}"
  if [[ "$mode" == test ]]; then
    printf '%s lean\n' "${test_packages_lean[@]}"
    printf '%s unless-npm\n' nodejs npm
  fi
  exit 0
fi

# Node.js and npm drive the page and end-to-end tests; a Node.js that is
# already installed (from any source) is used as it is.
if [[ "$mode" == test ]] && ! command -v npm >/dev/null 2>&1; then
  command -v node >/dev/null 2>&1 || wanted+=(nodejs)
  wanted+=(npm)
fi

# missing_of PACKAGE... : prints those of the packages not installed.
missing_of() {
  local pkg status
  for pkg in "$@"; do
    status=$(dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null || true)
    [[ "$status" == "install ok installed" ]] || echo "$pkg"
  done
}
mapfile -t missing < <(missing_of "${wanted[@]}")
missing_lean=()
if [[ "$mode" == test ]]; then mapfile -t missing_lean < <(missing_of "${test_packages_lean[@]}"); fi

if ((${#missing[@]} == 0 && ${#missing_lean[@]} == 0)); then
  exit 0
fi

sudo=()
if [[ $(id -u) -ne 0 ]]; then
  command -v sudo >/dev/null 2>&1 || { echo "setup: need root or sudo to install: ${missing[*]} ${missing_lean[*]}" >&2; exit 1; }
  sudo=(sudo)
fi

echo "setup: installing ${missing[*]} ${missing_lean[*]}"
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -q
if ((${#missing[@]})); then "${sudo[@]}" apt-get install -y -q "${missing[@]}"; fi
if ((${#missing_lean[@]})); then "${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing_lean[@]}"; fi
