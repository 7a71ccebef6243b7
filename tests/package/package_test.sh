#!/usr/bin/env bash
# The installed package as a library user meets it: install into a temporary
# prefix, build one program with pkg-config and one with find_package, run
# both; check that the shared library exports its C interface alone; build the
# Debian package and look into it.
#   package_test.sh BUILD_DIR
set -u
build=$(realpath "$1")
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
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

prefix=$work/prefix
check "cmake --install into a temporary prefix" cmake --install "$build" --prefix "$prefix"
libdir=$(dirname "$(find "$prefix" -name libvorlane.so.1 | head -n 1)")
export LD_LIBRARY_PATH=$libdir

# pkg-config, from the .pc file's own place: nothing points into the tree.
export PKG_CONFIG_PATH=$libdir/pkgconfig
check "pkg-config knows vorlane" pkg-config --exists vorlane
check "a C program built with pkg-config" \
  bash -c "cc -std=c11 -Wall -Werror '$here/round_trip.c' \$(pkg-config --cflags --libs vorlane) -o '$work/c_round_trip'"
check "... runs" "$work/c_round_trip"
check "... against the installed library" bash -c "ldd '$work/c_round_trip' | grep -q '$libdir/libvorlane.so.1'"

# find_package(Vorlane) and the target Vorlane::vorlane.
check "a CMake project built with find_package(Vorlane)" \
  bash -c "cmake -S '$here/cmake_consumer' -B '$work/consumer' -G Ninja -DCMAKE_PREFIX_PATH='$prefix' &&
           cmake --build '$work/consumer'"
check "... runs" "$work/consumer/round_trip"

# A Python script, where the Python package was built.
module=$(find "$prefix" -path '*/dist-packages/vorlane/__init__.py' | head -n 1)
if [ -n "$module" ]; then
  check "a Python script with the installed package" env PYTHONPATH="$(dirname "$(dirname "$module")")" \
    /usr/bin/python3 -c 'import numpy, vorlane
pixels = numpy.arange(17 * 5 * 3, dtype=numpy.uint8).reshape(17, 5, 3)
assert (vorlane.decode(vorlane.encode(pixels)) == pixels).all()
assert vorlane.__file__.startswith("'"$prefix"'")'
else
  echo "skipped: the Python package (not built)"
fi

# The ABI is the header: the shared library exports its iif_ functions and
# nothing else.
exported=$(nm -D --defined-only "$libdir/libvorlane.so.1" | awk '$2 ~ /^[TDBRVWu]$/ {print $3}' | sed 's/@.*//' | sort)
declared=$(grep -oE '\biif_[a-z_]+\(' "$prefix/include/vorlane/iif.h" | tr -d '(' | sort -u)
check "exported symbols are the header's functions" test "$exported" = "$declared"
check "SONAME libvorlane.so.1" bash -c "objdump -p '$libdir/libvorlane.so.1' | grep -q 'SONAME *libvorlane.so.1'"

# The Debian package of the whole installation.
check "cpack -G DEB" bash -c "cd '$work' && cpack -G DEB --config '$build/CPackConfig.cmake'"
deb=$(find "$work" -maxdepth 1 -name 'vorlane_*.deb' | head -n 1)
dpkg-deb -c "$deb" 2>/dev/null | awk '{print $6}' >"$work/contents"
for want in ./usr/bin/iif ./usr/include/vorlane/iif.h ./usr/share/man/man1/iif.1.gz ./usr/share/bash-completion/completions/iif \
            "libvorlane.so.1$" "libvorlane.a$" "pkgconfig/vorlane.pc$" "cmake/Vorlane/VorlaneConfig.cmake$" \
            ${module:+./usr/lib/python3/dist-packages/vorlane/__init__.py}; do
  check "the package holds $want" grep -q -- "$want" "$work/contents"
done
# The tool reads PNG files through libspng, which the package must then bring.
if "$build/cli/iif" --version | grep -q "PNG files: read and written"; then
  check "the package depends on libspng" bash -c "dpkg-deb -f '$deb' Depends | grep -q libspng0"
fi
echo "package contents:"
sed 's/^/  /' "$work/contents" | grep -v '/$'

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
