#!/usr/bin/env bash
# Installs what the Windows cross-build and its tests under Wine need on Debian (as root), on
# top of the project's own set-up: MinGW-w64 for x86-64 and 32-bit x86 (posix thread model: the
# renderer uses std::thread) and the 64-bit Wine. Wine comes without recommends, so neither its
# 32-bit half nor Mono or Gecko is pulled in.
set -euo pipefail
exec bash "$(dirname "$0")/setup.sh" \
  g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix wine64
