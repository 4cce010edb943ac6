#!/usr/bin/env bash
# Builds the three modules and qoxpack from the one CMake tree and copies the
# artifacts to out/. Usage: scripts/build.sh [linux] [win32] [win64] [linux32]
# linux32 is the portable core, its unit tests and the Linux module for i386,
# for the tests to run the 32-bit code under user-mode emulation.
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
    linux32)
      # Debian packages GoogleTest for the host's word size only: it is built
      # once for i386 from the sources the googletest package installs.
      toolchain="$PWD/cmake/toolchain-linux-i386.cmake"
      gtest="$PWD/build/gtest-i386"
      if [ ! -f "$gtest/install/lib/cmake/GTest/GTestConfig.cmake" ]; then
        cmake -S /usr/src/googletest -B "$gtest" -DCMAKE_BUILD_TYPE=Release -DBUILD_GMOCK=OFF \
          -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_INSTALL_PREFIX="$gtest/install" >/dev/null
        cmake --build "$gtest" -j "$jobs" >/dev/null
        cmake --install "$gtest" >/dev/null
      fi
      cmake -S . -B build/linux32 -DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
        -DGTest_DIR="$gtest/install/lib/cmake/GTest" >/dev/null
      cmake --build build/linux32 -j "$jobs" --target qoxsfx unit_tests
      mkdir -p out/linux32
      cp build/linux32/qoxsfx out/linux32/
      ;;
    *) echo "unknown target $t" >&2; exit 2 ;;
  esac
done
