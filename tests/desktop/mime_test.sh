#!/usr/bin/env bash
# The file type as the desktop sees it, with the desktop installation's MIME
# database ahead of the system's (XDG_DATA_DIRS): xdg-mime names image/x-iif
# for .iif files (and the types of other files as before), the type has its
# comment and generic icon, and the dialog's desktop entry, valid, is an
# application for it. xdg-mime asks GIO (gio info) only when it knows the
# desktop, so the test names one: XDG_CURRENT_DESKTOP=GNOME.
#   mime_test.sh PREFIX DESKTOP_ENTRY
set -euo pipefail
prefix=$1 entry=$2
export XDG_CURRENT_DESKTOP=GNOME
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for tool in xdg-mime gio desktop-file-validate update-desktop-database convert; do
  command -v "$tool" >/dev/null || { echo "$tool is not installed; scripts/install-deps.sh installs it" >&2; exit 1; }
done
failed=0
expect() {  # expect WHAT GOT WANTED
  if [ "$2" = "$3" ]; then echo "ok: $1: $2"; else echo "FAILED: $1: $2, not $3" >&2; failed=1; fi
}

# le32 N: N as four little-endian bytes, for printf.
le32() { printf '\\x%02x\\x%02x\\x%02x\\x%02x' $(($1 & 255)) $(($1 >> 8 & 255)) $(($1 >> 16 & 255)) $(($1 >> 24 & 255)); }

# IIF files: by name, and from their data alone at widths whose first bytes
# meet other types' rules (PCX, Matlab, DIB, PGP key), each a row of
# one-colour blocks.
printf '\x03\x00\x00\x00\x02\x00\x00\x00\x18\x00\x00\x00\x05\x00\x00\x00\x01\x00\x20\x40\x60' >"$work/tiny.iif"
expect "tiny.iif" "$(xdg-mime query filetype "$work/tiny.iif")" image/x-iif
for width in 10 37 40 149; do
  blocks=$(((width + 15) / 16))
  { printf "$(le32 "$width")$(le32 2)$(le32 24)$(le32 $((5 * blocks)))"
    for _ in $(seq "$blocks"); do printf '\x01\x00\x20\x40\x60'; done; } >"$work/iif-$width"
  expect "IIF file $width pixels wide without a name" "$(xdg-mime query filetype "$work/iif-$width")" image/x-iif
done

# Other files keep the types the system gives them, by name and from their
# data alone (a copy without a name), however near their first bytes come to
# an IIF header's.
mkdir "$work/others"
cd "$work/others"
convert -size 4x4 xc:red red.png
convert -size 4x4 xc:red -quality 90 red.jpg
convert -size 4x4 xc:red red.gif
convert -size 4x4 xc:red -type truecolor BMP3:red.bmp
convert -size 32x24 xc:red -type truecolor BMP3:red-24-rows.bmp
convert -size 32x32 xc:'#ff000080' -alpha on BMP:red-alpha.bmp
# A little-endian TIFF whose pixels, at offset 8, read as a width, a height
# of 0 and 24 bits per pixel, a payload size and a palette block.
{ printf 'P5 16 16 255\n\x18\x00\x00\x00\x00\x00\x00\x00\x01\x00'; head -c 246 /dev/zero; } >dark.pgm
convert dark.pgm -compress none -endian LSB dark.tif
rm dark.pgm
# A headerless DIB, 16 x 24, uncompressed.
{ printf "$(le32 40)$(le32 16)$(le32 24)\x01\x00\x18\x00$(le32 0)$(le32 1152)"; head -c $((16 + 1152)) /dev/zero; } >red.dib
printf 'Width 40, height 24: a note.\n' >note.txt
printf 'a\x00b\x00c\x00\x18\x00\x00\x00\n\x00' >utf16.txt
for file in *; do
  cp "$file" "$(tr . - <<<"$file")"
done
expect "red.png" "$(xdg-mime query filetype red.png)" image/png
expect "red.bmp" "$(xdg-mime query filetype red.bmp)" image/bmp
expect "dark.tif" "$(xdg-mime query filetype dark.tif)" image/tiff
for file in *; do
  expect "$file" "$(xdg-mime query filetype "$file")" "$(XDG_DATA_DIRS=/usr/share xdg-mime query filetype "$file")"
done
cd - >/dev/null
icons=$(gio info -a standard::icon "$work/tiny.iif" | sed -n 's/^ *standard::icon: //p')
expect "generic icon among ${icons}" "$(tr -s ', ' '\n' <<<"$icons" | grep -x image-x-generic || true)" image-x-generic
expect "comment" "$(sed -n 's|.*<comment>\(.*\)</comment>.*|\1|p' "$prefix/share/mime/image/x-iif.xml" | head -n 1)" "IIF image"

# The dialog's entry: valid, and the application for both its types.
if desktop-file-validate "$entry"; then echo "ok: $entry is valid"; else failed=1; fi
mkdir -p "$work/share/applications"
cp "$entry" "$work/share/applications/vorlane.desktop"
update-desktop-database "$work/share/applications"
export XDG_DATA_DIRS=$work/share:$XDG_DATA_DIRS
for type in image/x-iif image/bmp; do
  expect "application for $type" "$(xdg-mime query default "$type")" vorlane.desktop
done
exit $failed
