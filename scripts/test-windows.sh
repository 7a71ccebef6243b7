#!/usr/bin/env bash
# The Windows edition's tests under Wine:
#   scripts/test-windows.sh
# builds it with its tests (scripts/build-windows.sh --tests, into
# build-windows/), then runs
#   - ctest of the Windows build, each test under Wine: the unit tests, the
#     oracle's and the differential tests, the file rules' Windows table;
#   - the CLI table: iif.exe against the Linux build's iif, whose help,
#     messages, exit statuses and bytes it must give (tests/cli/cli_windows_test.sh);
#   - vorlane.dll from a C program (tests/package/dll_windows_test.sh);
#   - vorlane-wic.dll through WIC and the shell's interfaces, registered and
#     unregistered (tests/windows/wic_test.sh);
#   - the installer, installed and uninstalled silently, the codec it
#     registers used by a WIC program (tests/windows/installer_test.sh).
# The first three share one Wine prefix, made in a temporary folder and
# removed at the end; the codec's and the installer's tests make prefixes of
# their own. The Linux iif is LINUX_IIF (default build/cli/iif, built there
# first where it is missing). IIF_CORPUS (default /tmp/iif-corpus, where it
# is) adds up to 12 real images to the bytes compared.
set -uo pipefail
cd "$(dirname "$0")/.."
start=$SECONDS
build=${BUILD_DIR:-build-windows}
linux=${LINUX_IIF:-build/cli/iif}

# One prefix for the build (GoogleTest lists each program's tests by running
# it) and every test.
prefix=$(mktemp -d)
export WINEPREFIX=$prefix/wine WINEDEBUG=-all
# Wine gives Windows names to the file system in the locale's character set:
# in a UTF-8 one every name fits (a fresh machine's plain C locale has only ASCII).
export LC_ALL=C.UTF-8
cleanup() {
  wineserver -k 2>/dev/null
  rm -rf "$prefix"
}
trap cleanup EXIT

scripts/install-deps.sh windows || exit 1
echo "== a Wine prefix in $WINEPREFIX"
wineboot -i >/dev/null 2>&1 || { echo "test-windows: wineboot failed" >&2; exit 1; }

BUILD_DIR=$build scripts/build-windows.sh --tests || exit 1
if [ ! -x "$linux" ]; then
  echo "== the Linux iif, which the Windows one is held to"
  cmake -S . -B build -G Ninja -DIIF_WERROR=ON >/dev/null && cmake --build build --target iif || exit 1
  linux=build/cli/iif
fi
[ -z "${IIF_CORPUS+set}" ] && [ -d /tmp/iif-corpus ] && export IIF_CORPUS=/tmp/iif-corpus

failures=()
step() {  # step NAME COMMAND...
  local name=$1 began=$SECONDS
  shift
  echo "== $name"
  "$@" || failures+=("$name")
  echo "   ($name: $((SECONDS - began)) s)"
}
step "ctest of the Windows build under Wine" ctest --test-dir "$build" --output-on-failure -j "$(nproc)"
step "iif.exe: the CLI table against the Linux build" \
  bash tests/cli/cli_windows_test.sh "$build/dist/iif.exe" "$linux" samples fuzz/corpus
step "vorlane.dll from a C program" bash tests/package/dll_windows_test.sh "$build/dist"
# The codec's test and the installer's make and remove their own prefixes;
# the dialog's test (in the Linux build's ctest, app.wine_dialog) runs
# build-windows/app/vorlane.exe.
step "vorlane-wic.dll: the WIC codec, thumbnails and properties" bash tests/windows/wic_test.sh "$build" "$linux"
step "the installer: silent install, use, silent uninstall" \
  env WIC_CLIENT="$build/tests/windows/wic_client.exe" bash tests/windows/installer_test.sh "$build/dist"

echo "== the Windows tests took $((SECONDS - start)) s"
if [ ${#failures[@]} -gt 0 ]; then
  printf 'test-windows: failed: %s\n' "${failures[@]}" >&2
  exit 1
fi
