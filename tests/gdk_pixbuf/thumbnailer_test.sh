#!/usr/bin/env bash
# A file manager's thumbnail of an IIF file: the installed thumbnailer entry's
# command (gdk-pixbuf-thumbnailer through the IIF loader) run as GNOME's and
# Xfce's thumbnailers run it, on a picture of four coloured quarters; the
# thumbnail must have the scaled size and each quarter's colour.
#   thumbnailer_test.sh PATH/TO/iif PREFIX
# PREFIX holds the desktop installation; the environment names its MIME
# database and loader cache. Fails when a program it needs is missing
# (scripts/install-deps.sh installs them).
set -euo pipefail
iif=$1 prefix=$2
entry=$prefix/share/thumbnailers/iif.thumbnailer
command -v convert >/dev/null || { echo "ImageMagick (convert) is not installed; scripts/install-deps.sh installs it" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

grep -qx 'MimeType=image/x-iif;' "$entry" || { echo "$entry: no MimeType=image/x-iif;" >&2; exit 1; }
exec_line=$(sed -n 's/^Exec=//p' "$entry")
[ -n "$exec_line" ] || { echo "$entry: no Exec line" >&2; exit 1; }
try_exec=$(sed -n 's/^TryExec=//p' "$entry")
command -v "$try_exec" >/dev/null || { echo "$try_exec (TryExec) is not installed" >&2; exit 1; }

# 256 x 128: red, green / blue, yellow.
convert -size 128x64 xc:'#e02020' xc:'#20c040' +append \
  \( -size 128x64 xc:'#2040e0' xc:'#f0d020' +append \) -append -type truecolor "BMP3:$work/quarters.bmp"
"$iif" compress -q "$work/quarters.bmp" -o "$work/quarters.iif"

# The entry's command with its fields filled in: size, input URI, output.
command=()
for word in $exec_line; do
  case $word in
    %s) command+=(128) ;;
    %u) command+=("file://$work/quarters.iif") ;;
    %o) command+=("$work/thumbnail.png") ;;
    *) command+=("$word") ;;
  esac
done
"${command[@]}"

size=$(identify -format '%w %h' "$work/thumbnail.png")
[ "$size" = "128 64" ] || { echo "thumbnail is $size, not 128 64" >&2; exit 1; }
failed=0
# near X Y R G B: the thumbnail's pixel at X, Y is within 8 of R, G, B.
near() {
  local got
  read -r -a got < <(convert "$work/thumbnail.png" -crop "1x1+$1+$2" -depth 8 rgb:- | od -An -tu1)
  for i in 0 1 2; do
    local want=${*:3+i:1} diff=$((got[i] - ${*:3+i:1}))
    if [ ${diff#-} -gt 8 ]; then
      echo "pixel $1,$2 is ${got[*]}, not near $3 $4 $5 (channel $i: $want)" >&2
      failed=1
      return
    fi
  done
}
near 32 16 224 32 32
near 96 16 32 192 64
near 32 48 32 64 224
near 96 48 240 208 32
[ $failed = 0 ] && echo "thumbnail 128 x 64 with the four quarters' colours"
exit $failed
