#!/usr/bin/env bash
# The web step of the test run: the codec built as WebAssembly (web/build.sh),
# the npm package's tests in Node and the page's in headless Chromium (Debian's
# chromium, chromium-driver and python3-selenium, under Debian's pytest), both
# against the iif tool of the normal build (IIF_TOOL, by default build/cli/iif).
# Nothing here comes from the npm registry.
set -euo pipefail
cd "$(dirname "$0")/.."
export IIF_TOOL=${IIF_TOOL:-$PWD/build/cli/iif}
[ -x "$IIF_TOOL" ] || { echo "web/test.sh: $IIF_TOOL not found: build the tool first" >&2; exit 1; }
IIF_WERROR=ON web/build.sh
node --test web/package/test/vorlane.test.mjs
# Debian's python3 (another one may come first on PATH) is the one with selenium.
PYTHONDONTWRITEBYTECODE=1 /usr/bin/python3 -m pytest -q -p no:cacheprovider web/test/test_page.py
