#!/usr/bin/env bash
# Installs what the build and the tests need (Debian 12). Quick when all is there.
set -euo pipefail
packages=(g++ cmake make pkg-config googletest libgtest-dev clang llvm mingw-w64 wine wine64 xvfb xauth
          xdotool imagemagick x11-utils zlib1g-dev libdeflate-dev libssl-dev xz-utils tar file binutils
          g++-multilib qemu-user-static python3-ppmd)
# Signing an installer in the tests of qoxpack's resource editing.
packages+=(osslsigncode)
# A font with CJK glyphs, for the screenshots of the wine test of Unicode texts.
packages+=(fonts-wqy-zenhei)
missing=()
for p in "${packages[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${missing[@]}" >/dev/null
fi
