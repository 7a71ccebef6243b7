#!/usr/bin/env bash
# Builds the benchmark (Release) and runs it on a folder of 24-bit bitmaps.
#
#   bench/run.sh [FOLDER] [iif-bench options: -j N, -r REPETITIONS, --no-png, --files DIR]
#   bench/run.sh --scale [FOLDER]   cost and memory at 1, 10 and 100 megapixels
#
# Both end with bench/process.sh: whole iif processes against cp. The first
# then compares every image's files with an earlier version's
# (bench/same-bytes.sh).
#
# FOLDER defaults to /tmp/iif-corpus; when it does not exist it is built with
# bench/make-corpus.sh (or the script that MAKE_CORPUS names), which installs
# the packages the images come from. The packages the build and the peers need
# are installed when missing, with apt-get as root or through sudo.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

scale=false
if [ "${1:-}" = --scale ]; then scale=true; shift; fi
folder=/tmp/iif-corpus
if [ $# -gt 0 ] && [ "${1#-}" = "$1" ]; then folder=$1; shift; fi

packages=(g++ cmake ninja-build pkg-config libqoi-dev libpng-dev time python3)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" -eq 0 ]; then as_root=(); elif command -v sudo >/dev/null; then as_root=(sudo); else
    echo "bench: run as root or install sudo; missing: ${missing[*]}" >&2; exit 1
  fi
  echo "bench: installing ${missing[*]}" >&2
  "${as_root[@]}" apt-get update -qq
  "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

if [ ! -d "$folder" ]; then
  corpus=${MAKE_CORPUS:-$root/bench/make-corpus.sh}
  [ -x "$corpus" ] || { echo "bench: $folder does not exist and $corpus is not there to make it" >&2; exit 1; }
  "$corpus" "$folder"
fi

build=$root/build-bench
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DIIF_BUILD_BENCH=ON -DIIF_BUILD_TESTS=OFF \
  -DIIF_BUILD_APP=OFF >/dev/null
cmake --build "$build" --target iif-bench iif >/dev/null

if ! $scale; then
  # Files are written into the build folder, on the disk the user works on
  # (a tmpfs /tmp would make syncing free).
  "$build/bench/iif-bench" --files "$build/files" "$@" "$folder"
  # Whole processes against cp, on the bitmaps of a megapixel or more.
  mapfile -t large < <(find "$folder" -name '*.bmp' -size +3000k | sort)
  if [ ${#large[@]} -gt 0 ]; then
    echo
    echo "## Whole processes: iif against cp of the larger file"
    echo
    "$root/bench/process.sh" "$build/cli/iif" "${large[@]}" -- -d "$build/files"
    # In memory, where the sync costs nothing: what the conversions
    # themselves cost beside the copy.
    if [ "$(stat -f -c %T /dev/shm 2>/dev/null)" = tmpfs ]; then
      echo
      echo "The same in /dev/shm (a tmpfs: no disk, so no time for the sync):"
      echo
      "$root/bench/process.sh" "$build/cli/iif" "${large[@]}" -- -d /dev/shm
    fi
  fi
  # The same files as before the speed work, image by image.
  echo
  "$root/bench/same-bytes.sh" "$build/cli/iif" "$folder"
  exit 0
fi

# The same photograph cut to three sizes: the cost should grow with the
# number of pixels alone, and the memory stay within its bound.
photo=$(find "$folder" -name foliage.bmp | head -n 1)
[ -n "$photo" ] || photo=$(find "$folder" -name '*.bmp' -size +10M | sort | head -n 1)
[ -n "$photo" ] || { echo "bench: no photograph of 10 MB or more in $folder" >&2; exit 1; }
scaled=$(mktemp -d)
trap 'rm -rf "$scaled"' EXIT
python3 "$root/bench/make-scaled.py" "$photo" "$scaled"
"$build/bench/iif-bench" --no-png "$@" "$scaled/scale"
echo
echo "## Peak memory of the iif tool (all cores)"
echo
"$root/bench/memory.sh" "$build/cli/iif" "$scaled"/scale/photo-{1,10,100}mp.bmp
echo
echo "## Whole processes: iif against cp of the larger file"
echo
"$root/bench/process.sh" "$build/cli/iif" "$scaled"/scale/photo-{1,10,100}mp.bmp -- -r 7 -d "$build/files"
