#!/usr/bin/env bash
# Builds the codec as WebAssembly (Debian: emscripten) in build-wasm/, twice:
# plain and with WebAssembly SIMD, and puts the modules where the npm package
# (web/package/) and the page (web/site/vorlane-site.js) take them.
#
#   web/build.sh            IIF_WERROR=ON for warnings as errors
set -euo pipefail
cd "$(dirname "$0")/.."
command -v emcmake >/dev/null || { echo "web/build.sh: emcmake not found (Debian: apt-get install emscripten)" >&2; exit 1; }
for variant in plain simd; do
  simd=OFF; [ $variant = simd ] && simd=ON
  emcmake cmake -S web/wasm -B build-wasm/$variant -G Ninja -Wno-dev -DIIF_WASM_SIMD=$simd \
    -DIIF_WERROR="${IIF_WERROR:-OFF}" >/dev/null
  cmake --build build-wasm/$variant
done
cp build-wasm/plain/vorlane.wasm build-wasm/simd/vorlane-simd.wasm web/package/
node web/build-site.mjs
