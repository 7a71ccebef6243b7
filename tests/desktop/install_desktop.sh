#!/usr/bin/env bash
# The desktop tests' installation: the component "desktop" installed from the
# build into PREFIX as `cmake --install` does it, each piece checked at the
# folder its desktop looks in (relative to the prefix), then the MIME
# database built and a gdk-pixbuf loader cache written as the package's
# scripts do it for /usr. The cache lists the installed IIF loader and the
# system's other loaders (not an IIF loader installed there).
#   install_desktop.sh CMAKE BUILD PREFIX QUERY_LOADERS FILE...
# FILE: the installed files to check, relative to PREFIX; the first is the
# gdk-pixbuf loader. In sanitizer builds IIF_PRELOAD names the sanitizers'
# runtimes, for gdk-pixbuf-query-loaders to load before the loader.
set -euo pipefail
cmake=$1 build=$2 prefix=$3 query_loaders=$4
shift 4
loader=$prefix/$1

rm -rf "$prefix"
"$cmake" --install "$build" --component desktop --prefix "$prefix" >/dev/null
for file in "$@"; do
  [ -f "$prefix/$file" ] || { echo "not installed: $prefix/$file" >&2; exit 1; }
done
# Nothing else belongs to the component.
extra=$(cd "$prefix" && find . -type f | sed 's|^\./||' | grep -vxF -f <(printf '%s\n' "$@") || true)
[ -z "$extra" ] || { echo "installed beyond the desktop pieces: $extra" >&2; exit 1; }

XDG_DATA_DIRS=$prefix/share update-mime-database "$prefix/share/mime"  # named in the path, so it does not warn
[ -s "$prefix/share/mime/mime.cache" ] || { echo "update-mime-database made no cache" >&2; exit 1; }

system_loaders=()
folder=$(pkg-config --variable=gdk_pixbuf_moduledir gdk-pixbuf-2.0 2>/dev/null || true)
for module in "$folder"/*.so; do
  [ -e "$module" ] && [ "$(basename "$module")" != libpixbufloader-iif.so ] && system_loaders+=("$module")
done
LD_PRELOAD=${IIF_PRELOAD:-} ASAN_OPTIONS=detect_leaks=0 \
  "$query_loaders" "$loader" "${system_loaders[@]}" >"$prefix/loaders.cache"
grep -q '^"image/x-iif" ""$' "$prefix/loaders.cache" || { echo "the loader cache lacks image/x-iif" >&2; exit 1; }
echo "installed into $prefix; loader cache $prefix/loaders.cache"
