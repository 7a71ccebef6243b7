#!/usr/bin/env bash
# The whole test suite: a normal build and an AddressSanitizer +
# UndefinedBehaviorSanitizer build, each with every test, the Windows edition
# cross-built and tested under Wine, then a short pass of each fuzzer.
# FUZZ_SECONDS sets the time per fuzzer (0 skips the pass).
# Installs first what the suite needs (scripts/install-deps.sh all). Builds in
# build/, build-windows/ and build-asan/; the quick start's build-quick/ is
# left alone.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh all
jobs=$(nproc)

echo "== normal build"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DIIF_BUILD_BENCH=ON -DIIF_WERROR=ON >/dev/null
cmake --build build -j "$jobs"

echo "== Windows: cross-built with mingw-w64, tested under Wine"
scripts/test-windows.sh

# After the Windows build: the Linux ctest also runs its dialog under Wine.
ctest --test-dir build --output-on-failure -j "$jobs"

echo "== web: the codec as WebAssembly, the npm package in Node, the page in headless Chromium"
web/test.sh

echo "== AddressSanitizer + UndefinedBehaviorSanitizer build"
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DIIF_SANITIZE=ON -DIIF_WERROR=ON >/dev/null
cmake --build build-asan -j "$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-asan --output-on-failure -j "$jobs"

if [ -x fuzz/run.sh ] && [ "${FUZZ_SECONDS:-60}" != 0 ]; then
  echo "== fuzzers, ${FUZZ_SECONDS:-60} s each"
  fuzz/run.sh "${FUZZ_SECONDS:-60}"
fi
