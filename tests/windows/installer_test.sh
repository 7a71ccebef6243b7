#!/usr/bin/env bash
# The Windows installer under Wine, in a Wine prefix of its own in a temporary
# folder. Builds the installer and the zip from DIST_DIR with
# packaging/windows/build-installer.sh, then twice installs silently, checks
# what was installed and registered, uninstalls silently with the uninstall
# key's QuietUninstallString, and compares the prefix's registry and files
# with what they were before:
#   1. a plain install: files, shortcut, uninstall key, file type, "Compress
#      to IIF", iif.exe --version from the install folder; PATH untouched; an
#      IIF file opened through the shell opens in the dialog (under Xvfb);
#      the codec registered (vorlane-wic.dll) and used by a WIC program (the
#      build's wic_client.exe, named by WIC_CLIENT), which opens an IIF file
#      with its pixels and saves one with the bytes of the installed iif.exe;
#   2. /AddToPath on a machine whose .iif files belong to another program:
#      PATH gains the folder (iif runs by name); after PATH is edited again
#      (an entry and an empty one before the folder), the uninstaller takes
#      out only the folder's entry, and .iif goes back to the other program;
#   3. /AddToPath where PATH names the folder already: neither the installer
#      nor the uninstaller touches PATH.
# Exits 77 (skipped) where wine, makensis, zip or unzip is missing.
#   installer_test.sh DIST_DIR [VERSION]   (VERSION: the project's, from CMakeLists.txt)
set -u
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/../.." && pwd)
[ $# -eq 1 ] || [ $# -eq 2 ] || { echo "usage: installer_test.sh DIST_DIR [VERSION]" >&2; exit 2; }
dist=$(realpath "$1")
version=${2:-$(sed -n 's/^project(vorlane VERSION \([0-9.]*\).*/\1/p' "$top/CMakeLists.txt")}
for tool in wine wineserver makensis zip unzip; do
  command -v $tool >/dev/null || { echo "$tool is missing"; exit 77; }
done

work=$(mktemp -d)
export WINEPREFIX=$work/prefix WINEDEBUG=-all LC_ALL=C.UTF-8  # Unicode names need a UTF-8 locale
# No Mono or Gecko to fetch, and no menu entries or file types for the Linux
# desktop: winemenubuilder would write them under HOME, which is ours too.
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
export HOME=$work/home XDG_CONFIG_HOME=$work/home/.config XDG_DATA_HOME=$work/home/.local/share
export XDG_CACHE_HOME=$work/home/.cache
unset DISPLAY WAYLAND_DISPLAY
mkdir -p "$HOME"
trap 'wineserver -k 2>/dev/null; rm -rf "$work"' EXIT
failed=0
fail() { echo "FAILED: $*" >&2; failed=$((failed + 1)); }

packaging=$top/packaging/windows
"$packaging/build-installer.sh" "$dist" "$version" "$work" >"$work/build-installer.log" 2>&1 ||
  { cat "$work/build-installer.log" >&2; echo "FAILED: build-installer.sh" >&2; exit 1; }
setup=$work/vorlane-$version-setup.exe
zipfile=$work/vorlane-$version-windows-x64.zip
unzip -q "$zipfile" -d "$work/unzipped"
portable=$work/unzipped/vorlane-$version-windows-x64
for f in iif.exe vorlane.exe vorlane.dll vorlane-wic.dll vorlane.def README.txt include/vorlane/iif.h; do
  [ -f "$portable/$f" ] || fail "the zip lacks $f"
done

instdir='C:\Program Files\Vorlane'
unixdir=$WINEPREFIX/drive_c/'Program Files'/Vorlane
uninstall_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Vorlane'
environment_key='HKLM\SYSTEM\CurrentControlSet\Control\Session Manager\Environment'
classes='HKLM\Software\Classes'
# reg_get, expect_reg, snapshot, same_as_before
. "$here/registry.sh"

reg_set_path() { wine reg add "$environment_key" /v PATH /t REG_EXPAND_SZ /d "$1" /f >/dev/null 2>&1; }

# install_silently [OPTION...]: a silent install, checked for what every install makes.
install_silently() {
  wine "$setup" /S "$@" || fail "setup /S $*: exit status $?"
  wineserver -w
  # The install folder holds the zip's files, unchanged, and the uninstaller.
  (cd "$portable" && find . -type f | LC_ALL=C sort) >"$work/want.list"
  echo ./uninstall.exe >>"$work/want.list"
  LC_ALL=C sort -o "$work/want.list" "$work/want.list"
  if [ -d "$unixdir" ]; then
    (cd "$unixdir" && find . -type f | LC_ALL=C sort) >"$work/got.list"
    diff "$work/want.list" "$work/got.list" >&2 || fail "the install folder's files differ from the zip's"
    while read -r f; do
      [ "$f" = ./uninstall.exe ] || cmp -s "$portable/$f" "$unixdir/$f" || fail "$f: installed with other bytes than the zip's"
    done <"$work/want.list"
  else
    fail "no $instdir"
  fi
  local link=$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/'Start Menu'/Programs/Vorlane.lnk
  if [ -f "$link" ]; then
    grep -aqF "$instdir\\vorlane.exe" "$link" || fail "the shortcut does not lead to vorlane.exe"
  else
    fail "no Start menu shortcut Vorlane.lnk"
  fi

  expect_reg "$uninstall_key" DisplayName "Vorlane"
  expect_reg "$uninstall_key" DisplayVersion "$version"
  expect_reg "$uninstall_key" Publisher "Vorlane"
  expect_reg "$uninstall_key" DisplayIcon "$instdir\\vorlane.exe,0"
  expect_reg "$uninstall_key" UninstallString "\"$instdir\\uninstall.exe\""
  expect_reg "$uninstall_key" QuietUninstallString "\"$instdir\\uninstall.exe\" /S"
  local size
  size=$(reg_get "$uninstall_key" EstimatedSize) || fail "no EstimatedSize"
  local kib
  kib=$(find "$portable" -type f -printf '%s\n' | awk '{ s += $1 } END { print int((s + 1023) / 1024) }')
  [[ ${size:-0} =~ ^0x[0-9a-f]+$ ]] && [ $((size)) -eq "$kib" ] || fail "EstimatedSize $size, not the files' $kib KiB"

  expect_reg "$classes\\.iif" "" "Vorlane.iif"
  expect_reg "$classes\\Vorlane.iif" "" "IIF image"
  expect_reg "$classes\\Vorlane.iif\\shell\\open\\command" "" "\"$instdir\\vorlane.exe\" \"%1\""
  # Through HKEY_CLASSES_ROOT, where the shell looks.
  expect_reg 'HKCR\.iif' "" "Vorlane.iif"
  for ext in .bmp .png; do
    expect_reg "HKCR\\SystemFileAssociations\\$ext\\shell\\Vorlane.CompressToIIF" "" "Compress to IIF"
    expect_reg "HKCR\\SystemFileAssociations\\$ext\\shell\\Vorlane.CompressToIIF\\command" "" \
      "\"$instdir\\vorlane.exe\" \"%1\""
  done

  local out
  out=$(wine "$instdir\\iif.exe" --version 2>&1 | tr -d '\r')
  [[ $out == "iif $version"* ]] || fail "iif.exe --version from $instdir printed: $out"
}

# uninstall_silently: the command the list of programs runs for a silent uninstall. The
# uninstaller copies itself to the temporary folder and returns at once:
# wineserver -w waits for the copy. A restart then does what the copy left for
# the next boot (deleting itself).
uninstall_silently() {
  local command
  command=$(reg_get "$uninstall_key" QuietUninstallString) || { fail "no QuietUninstallString"; return; }
  [[ $command =~ ^\"([^\"]+)\"\ /S$ ]] || { fail "QuietUninstallString: $command"; return; }
  wine "${BASH_REMATCH[1]}" /S || fail "uninstall.exe /S: exit status $?"
  wineserver -w
  wine wineboot -r 2>>"$work/wine.log"
}

# use_codec: the codec the installer registered, as programs find it: its
# keys name the installed DLL, and the WIC client (WIC_CLIENT; skipped without
# it), asking WIC for no codec by name, opens an IIF file the installed
# iif.exe wrote with the bitmap's pixels, and saves the bitmap as those bytes.
use_codec() {
  local decoder='{F5E12951-7ADE-4225-BA5F-B7D799EFD733}'
  expect_reg "$classes\\CLSID\\$decoder\\InprocServer32" "" "$instdir\\vorlane-wic.dll"
  expect_reg "$classes\\CLSID\\{7ED96837-96F0-4812-B211-F13C24117ED3}\\Instance\\$decoder" CLSID "$decoder"
  expect_reg "$classes\\.iif\\ShellEx\\{E357FCCD-A995-4576-B01F-234630154E96}" "" '{63859AE5-5A3D-4DEC-A89C-BBC76D9642B3}'
  if [ -z "${WIC_CLIENT:-}" ]; then
    echo "skipped using the installed codec: WIC_CLIENT names no WIC client"
    return
  fi
  local pictures=$work/codec
  mkdir -p "$pictures"
  cp "$top/samples/sunset.bmp" "$pictures/"
  wine "$instdir\\iif.exe" compress -q "$pictures/sunset.bmp" -o "$pictures/sunset.iif" ||
    { fail "iif.exe from $instdir does not compress sunset.bmp"; return; }
  wine "$WIC_CLIENT" decode "$pictures/sunset.iif" "$pictures/sunset.bmp" >"$work/client.log" 2>&1 ||
    { fail "the WIC client did not get sunset.iif's pixels through the installed codec:"; cat "$work/client.log" >&2; }
  wine "$WIC_CLIENT" encode "$pictures/sunset.bmp" "$pictures/saved.iif" >"$work/client.log" 2>&1 &&
    cmp -s "$pictures/sunset.iif" "$pictures/saved.iif" ||
    { fail "the WIC client did not save sunset.bmp as iif.exe does through the installed codec:"; cat "$work/client.log" >&2; }
  rm -rf "$pictures"
}

# open_in_dialog: an IIF file opened through the shell (wine start, the file
# type's open command) starts the installed dialog with the file in its path
# box: Alt+U there writes the bitmap iif.exe writes. On a display of its own
# (Xvfb, with jwm to give the dialog the focus); skipped without them.
open_in_dialog() {
  local tool
  for tool in Xvfb jwm xdotool; do
    command -v $tool >/dev/null || { echo "skipped opening an IIF file in the dialog: $tool is missing"; return; }
  done
  local pictures=$work/pictures iif="$instdir\\iif.exe"
  mkdir -p "$pictures"
  cp "$top/samples/sunset.bmp" "$pictures/"
  wine "$iif" compress -q "$pictures/sunset.bmp" -o "$pictures/sunset.iif" &&
    wine "$iif" decompress -q "$pictures/sunset.iif" -o "$pictures/expected.bmp" ||
    { fail "iif.exe from $instdir does not compress and decompress sunset.bmp"; return; }

  Xvfb -displayfd 3 -screen 0 800x600x24 -nolisten tcp 3>"$work/display" 2>/dev/null &
  local xvfb=$! i
  for i in $(seq 50); do [ -s "$work/display" ] && break; sleep 0.1; done
  export DISPLAY=:$(cat "$work/display")
  jwm >/dev/null 2>&1 &
  local wm=$! window=
  wine start /unix "$pictures/sunset.iif"
  for i in $(seq 100); do
    window=$(xdotool search --name '^Vorlane Project$' 2>/dev/null | head -n 1)
    [ -n "$window" ] && break
    sleep 0.1
  done
  if [ -n "$window" ]; then
    xdotool windowactivate --sync "$window" key alt+u 2>/dev/null
    for i in $(seq 100); do [ -s "$pictures/sunset_Decompressed.bmp" ] && break; sleep 0.1; done
    cmp -s "$pictures/expected.bmp" "$pictures/sunset_Decompressed.bmp" ||
      fail "the dialog started from sunset.iif did not write the bitmap iif.exe writes (Alt+U)"
    xdotool windowactivate --sync "$window" key Escape 2>/dev/null
  else
    fail "opening sunset.iif started no dialog"
  fi
  wineserver -w
  kill $wm $xvfb 2>/dev/null
  wait $wm $xvfb 2>/dev/null
  unset DISPLAY
}

start=$SECONDS
wine wineboot -i 2>"$work/wine.log" || { cat "$work/wine.log" >&2; echo "FAILED: wineboot -i" >&2; exit 1; }
# The first restart takes away what the first boot leaves behind for it.
wine wineboot -r 2>>"$work/wine.log"
snapshot clean
path0=$(reg_get "$environment_key" PATH) || fail "no PATH in the fresh prefix"
echo "prefix made in $((SECONDS - start)) s"

echo "== 1. plain install"
install_silently
expect_reg "$environment_key" PATH "$path0"
use_codec
open_in_dialog
uninstall_silently
snapshot plain_removed
same_as_before clean plain_removed

echo "== 2. /AddToPath, another program's .iif, PATH edited between install and uninstall"
# PATH ends with a separator, so the folder goes in without another one. (An
# empty entry before it would hide it from Wine's cmd, which stops its search
# there; Windows skips empty entries.)
reg_set_path "$path0;C:\\Tools;"
wine reg add "$classes\\Other.iif" /ve /d "Other image" /f >/dev/null 2>&1
wine reg add "$classes\\.iif" /ve /d "Other.iif" /f >/dev/null 2>&1
snapshot prepared
install_silently /AddToPath
expect_reg "$environment_key" PATH "$path0;C:\\Tools;$instdir"
out=$(cd "$work" && wine cmd /c "iif --version" 2>&1 | tr -d '\r')
[[ $out == "iif $version"* ]] || fail "iif by name, through PATH: $out"
# Another entry and an empty one come in before the folder.
reg_set_path "C:\\Early;;$path0;C:\\Tools;$instdir"
uninstall_silently
expect_reg "$environment_key" PATH "C:\\Early;;$path0;C:\\Tools"
expect_reg "$classes\\.iif" "" "Other.iif"
snapshot path_removed
same_as_before prepared path_removed '^system:\[System\\\\CurrentControlSet\\\\Control\\\\Session Manager\\\\Environment\][[:space:]]"PATH"='

echo "== 3. /AddToPath where PATH names the folder already (in other letters)"
reg_set_path "$path0;c:\\program files\\vorlane"
snapshot own_entry
install_silently /AddToPath
expect_reg "$environment_key" PATH "$path0;c:\\program files\\vorlane"
uninstall_silently
snapshot own_entry_kept
same_as_before own_entry own_entry_kept

echo "installer test: $failed failed, $((SECONDS - start)) s under Wine"
[ $failed -eq 0 ]
