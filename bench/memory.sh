#!/usr/bin/env bash
# Peak resident memory of whole conversions with the iif tool, against the
# bound of input size + output size + 32 MB.
#
#   bench/memory.sh IIF_TOOL BITMAP... [-- IIF_OPTIONS...]
#
# Each bitmap is compressed and the result decompressed again, each under
# /usr/bin/time -v, in a temporary folder; a markdown table is printed.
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

echo "| image | direction | input MB | output MB | peak RSS MB | bound MB | within |"
echo "|---|---|--:|--:|--:|--:|---|"
for bmp in "${bitmaps[@]}"; do
  name=$(basename "$bmp")
  for direction in compress decompress; do
    if [ $direction = compress ]; then in=$bmp; out=$work/x.iif; else in=$work/x.iif; out=$work/x.bmp; fi
    rss=$(peak "$tool" $direction "${options[@]}" "$in" -o "$out")
    insize=$(stat -c %s "$in"); outsize=$(stat -c %s "$out")
    bound=$((insize + outsize + 32000000))
    echo "| $name | $direction | $(mb "$insize") | $(mb "$outsize") | $(mb "$rss") | $(mb "$bound") | $([ "$rss" -le "$bound" ] && echo yes || echo NO) |"
  done
  cmp -s <(tail -c +55 "$bmp") <(tail -c +55 "$work/x.bmp") || { echo "memory: $name did not come back the same" >&2; exit 1; }
done
