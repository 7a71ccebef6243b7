#!/usr/bin/env bash
# The installed package as a library user meets it: install into a temporary
# prefix, build one program with pkg-config and a C-only CMake project with
# find_package (against the shared and the static library), run them; check
# that every artefact reports the project's version, and that its major.minor
# is the newest symbol version the library exports; check that the shared
# library exports its C interface alone and the plugins their entry points
# alone; build the Debian package, look into it and run lintian on it.
#   package_test.sh BUILD_DIR VERSION
set -u
build=$(realpath "$1")
version=$2
here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(cd "$here/../.." && pwd)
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

# The interface's version: the newest symbol version in the library's version
# script (VORLANE_1, VORLANE_1.1, ...), which the project's version must start
# with, so that a program needing 1.1's functions can ask for 1.1.
interface=$(grep -oE '^VORLANE_[0-9.]+' "$source_dir/codec/c_api/vorlane.map" | sed 's/^VORLANE_//' | sort -V | tail -n 1)
check "the version $version is of the interface $interface (codec/c_api/vorlane.map)" \
  test "$(cut -d. -f1-2 <<<"$version")" = "$interface"

prefix=$work/prefix
check "cmake --install into a temporary prefix" cmake --install "$build" --prefix "$prefix"
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH 2>/dev/null || gcc -print-multiarch)
libdir=$prefix/lib/$multiarch
check "the library is in the multiarch folder lib/$multiarch" test -e "$libdir/libvorlane.so.1"
export LD_LIBRARY_PATH=$libdir

# pkg-config, from the .pc file's own place: nothing points into the tree.
export PKG_CONFIG_PATH=$libdir/pkgconfig
check "pkg-config knows vorlane" pkg-config --exists vorlane
check "pkg-config: vorlane >= $interface" pkg-config --exists "vorlane >= $interface"
check "pkg-config --modversion vorlane is $version" test "$(pkg-config --modversion vorlane)" = "$version"
check "a C program built with pkg-config" \
  bash -c "cc -std=c11 -Wall -Werror '$here/round_trip.c' \$(pkg-config --cflags --libs vorlane) -o '$work/c_round_trip'"
check "... runs, and iif_version() is $version" bash -c "'$work/c_round_trip' | grep -F 'libvorlane $version:'"
check "... against the installed library" bash -c "ldd '$work/c_round_trip' | grep -q '$libdir/libvorlane.so.1'"

# find_package(Vorlane $interface) in a C-only project, and the targets
# Vorlane::vorlane and Vorlane::vorlane_static.
check "a C-only CMake project built with find_package(Vorlane $interface), which finds $version" \
  bash -c "cmake -S '$here/cmake_consumer' -B '$work/consumer' -G Ninja -DCMAKE_PREFIX_PATH='$prefix' \
             -DVORLANE_WANT=$interface | grep -F 'Found Vorlane $version in $libdir/cmake/Vorlane' &&
           cmake --build '$work/consumer'"
check "... runs with Vorlane::vorlane" "$work/consumer/round_trip"
check "... runs with Vorlane::vorlane_static" "$work/consumer/round_trip_static"
check "... which needs no libvorlane.so" bash -c "! ldd '$work/consumer/round_trip_static' | grep -q libvorlane"
check "find_package(Vorlane ${interface%.*}.$((${interface#*.} + 1))) is refused" \
  bash -c "! cmake -S '$here/cmake_consumer' -B '$work/consumer_next' -G Ninja -DCMAKE_PREFIX_PATH='$prefix' \
             -DVORLANE_WANT=${interface%.*}.$((${interface#*.} + 1))"

# The tool, its manual pages and the npm package's manifest (a copy of the
# version, which must follow the project's).
check "iif --version is $version" bash -c "'$prefix/bin/iif' --version | head -n 1 | grep -qx 'iif $version'"
pages=(iif)
[ -x "$prefix/bin/vorlane" ] && pages+=(vorlane)  # the dialog, where it is built
for page in "${pages[@]}"; do
  check "the manual page $page(1) is of vorlane $version" \
    bash -c "zcat '$prefix/share/man/man1/$page.1.gz' | head -n 1 | grep -qF '\"vorlane $version\"'"
done
check "web/package/package.json's version is $version" \
  test "$(/usr/bin/python3 -c 'import json, sys; print(json.load(open(sys.argv[1]))["version"])' \
          "$source_dir/web/package/package.json")" = "$version"
check "the Debian changelog's newest entry is $version" \
  bash -c "zcat '$prefix/share/doc/vorlane/changelog.gz' | head -n 1 | grep -q '^vorlane ($version) '"

# A Python script, where the Python package was built.
module=$(find "$prefix" -path '*/dist-packages/vorlane/__init__.py' | head -n 1)
if [ -n "$module" ]; then
  check "a Python script with the installed package" env PYTHONPATH="$(dirname "$(dirname "$module")")" \
    /usr/bin/python3 -c 'import numpy, vorlane
