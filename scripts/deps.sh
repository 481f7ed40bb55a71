#!/usr/bin/env bash
# Installs the Debian packages the program needs (`run`) or its tests need too (`test`).
# Safe to run again: it does nothing when everything is already there.
set -euo pipefail

runtime=(cmake g++ make pkg-config qt6-base-dev libcups2-dev libxxhash-dev libicu-dev
  fonts-liberation2)
testing=(xvfb xauth xdotool libxtst6 xclip x11-utils x11-xserver-utils libx11-dev procps imagemagick cups cups-client cups-bsd
  printer-driver-cups-pdf poppler-utils desktop-file-utils appstream librsvg2-bin
  clang libclang-rt-14-dev dbus at-spi2-core python3-pyatspi dpkg-dev fakeroot lintian file
  acl attr ibus ibus-table
  fonts-noto-cjk fonts-noto-color-emoji fonts-tlwg-loma-otf fonts-lohit-deva
  orca speech-dispatcher speech-dispatcher-espeak-ng espeak-ng libnss-wrapper)

case "${1:-run}" in
  run) wanted=("${runtime[@]}") ;;
  test) wanted=("${runtime[@]}" "${testing[@]}") ;;
  *) echo "usage: $0 [run|test]" >&2; exit 2 ;;
esac

missing=()
for package in "${wanted[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$package")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update
"${sudo[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
