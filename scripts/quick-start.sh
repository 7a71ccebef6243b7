#!/usr/bin/env bash
# Installs what the iif tool and the dialog need (scripts/install-deps.sh
# quick), builds the two in build-quick/ (a Release build of its own, so that
# scripts/run-tests.sh, which builds in build/ and build-asan/, keeps its
# builds), and converts the sample image both ways, printing the sizes.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh quick
cmake -S . -B build-quick -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DIIF_BUILD_APP=ON -DIIF_WITH_PNG=ON \
  -DIIF_BUILD_TESTS=OFF -DIIF_BUILD_PYTHON=OFF -DIIF_BUILD_DESKTOP=OFF -DIIF_BUILD_BENCH=OFF >/dev/null
cmake --build build-quick --target iif vorlane
out=$(mktemp -d)
cp samples/sunset.bmp "$out/"
build-quick/cli/iif compress -v "$out/sunset.bmp"
build-quick/cli/iif decompress -v "$out/sunset_Compressed.iif"
echo "converted files are in $out"
echo "the iif tool: build-quick/cli/iif; the dialog: build-quick/app/vorlane"
