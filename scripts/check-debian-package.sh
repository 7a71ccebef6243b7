#!/usr/bin/env bash
# On a machine of its own (it installs and removes the package system-wide):
# builds the Debian package from build/, runs lintian on it, installs it with
# apt-get, builds and runs a C program, a C-only CMake project (shared and
# static library) and a Python script against it, from outside the tree,
# checks the versions they report, the desktop plugins and the caches the
# package's scripts update, then purges it and checks that nothing is left.
#   scripts/check-debian-package.sh   (as root, after scripts/run-tests.sh)
set -euo pipefail
cd "$(dirname "$0")/.."
top=$(pwd)
[ "$(id -u)" -eq 0 ] || { echo "check-debian-package: run it as root, on a machine of its own" >&2; exit 2; }
echo "== the Debian package"
rm -f build/vorlane_*.deb
(cd build && cpack -G DEB >/dev/null)
deb=$(ls ./build/vorlane_*.deb | head -n 1)
version=$(dpkg-deb -f "$deb" Version)
lintian --fail-on error,warning "$deb"
echo "lintian: no error or warning"
apt-get install -y -qq "$deb" >/dev/null
[ "$(iif --version | head -n 1)" = "iif $version" ] || { echo "iif --version is not $version"; exit 1; }
[ "$(pkg-config --modversion vorlane)" = "$version" ] || { echo "pkg-config's vorlane is not $version"; exit 1; }
echo "iif, libvorlane and pkg-config: $version"
for page in iif vorlane; do
  test -e /usr/share/man/man1/$page.1.gz || { echo "no manual page $page(1)"; exit 1; }
done
echo "manual pages installed"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp -r tests/package "$work/consumer"
cd "$work/consumer"
# (One command a line: set -e does not stop at a failure inside an && list.)
cc round_trip.c $(pkg-config --cflags --libs vorlane) -o c_round_trip
./c_round_trip
cmake -S cmake_consumer -B built -G Ninja >/dev/null
cmake --build built >/dev/null
./built/round_trip
./built/round_trip_static
cd "$work" && /usr/bin/python3 -c 'import numpy, sys, vorlane
p = numpy.arange(17 * 5 * 3, dtype=numpy.uint8).reshape(17, 5, 3)
assert (vorlane.decode(vorlane.encode(p)) == p).all()
assert vorlane.__version__ == sys.argv[1], vorlane.__version__
print("python:", vorlane.__file__, vorlane.__version__)' "$version"
# The desktop pieces, and the caches the package's scripts rebuilt for them.
arch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
pixbuf=/usr/lib/$arch/gdk-pixbuf-2.0/2.10.0
desktop=(/usr/lib/$arch/qt6/plugins/imageformats/libqiif.so /usr/lib/$arch/qt5/plugins/imageformats/libqiif.so
         $pixbuf/loaders/libpixbufloader-iif.so /usr/share/mime/packages/vorlane-iif.xml
         /usr/share/thumbnailers/iif.thumbnailer)
for f in "${desktop[@]}"; do test -e "$f" || { echo "not installed: $f"; exit 1; }; done
grep -q libpixbufloader-iif.so $pixbuf/loaders.cache || { echo "gdk-pixbuf's loader cache lacks the IIF loader"; exit 1; }
test -e /usr/share/mime/image/x-iif.xml || { echo "the MIME database lacks image/x-iif"; exit 1; }
echo "desktop plugins installed, caches updated"
# What a user of the installed package sees: the file type, a file manager's
# thumbnail, and the picture in a GTK and a Qt 5 viewer, all through the
# system's own plugin folders, caches and MIME database.
cd "$top"
printf 'x' >"$work/x.iif"
# xdg-mime asks the desktop's MIME database (through GIO) only when it knows the
# desktop; without one it asks file(1), which knows no IIF.
type=$(XDG_CURRENT_DESKTOP=GNOME xdg-mime query filetype "$work/x.iif")
[ "$type" = image/x-iif ] || { echo "xdg-mime takes x.iif for ${type:-nothing}, not image/x-iif"; exit 1; }
echo "xdg-mime: x.iif is image/x-iif"
bash tests/gdk_pixbuf/thumbnailer_test.sh /usr/bin/iif /usr
cmake -S tests/package/qt6_viewer -B "$work/qt6_viewer" -G Ninja >/dev/null && cmake --build "$work/qt6_viewer" >/dev/null
iif compress -q samples/sunset.bmp -o "$work/sunset.iif"
"$work/qt6_viewer/same_picture" "$work/sunset.iif" samples/sunset.bmp
bash tests/desktop/viewer_test.sh build/tests/desktop/find_picture "/usr/lib/$arch/qt5/plugins" "$work/screenshots"
apt-get purge -y -qq vorlane >/dev/null
for f in /usr/bin/iif /usr/lib/$arch/libvorlane.so.1 /usr/include/vorlane /usr/lib/python3/dist-packages/vorlane /usr/share/man/man1/iif.1.gz \
         "${desktop[@]}"; do
  test ! -e "$f" || { echo "left behind: $f"; exit 1; }
done
! grep -q libpixbufloader-iif.so $pixbuf/loaders.cache || { echo "gdk-pixbuf's loader cache still lists the IIF loader"; exit 1; }
! dpkg-query -W vorlane >/dev/null 2>&1 || { echo "dpkg still lists vorlane"; exit 1; }
echo "removed cleanly"
