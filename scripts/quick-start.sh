#!/usr/bin/env bash
# Installs what the build needs, builds Vorlane and converts the sample image
# both ways, printing the sizes.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build
out=$(mktemp -d)
cp samples/sunset.bmp "$out/"
build/cli/iif compress -v "$out/sunset.bmp"
build/cli/iif decompress -v "$out/sunset_Compressed.iif"
echo "converted files are in $out"
