#!/usr/bin/env bash
# Installs what vrel needs to build, test and run on Debian (as root), plus any packages named
# as arguments. Installs nothing that is already there, so a second run costs a few dpkg
# queries. Packages come without recommends.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  libsdl2-dev libsdl2-ttf-dev fonts-dejavu-core
  libpng-dev libssl-dev
  libtomlplusplus-dev
  clang libclang-rt-dev
  xvfb xdotool x11-utils imagemagick openbox wmctrl libx11-dev
  dpkg-dev file  # the .deb's run-time dependencies, read from the binaries (CPack, dpkg-shlibdeps)
  "$@"
)

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$package")
  fi
done

if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  if [ "$(id -u)" -ne 0 ]; then
    echo "setup: these packages are missing and installing them needs root" >&2
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
