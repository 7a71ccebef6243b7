#!/bin/sh
# Draws the program's icon at every size it is installed in: a mosaic of 4 x 4
# blocks on a dark rounded tile, the bright blocks forming a "V". Needs
# ImageMagick. Run from anywhere; writes vorlane-SIZE.png beside itself.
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
