#!/usr/bin/env bash
# Builds Vorlane for 64-bit Windows on Debian, with Debian's mingw-w64, and
# puts what a Windows user gets into one folder:
#   scripts/build-windows.sh [--tests]
# BUILD_DIR (default build-windows) is the build; its dist/ folder holds
#   iif.exe                     the command-line tool
#   vorlane.dll                 the C interface (vorlane/iif.h)
#   vorlane-wic.dll             IIF for Windows programs: the WIC codec, Explorer's thumbnails
#                               and details (a COM server: regsvr32 vorlane-wic.dll)
#   libvorlane.dll.a            its import library for GNU linkers (MinGW, clang)
#   vorlane.def                 its exports, for any other linker (lib /def:vorlane.def /machine:x64)
#   include/vorlane/iif.h, iif_errors.h
#   vorlane.exe                 the dialog, where the build has it
# and, once made from dist/ by the installer's script (INSTALLER_SCRIPT, run
# with the dist folder and the version), the installer and the portable zip.
# Everything is linked statically: nothing but the system's own DLLs is
# imported (checked below). --tests also builds the tests, with warnings as
# errors (scripts/test-windows.sh runs them under Wine).
#
# PNG files need libspng, which Debian has for Linux only: its Debian source
# package (the same version as libspng-dev), fetched by apt from Debian's
# signed index into BUILD_DIR/libspng/ and compiled there with the cross
# compiler against Debian's zlib for mingw-w64.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
tests=OFF
for arg in "$@"; do
  case $arg in
    --tests) tests=ON ;;
    *) echo "usage: scripts/build-windows.sh [--tests]" >&2; exit 2 ;;
  esac
done
build=${BUILD_DIR:-build-windows}
mkdir -p "$build"
build=$(cd "$build" && pwd)
dist=$build/dist
INSTALLER_SCRIPT=${INSTALLER_SCRIPT:-packaging/windows/build-installer.sh}
triplet=x86_64-w64-mingw32

scripts/install-deps.sh windows

# --- libspng for Windows, from Debian's source package -----------------------------
spng=$build/libspng
if [ ! -f "$spng/lib/libspng.a" ]; then
  echo "== libspng: Debian's source package, built for Windows"
  rm -rf "$spng"
  mkdir -p "$spng/apt/sources" "$spng/apt/lists/partial" "$spng/apt/cache/archives/partial" "$spng/lib" "$spng/include"
  cat >"$spng/apt/sources/debian-source.sources" <<'EOF'
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
EOF
  apt=(apt-get -qq -o Dir::Etc::SourceList=/dev/null -o Dir::Etc::SourceParts="$spng/apt/sources"
       -o Dir::State::Lists="$spng/apt/lists" -o Dir::Cache="$spng/apt/cache" -o APT::Sandbox::User=root)
  "${apt[@]}" update
  # The version of Linux's libspng-dev where it is installed, so that both
  # builds write the same PNG files.
  wanted=$(dpkg-query -W -f='${source:Version}' libspng-dev 2>/dev/null || true)
  (cd "$spng" && "${apt[@]}" source --download-only "libspng${wanted:+=$wanted}")
  # apt has checked the files against the signed index: no keyring needed here.
  dpkg-source --no-check -x "$spng"/libspng_*.dsc "$spng/src" >/dev/null
  # One C file. Built as Debian builds it (meson -Denable_opt=false: no
  # architecture-specific filters), as a static library.
  "$triplet-gcc-posix" -std=c99 -O2 -DSPNG_STATIC -DSPNG_DISABLE_OPT=1 -c "$spng/src/spng/spng.c" -o "$spng/spng.o"
  "$triplet-ar" rcs "$spng/lib/libspng.a" "$spng/spng.o"
  cp "$spng/src/spng/spng.h" "$spng/include/"
  version=$(sed -n 's/^Version: //p' "$spng"/libspng_*.dsc)
  cat >"$spng/lib/spng.pc" <<EOF
Name: spng
Description: libspng $version (Debian's source), static, for Windows
Version: ${version%%-*}
Cflags: -I$spng/include -DSPNG_STATIC
Libs: -L$spng/lib -lspng -lz
EOF
fi

# --- the build --------------------------------------------------------------------------
echo "== the Windows build in $build"
PKG_CONFIG_LIBDIR=$spng/lib PKG_CONFIG_SYSROOT_DIR= \
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
    -DCMAKE_FIND_ROOT_PATH="$spng" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DIIF_BUILD_TESTS=$tests -DIIF_WERROR=$tests \
    -DIIF_BUILD_APP=ON -DIIF_BUILD_PYTHON=OFF -DIIF_BUILD_DESKTOP=OFF ${IIF_WINDOWS_CMAKE_ARGS:-} >/dev/null
if ! grep -q '^SPNG_FOUND:INTERNAL=1' "$build/CMakeCache.txt"; then
  echo "build-windows: libspng was not found in $spng" >&2
  exit 1
fi
cmake --build "$build" -j "$(nproc)"

# --- dist/ --------------------------------------------------------------------------------
rm -rf "$dist"
mkdir -p "$dist/include/vorlane"
for program in cli/iif.exe app/vorlane.exe codec/vorlane.dll wic/vorlane-wic.dll; do
  [ -f "$build/$program" ] && "$triplet-strip" -o "$dist/$(basename "$program")" "$build/$program"
done
cp "$build/codec/libvorlane.dll.a" "$build/codec/vorlane.def" "$dist/"
cp codec/include/vorlane/iif.h codec/include/vorlane/iif_errors.h "$dist/include/vorlane/"

# Only the system's DLLs: what every Windows has, nothing of the toolchain's.
for binary in "$dist"/*.exe "$dist"/*.dll; do
  imports=$("$triplet-objdump" -p "$binary" | sed -n 's/^\tDLL Name: //p' | tr 'A-Z' 'a-z' | sort -u)
  for dll in $imports; do
    case $dll in
      kernel32.dll | user32.dll | gdi32.dll | shell32.dll | comdlg32.dll | comctl32.dll | ole32.dll | advapi32.dll | \
        shlwapi.dll | msvcrt.dll | uxtheme.dll | windowscodecs.dll | api-ms-win-*) ;;
      *) echo "build-windows: $(basename "$binary") imports $dll, which Windows does not ship" >&2; exit 1 ;;
    esac
  done
done

project_version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
if [ -x "$INSTALLER_SCRIPT" ]; then
  DIST=$dist VERSION=$project_version "$INSTALLER_SCRIPT" "$dist" "$project_version"
fi
echo "== dist: $dist"
ls -l "$dist"
