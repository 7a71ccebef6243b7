#!/bin/sh
# Draws the program's icon at every size it is installed in: a mosaic of 4 x 4
# blocks on a dark rounded tile, the bright blocks forming a "V". Needs
# ImageMagick and icoutils. Run from anywhere; writes vorlane-SIZE.png beside
# itself, and the Windows icon ../win32/vorlane.ico from them: 16 x 16 and
# 32 x 32 in 16 colours and in 32 bits, 48 x 48 in 32 bits and 256 x 256 as
# PNG.
set -eu
cd "$(dirname "$0")"
pattern="1001 1001 0110 0110"  # rows from the top; 1 marks a bright block
for size in 16 32 48 64 128 256; do
  unit=$((size / 16))  # one sixteenth of the tile
  edge=$((size - 1))
  blocks=""
  row=0
  for line in $pattern; do
    column=0
    for mark in $(echo "$line" | sed 's/./& /g'); do
      x0=$((unit * (2 + 3 * column))); y0=$((unit * (2 + 3 * row)))
      x1=$((x0 + 3 * unit - 1)); y1=$((y0 + 3 * unit - 1))
      case "$mark$(((row + column) % 2))" in
        10) colour='#ffb300' ;;
        11) colour='#ff8f00' ;;
        00) colour='#37606a' ;;
        *) colour='#2c4f58' ;;
      esac
      blocks="$blocks fill '$colour' rectangle $x0,$y0 $x1,$y1"
      column=$((column + 1))
    done
    row=$((row + 1))
  done
  convert -size "${size}x${size}" xc:none \
    -fill '#18232a' -draw "roundrectangle 0,0 ${edge},${edge} $((unit * 3)),$((unit * 3))" \
    +antialias -draw "$blocks" \
    -strip -define png:exclude-chunks=date,time "PNG32:vorlane-${size}.png"
done

colours=$(mktemp -d)
trap 'rm -rf "$colours"' EXIT
for size in 16 32; do
  # Whole transparency or none, and 15 colours beside it.
  convert "vorlane-${size}.png" -channel A -threshold 50% +channel -colors 15 \
    -strip -define png:exclude-chunks=date,time "PNG8:$colours/vorlane-${size}.png"
done
icotool -c -o ../win32/vorlane.ico \
  -b 4 "$colours/vorlane-16.png" -b 4 "$colours/vorlane-32.png" \
  -b 32 vorlane-16.png -b 32 vorlane-32.png -b 32 vorlane-48.png -r vorlane-256.png
