#!/usr/bin/env bash
# vorlane.dll as a Windows library user meets it, from the folder
# scripts/build-windows.sh fills: the DLL exports the C interface of
# vorlane/iif.h and nothing else, imports only the system's DLLs, and carries
# its version; a C program built with the cross compiler against its import
# library, and one against an import library made from vorlane.def as another
# linker would, run under Wine and round-trip a picture.
#   dll_windows_test.sh DIST_DIR
# WINEPREFIX names the Wine prefix to use; without it one is made in this
# test's temporary folder.
set -u
dist=$(realpath "$1")
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export WINEDEBUG=-all LC_ALL=C.UTF-8  # Wine names files in the locale's character set
if [ -z "${WINEPREFIX:-}" ]; then
  export WINEPREFIX=$work/wine
  wineboot -i >/dev/null 2>&1
fi
triplet=x86_64-w64-mingw32
passed=0
failed=0

check() {  # check NAME COMMAND...: the command's output goes to $work/log
  local name=$1
  shift
  if "$@" >"$work/log" 2>&1; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    echo "FAILED: $name" >&2
    sed 's/^/  /' "$work/log" >&2
  fi
}

# The functions the header declares, and what the DLL and the .def export.
declared=$(sed -n 's/^VORLANE_API [^(]*[ *]\(iif_[a-z_]*\)(.*/\1/p' "$dist/include/vorlane/iif.h" | sort)
exported=$("$triplet-objdump" -p "$dist/vorlane.dll" | sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' |
  sed -n 's/^\t\[ *[0-9]*\] //p' | sort)
listed=$(sed -n '/^EXPORTS/,$p' "$dist/vorlane.def" | sed -n 's/^ *\(iif_[a-z_]*\).*/\1/p' | sort)
check "the header declares functions" test "$(echo "$declared" | wc -w)" -ge 8
check "vorlane.dll exports exactly the header's functions" test "$exported" = "$declared"
check "vorlane.def lists them" test "$listed" = "$declared"
imports=$("$triplet-objdump" -p "$dist/vorlane.dll" | sed -n 's/^\tDLL Name: //p' | tr 'A-Z' 'a-z' | sort -u | tr '\n' ' ')
check "vorlane.dll imports the system's DLLs alone ($imports)" \
  bash -c '! echo "$0" | tr " " "\n" | grep -v -E "^(kernel32|msvcrt)\.dll$|^api-ms-win-|^$"' "$imports"
# VERSIONINFO's strings are UTF-16: a pattern of each character and a zero byte.
utf16() { printf '%s' "$1" | sed -e 's/[.]/\\./g' -e 's/\\\.\|[^\\]/&\\x00/g'; }
version=$(sed -n 's/^project(vorlane VERSION \([0-9.]*\).*/\1/p' "$here/../../CMakeLists.txt")
for binary in "$dist/vorlane.dll" "$dist/iif.exe"; do
  check "$(basename "$binary") carries the version $version" \
    grep -q -a -P "$(utf16 ProductVersion)\\x00\\x00$(utf16 "$version")" "$binary"
done

# A C program against the import library, and against one made from the .def.
mkdir -p "$work/gnu" "$work/def"
check "a C program built against libvorlane.dll.a" "$triplet-gcc-posix" -std=c11 -Wall -Werror -D__USE_MINGW_ANSI_STDIO=1 \
  -I"$dist/include" "$here/round_trip.c" "$dist/libvorlane.dll.a" -o "$work/gnu/round_trip.exe"
check "an import library made from vorlane.def" "$triplet-dlltool" -d "$dist/vorlane.def" -D vorlane.dll -l "$work/def/vorlane.lib"
check "a C program built against it" "$triplet-gcc-posix" -std=c11 -Wall -Werror -D__USE_MINGW_ANSI_STDIO=1 \
  -I"$dist/include" "$here/round_trip.c" "$work/def/vorlane.lib" -o "$work/def/round_trip.exe"
for folder in gnu def; do
  check "$folder: the program imports vorlane.dll" bash -c "$triplet-objdump -p '$work/$folder/round_trip.exe' | grep -q 'DLL Name: vorlane.dll'"
  check "$folder: without the DLL it does not start" bash -c "! wine '$work/$folder/round_trip.exe'"
  cp "$dist/vorlane.dll" "$work/$folder/"
  check "$folder: with it beside, it round-trips a picture" \
    bash -c "wine '$work/$folder/round_trip.exe' >'$work/$folder/said'"
  check "$folder: ... saying so" grep -q "libvorlane $version: 37 x 23 pixels in [0-9]* bytes and back" "$work/$folder/said"
done

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
