#!/usr/bin/env bash
# All tests: builds the three modules, checks that the Linux modules are static
# programs and runs an installer of each in an empty root (the i386 one under
# qemu-i386-static copied into the root), runs the unit tests natively and again
# with AddressSanitizer and UndefinedBehaviorSanitizer, the end-to-end tests of
# the Linux module, the same end-to-end tests of the x86_64 Windows module under
# wine64 with a virtual display, replays the fuzz corpora and runs each fuzz
# target briefly, and checks the Windows modules' headers.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
jobs=$(nproc 2>/dev/null || echo 2)

# Runs a test program in $jobs shards side by side, each process taking its
# share of the tests, and prints each shard's summary; a failed shard prints
# its whole output and fails the run, and so does one still running after 20
# minutes. The arguments are the command (with a runner in front where one is
# needed).
run_shards() {
  local logs=() pids=() i failed=0
  for ((i = 0; i < jobs; i++)); do
    logs+=("$(mktemp)")
    GTEST_TOTAL_SHARDS=$jobs GTEST_SHARD_INDEX=$i timeout -k 10 1200 "$@" --gtest_brief=1 >"${logs[i]}" 2>&1 &
    pids+=($!)
  done
  for ((i = 0; i < jobs; i++)); do
    if wait "${pids[i]}"; then
      echo "shard $((i + 1))/$jobs: $(grep -E '^\[  PASSED  \]' "${logs[i]}" || echo 'no tests')"
    else
      cat "${logs[i]}"
      echo "FAIL: shard $((i + 1))/$jobs of $*"
      failed=1
    fi
    rm -f "${logs[i]}"
  done
  return "$failed"
}

scripts/build.sh linux win32 win64 linux32

echo "== Windows module headers"
tests/check_pe.sh out/win32/qoxsfx.exe "PE32 executable (GUI) Intel 80386"
tests/check_pe.sh out/win64/qoxsfx.exe "PE32+ executable (GUI) x86-64"

echo "== Linux modules: static programs, run in an empty root"
tests/check_elf.sh out/linux/qoxsfx "ELF 64-bit LSB executable, x86-64"
tests/check_elf.sh out/linux32/qoxsfx "ELF 32-bit LSB executable, Intel 80386"
qemu=$(command -v qemu-i386-static)
tests/chroot/empty_root.sh out/linux/qoxsfx out/linux/qoxpack
tests/chroot/empty_root.sh out/linux32/qoxsfx out/linux/qoxpack "$qemu"

echo "== unit tests and Linux end-to-end tests"
(cd build/linux && ctest --output-on-failure -j "$jobs")

echo "== i386 build under qemu-i386-static: unit tests and Linux end-to-end tests"
# The shipped Windows module is 32-bit and this machine runs no 32-bit
# programs: the same core, built for i386, runs under user-mode emulation.
run_shards "$qemu" build/linux32/unit_tests
QOX_RUNNER="$qemu" QOX_RUNNER_MODULE="$PWD/out/linux32/qoxsfx" build/linux/e2e_tests --gtest_brief=1

echo "== unit tests with ASan and UBSan"
CC=clang CXX=clang++ cmake -S . -B build/asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQOX_SANITIZE=ON >/dev/null
cmake --build build/asan -j "$jobs" --target unit_tests
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 run_shards build/asan/unit_tests

echo "== fuzz corpora replay"
CC=clang CXX=clang++ cmake -S . -B build/fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQOX_SANITIZE=ON -DQOX_FUZZ=ON >/dev/null
fuzz_targets=()
for source in fuzz/*_fuzz.cpp; do fuzz_targets+=("$(basename "$source" .cpp)"); done
cmake --build build/fuzz -j "$jobs" --target "${fuzz_targets[@]}"
# The fuzz programs that have a corpus, replayed here and run briefly below.
fuzz_runs=()
for target in build/fuzz/*_fuzz; do
  if [ -x "$target" ] && [ -d "fuzz/corpus/$(basename "$target" _fuzz)" ]; then fuzz_runs+=("$target"); fi
done
for target in "${fuzz_runs[@]}"; do
  "$target" -runs=0 "fuzz/corpus/$(basename "$target" _fuzz)" 2>&1 | tail -n 1
done

echo "== short fuzz runs"
# 25 seconds per target: enough to catch a regression near the corpus, not a
# substitute for long runs. New inputs go to a scratch folder, the checked-in
# corpus is only read; a finding is left in build/fuzz/ and fails the run.
fuzz_seconds=25
# $jobs targets run at a time, each with a processor of its own.
fuzz_briefly() {
  local target=$1 name scratch rc=0
  name=$(basename "$target" _fuzz)
  scratch=$(mktemp -d)
  "$target" -max_total_time=$fuzz_seconds -print_final_stats=1 -artifact_prefix="build/fuzz/$name-" \
    "$scratch" "fuzz/corpus/$name" >"build/fuzz/$name-run.log" 2>&1 || rc=$?
  rm -rf "$scratch"
  return "$rc"
}
for ((first = 0; first < ${#fuzz_runs[@]}; first += jobs)); do
  batch=("${fuzz_runs[@]:first:jobs}")
  pids=()
  for target in "${batch[@]}"; do
    fuzz_briefly "$target" &
    pids+=($!)
  done
  for i in "${!batch[@]}"; do
    name=$(basename "${batch[i]}" _fuzz)
    log=build/fuzz/$name-run.log
    if ! wait "${pids[i]}"; then
      tail -n 40 "$log"
      echo "fuzz target $name failed: see $log" >&2
      exit 1
    fi
    echo "$name: $(grep -o 'number_of_executed_units: [0-9]*' "$log" | grep -o '[0-9]*') runs in ${fuzz_seconds}s"
  done
done

echo "== Windows module under wine64"
export WINEDEBUG=-all
export WINEPREFIX="$PWD/build/wineprefix"
export WINEDLLOVERRIDES="mscoree,mshtml="
export QOX_WINE=/usr/lib/wine/wine64
export QOX_WINE_MODULE="$PWD/out/win64/qoxsfx.exe"
if [ ! -d "$WINEPREFIX" ]; then
  xvfb-run -a "$QOX_WINE" wineboot --init >/dev/null 2>&1 || true
fi
# The wine server of the set-up serves that display, which is gone: windows
# made through it never show on the display of the tests. It ends by itself
# a few seconds after its last client; one that does not is ended.
timeout -k 5 60 wineserver -w 2>/dev/null || timeout -k 5 20 wineserver -k 2>/dev/null || true
xvfb-run -a build/linux/e2e_tests --gtest_brief=1
# Each script is bounded as a whole, so that a wine program stuck past its own
# limits fails the run instead of holding it.
for gui in tests/wine/*.sh; do
  [ -f "$gui" ] || continue
  echo "-- $gui"
  rc=0
  timeout -k 30 1200 bash "$gui" || rc=$?
  if [ "$rc" != 0 ]; then
    [ "$rc" = 124 ] || [ "$rc" = 137 ] && echo "FAIL: $gui did not end within 20 minutes"
    exit 1
  fi
done
echo "all tests passed"
