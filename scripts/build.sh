#!/usr/bin/env bash
# Builds the three modules and qoxpack from the one CMake tree and copies the
# artifacts to out/. Usage: scripts/build.sh [linux] [win32] [win64]
set -euo pipefail
cd "$(dirname "$0")/.."
targets=("$@")
((${#targets[@]})) || targets=(linux win32 win64)
jobs=$(nproc 2>/dev/null || echo 2)
mkdir -p out/linux out/win32 out/win64
for t in "${targets[@]}"; do
  case "$t" in
    linux)
      cmake -S . -B build/linux -DCMAKE_BUILD_TYPE=Release >/dev/null
      cmake --build build/linux -j "$jobs"
      cp build/linux/qoxsfx build/linux/qoxpack out/linux/
      ;;
    win32 | win64)
      arch=i686
      [ "$t" = win64 ] && arch=x86_64
      cmake -S . -B "build/$t" -DCMAKE_BUILD_TYPE=MinSizeRel \
        -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/toolchain-mingw-$arch.cmake" >/dev/null
      cmake --build "build/$t" -j "$jobs" --target qoxsfx
      cp "build/$t/qoxsfx.exe" "out/$t/"
      ;;
    *) echo "unknown target $t" >&2; exit 2 ;;
  esac
done
