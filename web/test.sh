#!/usr/bin/env bash
# The web step of the test run: the codec built as WebAssembly (web/build.sh),
# the npm package's tests in Node and the page's in headless Chromium
# (puppeteer-core from web/package-lock.json, no browser download), both
# against the iif tool of the normal build (IIF_TOOL, by default build/cli/iif).
set -euo pipefail
cd "$(dirname "$0")/.."
export IIF_TOOL=${IIF_TOOL:-$PWD/build/cli/iif}
[ -x "$IIF_TOOL" ] || { echo "web/test.sh: $IIF_TOOL not found: build the tool first" >&2; exit 1; }
IIF_WERROR=ON web/build.sh
if [ ! -d web/node_modules/puppeteer-core ] || [ web/package-lock.json -nt web/node_modules/.package-lock.json ]; then
  (cd web && PUPPETEER_SKIP_DOWNLOAD=1 npm ci --no-audit --no-fund --loglevel=error)
fi
node --test web/package/test/vorlane.test.mjs web/test/page.test.mjs
