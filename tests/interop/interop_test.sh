#!/usr/bin/env bash
# Bitmaps written by ImageMagick and by Pillow go through iif and back to the
# same pixels. Exits 77 (skipped) when neither program is installed.
#   interop_test.sh PATH/TO/iif
set -u
IIF=$(realpath "$1")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
passed=0
failed=0
skipped=0

have_magick() { command -v convert >/dev/null && convert -version 2>/dev/null | grep -q ImageMagick; }
PYTHON=""
for p in /usr/bin/python3 python3; do
  if command -v "$p" >/dev/null && "$p" -c 'import PIL' 2>/dev/null; then PYTHON=$p; break; fi
done

# rgb_of FILE: the picture's pixels as raw R, G, B bytes, read by whichever
# independent reader is present.
rgb_of() {
  if have_magick; then
    convert "$1" -alpha off -depth 8 rgb:-
  else
    "$PYTHON" -c 'import sys; from PIL import Image; sys.stdout.buffer.write(Image.open(sys.argv[1]).convert("RGB").tobytes())' "$1"
  fi
}

# round_trip NAME BITMAP [OPTION...]: compress and decompress with iif, compare pixels.
round_trip() {
  local name=$1 bmp=$2
  shift 2
  if ! "$IIF" compress -q "$@" "$bmp" -o "$work/$name.iif" 2>"$work/err" ||
    ! "$IIF" decompress "$work/$name.iif" -o "$work/$name.back.bmp" 2>>"$work/err"; then
    failed=$((failed + 1))
    echo "FAILED: $name: $(cat "$work/err")" >&2
    return
  fi
  if cmp -s <(rgb_of "$bmp") <(rgb_of "$work/$name.back.bmp"); then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    echo "FAILED: $name: pixels differ after the round trip" >&2
  fi
}

if ! have_magick && [ -z "$PYTHON" ]; then
  echo "neither ImageMagick nor Pillow is installed"
  exit 77
fi

if have_magick; then
  # A picture with gradients, flat shapes and an odd size (rows need fill bytes).
  convert -size 83x61 gradient:'#204080-#f0c040' -fill '#c03020' -draw 'circle 40,30 55,42' \
    -fill white -draw 'rectangle 5,5 20,50' "$work/source.png"
  convert "$work/source.png" "BMP3:$work/magick3.bmp"
  convert "$work/source.png" "$work/magick.bmp"
  convert "$work/source.png" -alpha set -channel A -evaluate set 60% +channel "$work/magick-alpha.bmp"
  round_trip "ImageMagick BMP3" "$work/magick3.bmp"
  round_trip "ImageMagick default BMP" "$work/magick.bmp"
  # Its alpha mask declares the transparency, which is refused unless dropped.
  if "$IIF" compress "$work/magick-alpha.bmp" -o "$work/refused.iif" 2>"$work/err" ||
    ! grep -q "has transparency" "$work/err" || [ -e "$work/refused.iif" ]; then
    failed=$((failed + 1))
    echo "FAILED: ImageMagick 32-bit with alpha was not refused: $(cat "$work/err")" >&2
  else
    passed=$((passed + 1))
  fi
  round_trip "ImageMagick 32-bit with alpha" "$work/magick-alpha.bmp" --drop-alpha
else
  skipped=$((skipped + 3))
  echo "ImageMagick not installed: its cases skipped"
fi

if [ -n "$PYTHON" ]; then
  "$PYTHON" - "$work/pillow.bmp" <<'EOF'
import sys
from PIL import Image, ImageDraw
im = Image.new("RGB", (45, 37))
px = im.load()
for y in range(37):
    for x in range(45):
        px[x, y] = (x * 5 % 256, y * 7 % 256, (x * y) % 256)
ImageDraw.Draw(im).ellipse((10, 8, 30, 28), fill=(250, 250, 10))
im.save(sys.argv[1])
EOF
  round_trip "Pillow" "$work/pillow.bmp"
else
  skipped=$((skipped + 1))
  echo "Pillow not installed: its case skipped"
fi

echo "$passed passed, $failed failed, $skipped skipped"
[ "$failed" -eq 0 ]
