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

# An IIF file, and a PNG and a bitmap beside it, which must keep their types.
printf '\x03\x00\x00\x00\x02\x00\x00\x00\x18\x00\x00\x00\x05\x00\x00\x00\x01\x00\x20\x40\x60' >"$work/tiny.iif"
convert -size 4x4 xc:red "$work/red.png"
convert -size 4x4 xc:red -type truecolor "BMP3:$work/red.bmp"
cp "$work/red.png" "$work/no-name"
expect "tiny.iif" "$(xdg-mime query filetype "$work/tiny.iif")" image/x-iif
expect "red.png" "$(xdg-mime query filetype "$work/red.png")" image/png
expect "red.bmp" "$(xdg-mime query filetype "$work/red.bmp")" image/bmp
expect "a PNG without a name" "$(xdg-mime query filetype "$work/no-name")" image/png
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
