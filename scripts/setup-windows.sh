#!/usr/bin/env bash
# Installs what the Windows cross-build and its tests under Wine need on Debian (as root):
# MinGW-w64 for x86-64 and 32-bit x86 (posix thread model: the renderer uses std::thread), the
# 64-bit Wine, and the X tools that drive the demo's window. Installs nothing that is already
# there. Wine comes without recommends, so neither its 32-bit half nor Mono or Gecko is pulled in.
set -euo pipefail

packages=(
  cmake ninja-build
  g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix
  wine64
  xvfb xdotool x11-utils imagemagick openbox wmctrl
)

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$package")
  fi
done

if ((${#missing[@]})); then
  echo "setup-windows: installing ${missing[*]}"
  if [ "$(id -u)" -ne 0 ]; then
    echo "setup-windows: these packages are missing and installing them needs root" >&2
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
