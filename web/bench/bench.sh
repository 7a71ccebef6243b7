#!/usr/bin/env bash
# The WebAssembly codec against the native library: builds both (web/build.sh,
# and the native helper against build/codec/libvorlane.a from the normal
# build), then runs bench.mjs on the images given.
#
#   web/bench/bench.sh [-r REPETITIONS] [--chromium] FOLDER_OR_BMP...
#
# A corpus of photos, illustrations and screenshots: /work/shared/bench/make-corpus.sh
# OUTDIR, or bench/make-corpus.sh OUTDIR.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
lib=$root/build/codec/libvorlane.a
[ -f "$lib" ] || { echo "web/bench/bench.sh: $lib not found: build the project first (cmake -S . -B build)" >&2; exit 1; }
"$root/web/build.sh" >/dev/null 2>&1 || "$root/web/build.sh"
mkdir -p "$root/build-wasm"
cc -O2 -std=c11 -I "$root/codec/include" "$root/web/bench/native_bench.c" "$lib" -lstdc++ -lpthread -lm \
  -o "$root/build-wasm/native_bench"
NATIVE_BENCH=$root/build-wasm/native_bench exec node "$root/web/bench/bench.mjs" "$@"
