#!/usr/bin/env bash
# The Windows installer and the portable zip, from the folder the Windows build
# fills:
#   packaging/windows/build-installer.sh DIST_DIR VERSION [OUT_DIR]
# writes OUT_DIR/vorlane-VERSION-setup.exe (NSIS, 64-bit) and
# OUT_DIR/vorlane-VERSION-windows-x64.zip; OUT_DIR is DIST_DIR unless given.
# DIST_DIR holds iif.exe, vorlane.exe, vorlane.dll, vorlane-wic.dll,
# vorlane.def, the import library (libvorlane.dll.a or vorlane.lib), any other
# DLL the programs need beside them, and the headers in include/vorlane/. The installer installs
# exactly those files and README.txt, and its uninstaller deletes exactly them.
# Needs makensis (Debian's nsis) and zip.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

usage() { echo "usage: build-installer.sh DIST_DIR VERSION [OUT_DIR]" >&2; exit 2; }
fail() { echo "build-installer: $*" >&2; exit 1; }
[ $# -ge 2 ] && [ $# -le 3 ] || usage
dist=$1
version=$2
out=${3:-$1}
[[ $version =~ ^[0-9]+(\.[0-9]+){0,3}$ ]] || fail "$version: not a version of one to four numbers, like 1.0.0"
[ -d "$dist" ] || fail "$dist: no such folder"
[ -d "$out" ] || fail "$out: no such folder"
for tool in makensis zip; do
  command -v $tool >/dev/null || fail "$tool is missing (apt-get install ${tool/makensis/nsis})"
done

# The files of the package, each name checked to be a plain one, so that it
# goes into the NSIS script unquoted and unescaped.
plain_name() { [[ $1 =~ ^[A-Za-z0-9][A-Za-z0-9._+-]*$ ]] || fail "$dist/$1: a file name the installer does not take"; }
files=()
for f in iif.exe vorlane.exe vorlane.dll vorlane-wic.dll vorlane.def; do
  [ -f "$dist/$f" ] || fail "$dist/$f: missing"
  files+=("$f")
done
implib=
for f in libvorlane.dll.a vorlane.lib; do
  [ -f "$dist/$f" ] && { implib=$f; files+=("$f"); }
done
[ -n "$implib" ] || fail "$dist: no import library (libvorlane.dll.a or vorlane.lib)"
shopt -s nullglob
for f in "$dist"/*.dll; do
  f=${f##*/}
  [ "$f" = vorlane.dll ] || [ "$f" = vorlane-wic.dll ] && continue
  plain_name "$f"
  files+=("$f")
done
headers=()
for f in "$dist"/include/vorlane/*.h "$dist"/include/vorlane/*.hpp; do
  f=${f##*/}
  plain_name "$f"
  headers+=("$f")
done
shopt -u nullglob
[ ${#headers[@]} -gt 0 ] || fail "$dist/include/vorlane: no headers"

work=$(mktemp -d)
partial=
trap 'rm -rf "$work"; [ -z "$partial" ] || rm -f "$partial"' EXIT
name=vorlane-$version-windows-x64
stage=$work/$name
mkdir -p "$stage/include/vorlane"
for f in "${files[@]}"; do cp "$dist/$f" "$stage/"; done
for f in "${headers[@]}"; do cp "$dist/include/vorlane/$f" "$stage/include/vorlane/"; done
# README.txt with Windows line ends, for Notepad and its kin.
sed -e "s/@VERSION@/$version/g" -e "s/@IMPLIB@/$implib/g" -e 's/$/\r/' "$here/README.txt.in" >"$stage/README.txt"
files+=(README.txt)
if [ -n "${SOURCE_DATE_EPOCH:-}" ]; then
  find "$stage" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +
fi

# The file lists the NSIS script includes, in the staging folder's terms.
{
  echo '; Written by build-installer.sh: the files the installer installs and the uninstaller deletes.'
  echo '!macro InstallFiles'
  echo '  SetOutPath "$INSTDIR"'
  for f in "${files[@]}"; do echo "  File \"$name\\$f\""; done
  echo '  SetOutPath "$INSTDIR\include\vorlane"'
  for f in "${headers[@]}"; do echo "  File \"$name\\include\\vorlane\\$f\""; done
  echo '  SetOutPath "$INSTDIR"'
  echo '!macroend'
  echo '!macro UninstallFiles'
  # Explorer may hold vorlane-wic.dll (a thumbnail shown): then it goes at the next start.
  for f in "${files[@]}"; do
    if [ "$f" = vorlane-wic.dll ]; then echo "  Delete /REBOOTOK \"\$INSTDIR\\$f\""; else echo "  Delete \"\$INSTDIR\\$f\""; fi
  done
  for f in "${headers[@]}"; do echo "  Delete \"\$INSTDIR\\include\\vorlane\\$f\""; done
  echo '  RMDir "$INSTDIR\include\vorlane"'
  echo '  RMDir "$INSTDIR\include"'
  echo '!macroend'
} >"$work/files.nsh"

# The version resource wants four numbers; the uninstall entry's size is in KiB.
quad=$version
while [[ ! $quad =~ ^[0-9]+\.[0-9]+\.[0-9]+\.[0-9]+$ ]]; do quad=$quad.0; done
size_kb=$(find "$stage" -type f -printf '%s\n' | awk '{ s += $1 } END { print int((s + 1023) / 1024) }')

setup=vorlane-$version-setup.exe
zipfile=$name.zip
(cd "$work" && makensis -NOCD -WX -V2 "-DVERSION=$version" "-DVERSION_QUAD=$quad" "-DSIZE_KB=$size_kb" \
  -DFILES=files.nsh "-DOUTFILE=$setup" "$here/vorlane.nsi")
# The zip holds one folder, named like the zip; names in a fixed order.
(cd "$work" && find "$name" | LC_ALL=C sort | zip -q -X -9 -@ "$zipfile")

# Put in place; an existing output is replaced only when it is a regular file.
for f in "$setup" "$zipfile"; do
  if [ -e "$out/$f" ] || [ -L "$out/$f" ]; then
    [ -f "$out/$f" ] && [ ! -L "$out/$f" ] || fail "$out/$f: exists and is not a regular file; not replaced"
  fi
  partial=$out/.$f.tmp$$
  cp "$work/$f" "$partial" && mv -f "$partial" "$out/$f" || fail "$out/$f: not written"
  partial=
  echo "$out/$f"
done
