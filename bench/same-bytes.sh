#!/usr/bin/env bash
# The files of this tree's iif tool against those of an earlier version's, on
# every bitmap of a folder: compressed byte for byte the same, and each IIF
# file decompressed by the other version into the same bitmap.
#
#   bench/same-bytes.sh IIF_TOOL FOLDER [REVISION]
#
# REVISION (a commit of this repository) defaults to the last one before the
# vector block encoder, banded decompression and mapped inputs came in. Its
# tool is built once, without tests, in a folder of its own under the build
# folder of IIF_TOOL's tree (bench-reference-REVISION), and kept for the next
# run.
set -euo pipefail
[ $# -ge 2 ] || { echo "usage: $0 IIF_TOOL FOLDER [REVISION]" >&2; exit 2; }
tool=$(realpath "$1")
folder=$2
revision=${3:-a697364}
root=$(cd "$(dirname "$0")/.." && pwd)

git -C "$root" rev-parse --verify -q "$revision^{commit}" >/dev/null ||
  { echo "same-bytes: $revision is not a commit of $root" >&2; exit 1; }
revision=$(git -C "$root" rev-parse --short "$revision^{commit}")
reference_build=$(dirname "$(dirname "$tool")")/bench-reference-$revision
old=$reference_build/build/cli/iif
if [ ! -x "$old" ]; then
  rm -rf "$reference_build"
  mkdir -p "$reference_build"
  git -C "$root" archive "$revision" | tar -x -C "$reference_build" --one-top-level=source
  cmake -S "$reference_build/source" -B "$reference_build/build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DIIF_BUILD_TESTS=OFF -DIIF_BUILD_APP=OFF -DIIF_BUILD_PYTHON=OFF -DIIF_BUILD_DESKTOP=OFF >/dev/null
  cmake --build "$reference_build/build" --target iif >/dev/null
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
images=0
differ=0
while IFS= read -r -d '' bmp; do
  images=$((images + 1))
  name=${bmp#"$folder"/}
  "$tool" compress "$bmp" -o "$work/new.iif" -f >/dev/null
  "$old" compress "$bmp" -o "$work/old.iif" -f >/dev/null
  "$old" decompress "$work/new.iif" -o "$work/by-old.bmp" -f >/dev/null
  "$tool" decompress "$work/old.iif" -o "$work/by-new.bmp" -f >/dev/null
  if ! cmp -s "$work/new.iif" "$work/old.iif"; then
    echo "same-bytes: $name: the IIF files differ" >&2
    differ=$((differ + 1))
  elif ! cmp -s "$work/by-old.bmp" "$work/by-new.bmp"; then
    echo "same-bytes: $name: the decompressed bitmaps differ" >&2
    differ=$((differ + 1))
  fi
done < <(find "$folder" -name '*.bmp' -print0 | sort -z)

[ "$images" -gt 0 ] || { echo "same-bytes: no bitmaps in $folder" >&2; exit 1; }
if [ "$differ" -gt 0 ]; then
  echo "same-bytes: $differ of $images images came out otherwise than with $revision" >&2
  exit 1
fi
echo "Same bytes as $revision: $images images, their IIF files and the bitmaps decompressed from them."