pixels = numpy.arange(17 * 5 * 3, dtype=numpy.uint8).reshape(17, 5, 3)
assert (vorlane.decode(vorlane.encode(pixels)) == pixels).all()
assert vorlane.__file__.startswith("'"$prefix"'")
assert vorlane.__version__ == "'"$version"'", vorlane.__version__'
else
  echo "skipped: the Python package (not built)"
fi

# The ABI is the header: the shared library exports its iif_ functions and
# nothing else.
exported=$(nm -D --defined-only "$libdir/libvorlane.so.1" | awk '$2 ~ /^[TDBRVWu]$/ {print $3}' | sed 's/@.*//' | sort)
declared=$(grep -oE '\biif_[a-z_]+\(' "$prefix/include/vorlane/iif.h" | tr -d '(' | sort -u)
check "exported symbols are the header's functions" test "$exported" = "$declared"
check "SONAME libvorlane.so.1" bash -c "objdump -p '$libdir/libvorlane.so.1' | grep -q 'SONAME *libvorlane.so.1'"

# The plugins export their entry points and nothing else: Qt's for the Qt 5
# and Qt 6 image plugins, the two gdk-pixbuf calls for the loader.
exports() {  # the names a shared object defines for others, one a line, sorted
  nm -D --defined-only "$1" | awk '$2 ~ /^[TDBRVWiu]$/ {print $3}' | sed 's/@.*//' | sort | tr '\n' ' '
}
while read -r name want; do
  plugin=$(find "$prefix" -path "*/$name" | head -n 1)
  if [ -z "$plugin" ]; then
    echo "skipped: the exports of $name (not built)"
    continue
  fi
  echo "$name exports: $(exports "$plugin")"
  check "$name exports $want alone" test "$(exports "$plugin")" = "$want "
done <<'PLUGINS'
qt6/plugins/imageformats/libqiif.so qt_plugin_instance qt_plugin_query_metadata_v2
qt5/plugins/imageformats/libqiif.so qt_plugin_instance qt_plugin_query_metadata
loaders/libpixbufloader-iif.so fill_info fill_vtable
PLUGINS

# The Debian package of the whole installation.
check "cpack -G DEB" bash -c "cd '$work' && cpack -G DEB --config '$build/CPackConfig.cmake'"
deb=$(find "$work" -maxdepth 1 -name 'vorlane_*.deb' | head -n 1)
dpkg-deb -c "$deb" 2>/dev/null | awk '{print $6}' >"$work/contents"
for want in ./usr/bin/iif ./usr/include/vorlane/iif.h ./usr/share/man/man1/iif.1.gz ./usr/share/bash-completion/completions/iif \
            ./usr/lib/$multiarch/libvorlane.so.1 ./usr/lib/$multiarch/libvorlane.a \
            ./usr/lib/$multiarch/pkgconfig/vorlane.pc ./usr/lib/$multiarch/cmake/Vorlane/VorlaneConfig.cmake \
            ./usr/share/doc/vorlane/copyright ./usr/share/doc/vorlane/changelog.gz \
            ${module:+./usr/lib/python3/dist-packages/vorlane/__init__.py} \
            $([ -x "$prefix/bin/vorlane" ] && echo ./usr/share/man/man1/vorlane.1.gz); do
  check "the package holds $want" grep -qx -- "$want" "$work/contents"
done
check "the package is version $version" test "$(dpkg-deb -f "$deb" Version)" = "$version"
check "its shlibs file asks for vorlane (>= $version)" \
  bash -c "dpkg-deb --info '$deb' shlibs | grep -qx 'libvorlane 1 vorlane (>= $version)'"
check "its triggers file runs ldconfig" bash -c "dpkg-deb --info '$deb' triggers | grep -qx 'activate-noawait ldconfig'"
if [ -n "$module" ]; then
  check "the package depends on the Python the module was built for" \
    bash -c "dpkg-deb -f '$deb' Depends | grep -q 'python3 (>= [0-9.]*~), python3 (<< [0-9.]*)'"
fi
if [ -n "$(find "$prefix" -name libpixbufloader-iif.so)" ]; then
  check "the package recommends gdk-pixbuf-thumbnailer's package" \
    bash -c "dpkg-deb -f '$deb' Recommends | grep -qw libgdk-pixbuf2.0-bin"
fi
# lintian, as Debian checks its packages: no error, no warning but the ones
# the package's overrides file keeps and says why.
if command -v lintian >/dev/null; then
  check "lintian: no error or warning" lintian --fail-on error,warning "$deb"
  echo "lintian $(lintian --version | awk '{print $2}'):"
  lintian --show-overrides "$deb" 2>/dev/null | sed 's/^/  /'
else
  failed=$((failed + 1))
  echo "FAILED: lintian not found (Debian: lintian)" >&2
fi
# The tool reads PNG files through libspng, which the package must then bring.
if "$build/cli/iif" --version | grep -q "PNG files: read and written"; then
  check "the package depends on libspng" bash -c "dpkg-deb -f '$deb' Depends | grep -q libspng0"
fi
echo "package contents:"
sed 's/^/  /' "$work/contents" | grep -v '/$'

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
