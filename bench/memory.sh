#!/usr/bin/env bash
# Peak resident memory of whole conversions with the iif tool, against their
# bounds: input size + output size + 32 MB to compress, input size + 64 MB to
# decompress (into a bitmap, written a band at a time).
#
#   bench/memory.sh IIF_TOOL BITMAP... [-- IIF_OPTIONS...]
#
# Each bitmap is compressed and the result decompressed again, each under
# /usr/bin/time -v, in a temporary folder; last, a hostile IIF file is
# decompressed: 1 MB of one-byte blocks that declares a 16384 x 16384 image,
# a 805 MB bitmap, then again with --verify, into a bitmap and (where the
# tool writes PNG) into a PNG file. A markdown table is printed.
set -euo pipefail
[ $# -ge 2 ] || { echo "usage: $0 IIF_TOOL BITMAP... [-- IIF_OPTIONS...]" >&2; exit 2; }
tool=$1; shift
bitmaps=()
while [ $# -gt 0 ] && [ "$1" != -- ]; do bitmaps+=("$1"); shift; done
[ "${1:-}" = -- ] && shift
options=("$@")
[ -x /usr/bin/time ] || { echo "memory: /usr/bin/time is missing (Debian package: time)" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mb() { awk -v b="$1" 'BEGIN { printf "%.1f", b / 1e6 }'; }

# peak RSS in bytes of one run
peak() {
  /usr/bin/time -v "$@" 2>"$work/time.log" >/dev/null || { cat "$work/time.log" >&2; exit 1; }
  awk -F: '/Maximum resident set size/ { gsub(/ /, "", $2); print $2 * 1024 }' "$work/time.log"
}

# One conversion's line of the table.
measure() {
  local name=$1 direction=$2 in=$3 out=$4 rss insize outsize bound
  local extra=("${@:5}")
  rm -f "$out"
  rss=$(peak "$tool" "$direction" "${options[@]}" "${extra[@]}" "$in" -o "$out")
  insize=$(stat -c %s "$in"); outsize=$(stat -c %s "$out")
  if [ "$direction" = compress ]; then bound=$((insize + outsize + 32000000)); else bound=$((insize + 64000000)); fi
  echo "| $name | $direction | $(mb "$insize") | $(mb "$outsize") | $(mb "$rss") | $(mb "$bound") | $([ "$rss" -le "$bound" ] && echo yes || echo NO) |"
}

echo "| image | direction | input MB | output MB | peak RSS MB | bound MB | within |"
echo "|---|---|--:|--:|--:|--:|---|"
for bmp in "${bitmaps[@]}"; do
  name=$(basename "$bmp")
  measure "$name" compress "$bmp" "$work/x.iif"
  measure "$name" decompress "$work/x.iif" "$work/x.bmp"
  cmp -s <(tail -c +55 "$bmp") <(tail -c +55 "$work/x.bmp") || { echo "memory: $name did not come back the same" >&2; exit 1; }
done
# A valid file: its header, then 2^20 blocks of the one-byte kind whose mode
# byte (4) is undefined, which decode black.
{
  printf '\x00\x40\x00\x00\x00\x40\x00\x00\x18\x00\x00\x00\x00\x00\x10\x00'
  head -c 1048576 /dev/zero | tr '\0' '\4'
} >"$work/hostile.iif"
measure "hostile.iif (16384 x 16384)" decompress "$work/hostile.iif" "$work/x.bmp"
measure "hostile.iif, --verify" decompress "$work/hostile.iif" "$work/x.bmp" --verify
if "$tool" --version | grep -q 'PNG files: read and written'; then
  measure "hostile.iif, to PNG, --verify" decompress "$work/hostile.iif" "$work/x.png" --verify
fi
rm -f "$work"/x.*
