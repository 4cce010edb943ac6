#!/usr/bin/env bash
# Installs what the build and the tests need (Debian 12). Quick when all is there.
set -euo pipefail
packages=(g++ cmake make pkg-config googletest libgtest-dev clang llvm mingw-w64 wine wine64 xvfb xauth
          xdotool imagemagick x11-utils zlib1g-dev libdeflate-dev libssl-dev xz-utils tar file binutils
          g++-multilib qemu-user-static python3-ppmd)
# The Linux module is a static program on musl, for x86-64 and for i386
# (cmake/musl.cmake).
packages+=(musl-dev)
# Signing an installer in the tests of qoxpack's resource editing and of the
# seal (tests/wine/sign.sh makes its certificate with openssl).
packages+=(osslsigncode openssl)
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

# musl for i386: Debian's musl-dev:i386 cannot be installed beside
# g++-multilib (it needs the i686 cross compiler, which conflicts with the
# multilib one), and only its static library, start files and headers are
# needed: its package is unpacked into a folder of its own, where
# cmake/musl.cmake looks for it.
musl_i386=/opt/musl-i386
if [ ! -f "$musl_i386/usr/lib/i386-linux-musl/libc.a" ]; then
  echo "unpacking musl-dev:i386 into $musl_i386"
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  if ! dpkg --print-foreign-architectures | grep -qx i386; then
    $SUDO dpkg --add-architecture i386
    $SUDO apt-get update -qq
  fi
  scratch=$(mktemp -d)
  # apt's download user cannot write to a private scratch folder.
  (cd "$scratch" && apt-get download -qq -o APT::Sandbox::User=root musl-dev:i386)
  $SUDO mkdir -p "$musl_i386"
  $SUDO dpkg-deb -x "$scratch"/musl-dev_*_i386.deb "$musl_i386"
  rm -rf "$scratch"
fi
