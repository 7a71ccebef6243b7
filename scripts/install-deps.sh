#!/usr/bin/env bash
# Installs the Debian packages a job needs:
#   scripts/install-deps.sh quick   what the quick start needs: build the iif tool and the dialog, and run them
#   scripts/install-deps.sh [all]   that and everything the whole test suite needs (scripts/run-tests.sh)
#   scripts/install-deps.sh windows the Windows build and its tests under Wine (scripts/build-windows.sh)
# Runs apt-get as root, or through sudo for another user.
set -euo pipefail

job=${1:-all}
case $job in
  quick | all | windows) ;;
  *) echo "usage: scripts/install-deps.sh [quick|all|windows]" >&2; exit 2 ;;
esac

# The quick start: the iif tool and the dialog, built and run.
QUICK=(
  g++ cmake ninja-build pkg-config      # the build (pkg-config finds libspng)
  libspng-dev                           # PNG files in and out of the iif tool
  qt6-base-dev                          # the desktop dialog (Qt 6 Widgets, with the platform plugins it runs on)
)
# The rest of the project and the whole test suite.
TESTS=(
  libgtest-dev                          # unit tests
  bash-completion                       # the completion script's test
  dpkg-dev file lintian                 # the Debian package (cpack -G DEB) and its check
  qtbase5-dev libgdk-pixbuf-2.0-dev     # the Qt 5 image plugin (Qt 6's needs qt6-base-dev) and the gdk-pixbuf loader
  shared-mime-info libgdk-pixbuf2.0-bin libglib2.0-bin xdg-utils desktop-file-utils xvfb xdotool gpicview qimgv  # their tests: file type, thumbnailer, viewers
  imagemagick python3-pil               # bitmaps from other programs, for the interop test
  clang libclang-rt-14-dev              # the fuzzers (libFuzzer and the sanitizers)
  libqoi-dev libpng-dev                 # the benchmark's peers
  python3-dev pybind11-dev python3-pybind11 python3-numpy python3-pytest python3-distributed python3-dask  # the Python package, its tests and the batch tool
  emscripten nodejs npm chromium chromium-driver python3-selenium fonts-dejavu-core  # web/: the WebAssembly build, the npm package's tests, the page's (Chromium through selenium)
)

# The Windows build (scripts/build-windows.sh): the cross compiler, zlib for
# it, dpkg-source for Debian's libspng source and the keyring its index is
# checked with; GoogleTest's sources and Wine for the tests, NSIS, zip and
# unzip for the installer, the portable zip and their test; a virtual X
# server, a window manager, xdotool and ImageMagick for the dialog's test
# (tests/app/wine_dialog_test.sh).
WINDOWS=(
  cmake ninja-build g++-mingw-w64-x86-64-posix libz-mingw-w64-dev dpkg-dev debian-archive-keyring
  libgtest-dev wine wine64 nsis zip unzip
  xvfb jwm xdotool imagemagick
)

case $job in
  windows) PACKAGES=("${WINDOWS[@]}") ;;
  all) PACKAGES=("${QUICK[@]}" "${TESTS[@]}" "${WINDOWS[@]}") ;;
  *) PACKAGES=("${QUICK[@]}") ;;
esac

# A Node.js installed from elsewhere (NodeSource's nodejs, say) carries its own
# npm and conflicts with Debian's npm package: a working command is enough.
present_as_command() {
  case $1 in
    nodejs) command -v node ;;
    npm) command -v npm ;;
    *) false ;;
  esac
} >/dev/null

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'ok installed' || present_as_command "$p" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -eq 0 ]; then
  as_root=()
elif command -v sudo >/dev/null; then
  as_root=(sudo)
else
  echo "install-deps: run as root or install sudo; missing: ${missing[*]}" >&2
  exit 1
fi
echo "install-deps: installing ${missing[*]}" >&2
"${as_root[@]}" apt-get update -qq
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
