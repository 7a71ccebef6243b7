#!/bin/bash
# The Windows dialog (vorlane.exe) under Wine, on a virtual X server with a
# small window manager, driven by the keyboard as a user would:
#   - the focus starts on Exit; Tab leads to the edit box, where a typed path
#     is the one converted: Alt+C writes the bytes the Linux build's iif
#     writes for it, and Alt+U on the IIF file gives back the bitmap's pixels,
#     in the Linux build's bytes;
#   - a status longer than three lines makes the dialog taller, a shorter one
#     gives it back its height;
#   - Browse: a path typed into the open-file dialog lands in the edit box;
#   - Compress onto an existing output asks first: No keeps the file, Yes
#     replaces it;
#   - a bitmap with transparency asks first; Yes writes what iif --drop-alpha
#     writes;
#   - the About box opens from the system menu and Esc closes it; Esc then
#     ends the program;
#   - a path on the command line is in the edit box when the dialog opens;
#   - nothing but the inputs and the outputs is left in their folder.
#
#   tests/app/wine_dialog_test.sh VORLANE_EXE LINUX_IIF [SCREENSHOT.png]
#
# SCREENSHOT, when given, gets a picture of the dialog after its first
# conversion. Wine gets a prefix of its own in a temporary folder, which goes
# with everything else the test made. Exits 77 (skipped) where Wine, Xvfb,
# jwm, xdotool or ImageMagick is missing (Debian: wine64 xvfb jwm xdotool
# imagemagick), or where VORLANE_EXE or LINUX_IIF is not there (build them
# first: scripts/build-windows.sh, and the Linux build). ctest runs it as
# app.wine_dialog.
set -euo pipefail

vorlane=${1:?usage: wine_dialog_test.sh VORLANE_EXE LINUX_IIF [SCREENSHOT.png]}
iif=${2:?usage: wine_dialog_test.sh VORLANE_EXE LINUX_IIF [SCREENSHOT.png]}
screenshot=${3:-}
here=$(cd "$(dirname "$0")" && pwd)
samples=$here/../../samples

skip() {
  echo "SKIPPED: $*"
  exit 77
}
for tool in wine Xvfb jwm xdotool import convert; do
  command -v "$tool" >/dev/null || skip "$tool is not installed"
done
[ -x "$iif" ] || skip "$iif: no Linux iif to compare with (build it first)"
[ -f "$vorlane" ] || skip "$vorlane: no Windows dialog (scripts/build-windows.sh builds it)"
vorlane=$(realpath "$vorlane")
iif=$(realpath "$iif")
[ -z "$screenshot" ] || screenshot=$(realpath "$screenshot")

work=$(mktemp -d -t vorlane-wine.XXXXXX)
xvfb=
wm=
app=
cleanup() {
  [ -z "$app" ] || kill "$app" 2>/dev/null || true
  if [ -d "$work/prefix" ]; then WINEPREFIX=$work/prefix wineserver -k 2>/dev/null || true; fi
  [ -z "$wm" ] || kill "$wm" 2>/dev/null || true
  [ -z "$xvfb" ] || kill "$xvfb" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
pass() { echo "ok: $*"; }

# Waits up to 20 s for a condition (a command) to hold.
await() {
  for _ in $(seq 200); do
    if "$@"; then return 0; fi
    sleep 0.1
  done
  return 1
}

# The pictures: the sample photo, an odd-sized one of palette and range
# blocks with padded rows, and one with transparency; the Linux tool converts
# copies of them in a folder of its own.
mkdir -p "$work/Pictures" "$work/linux"
cp "$samples/sunset.bmp" "$work/Pictures/sunset.bmp"
convert -size 37x23 gradient:red-blue -swirl 120 -type truecolor "BMP3:$work/Pictures/plasma.bmp"
convert -size 5x3 xc:'rgba(10,20,30,0.5)' "BMP:$work/Pictures/logo.bmp"
cp "$work"/Pictures/*.bmp "$work/linux/"
"$iif" compress -q "$work/linux/sunset.bmp" "$work/linux/plasma.bmp"
"$iif" decompress -q "$work/linux/sunset_Compressed.iif"
"$iif" compress -q --drop-alpha "$work/linux/logo.bmp"

# Windows sees the host's / as Z:.
winpath() { echo "Z:${1//\//\\}"; }

exec 3>"$work/display"
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb=$!
exec 3>&-
await test -s "$work/display" || { echo "FAIL: Xvfb did not start"; exit 1; }
export DISPLAY=:$(head -n 1 "$work/display")
cat >"$work/jwmrc" <<'EOF'
<?xml version="1.0"?>
<JWM>
  <FocusModel>click</FocusModel>
</JWM>
EOF
jwm -f "$work/jwmrc" >"$work/jwm.log" 2>&1 &
wm=$!
# Wine reads the host's names and our arguments in the locale's encoding.
export WINEPREFIX=$work/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" LC_ALL=C.UTF-8
wineboot -i >"$work/wineboot.log" 2>&1
cd "$work"

# The windows captioned `$1` that are shown, one id a line.
windows_named() { xdotool search --onlyvisible --name "^$1\$" 2>/dev/null || true; }
# Waits for a window captioned `$1` other than the ones in `$2`; prints its id.
await_window() {
  local id
  for _ in $(seq 200); do
    for id in $(windows_named "$1"); do
      if ! grep -qx "$id" <<<"${2:-}"; then
        echo "$id"
        return 0
      fi
    done
    sleep 0.1
  done
  return 1
}
focus() {
  xdotool windowactivate "$1" 2>/dev/null || xdotool windowfocus "$1"
  sleep 0.3
}
# No window captioned `$1` is shown but the one `$2`, if given.
no_window() { [ -z "$(windows_named "$1" | grep -vx "${2:-none}")" ]; }
same_bytes() { cmp -s "$1" "$2"; }
inode() { stat -c %i "$1"; }
inode_changed() { [ "$(inode "$1")" != "$2" ]; }
# Waits for the program to end.
await_end() {
  await eval '! kill -0 "$app" 2>/dev/null' || return 1
  wait "$app" || true
  app=
}

wine "$vorlane" >"$work/vorlane.log" 2>&1 &
app=$!
main=$(await_window "Vorlane Project") || { echo "FAIL: the dialog did not open"; exit 1; }
focus "$main"
height() { xdotool getwindowgeometry "$main" | sed -n 's/^ *Geometry: [0-9]*x//p'; }
taller_than() { [ "$(height)" -gt "$1" ]; }
height_is() { [ "$(height)" -eq "$1" ]; }
base=$(height)
xdotool getwindowgeometry "$main" | sed -n 's/^ *Geometry: /dialog size: /p'

# Focus starts on Exit: Tab, and the typed path replaces the one shown.
xdotool key Tab
xdotool type --delay 10 "$(winpath "$work/Pictures/sunset.bmp")"
xdotool key alt+c
if await test -f Pictures/sunset_Compressed.iif && await same_bytes Pictures/sunset_Compressed.iif linux/sunset_Compressed.iif; then
  pass "typed path, Alt+C: the Linux build's bytes"
else
  fail "typed path, Alt+C: not the Linux build's bytes"
fi
if [ -n "$screenshot" ]; then
  sleep 0.5
  timeout 20 import -frame -window "$main" "$screenshot" || fail "no screenshot of the dialog"
  echo "screenshot: $screenshot"
fi

# From Compress, two steps back lead to the edit box. A status longer than
# the status line's three lines makes the dialog taller.
xdotool key shift+Tab shift+Tab
xdotool type --delay 2 "$(winpath "$work/$(printf 'a folder that is not there %.0s' 1 2 3 4 5 6 7 8)/photo.bmp")"
xdotool key alt+c
if await taller_than "$base"; then
  pass "a status of more than three lines: the dialog grows"
else
  fail "a status of more than three lines: the dialog kept its height"
fi

xdotool key shift+Tab shift+Tab
xdotool type --delay 10 "$(winpath "$work/Pictures/sunset_Compressed.iif")"
xdotool key alt+u
restored=Pictures/sunset_Compressed_Decompressed.bmp
if await test -f "$restored" && await same_bytes "$restored" linux/sunset_Compressed_Decompressed.bmp &&
   cmp -s <(tail -c +55 "$restored") <(tail -c +55 Pictures/sunset.bmp); then
  pass "Alt+U: the bitmap's pixels back, in the Linux build's bytes"
else
  fail "Alt+U: not the bitmap back in the Linux build's bytes"
fi
if await height_is "$base"; then
  pass "a status of three lines or fewer: the dialog at its first height"
else
  fail "a status of three lines or fewer: the dialog is $(height) high, not $base"
fi

# Browse: the open-file dialog, a name typed into it.
xdotool key alt+b
if browse=$(await_window "Open Image"); then
  focus "$browse"
  xdotool type --delay 10 "$(winpath "$work/Pictures/plasma.bmp")"
  xdotool key Return
  await no_window "Open Image" || fail "the open-file dialog did not close"
  focus "$main"
  xdotool key alt+c
  if await test -f Pictures/plasma_Compressed.iif && await same_bytes Pictures/plasma_Compressed.iif linux/plasma_Compressed.iif; then
    pass "Browse, a file chosen, Alt+C: the Linux build's bytes"
  else
    fail "Browse, a file chosen, Alt+C: not the Linux build's bytes"
  fi
else
  fail "Alt+B opened no open-file dialog"
fi

# Compress again onto the file just written: the question, No, then Yes.
before=$(inode Pictures/plasma_Compressed.iif)
xdotool key alt+c
if question=$(await_window "Vorlane Project" "$main"); then
  focus "$question"
  xdotool key n
  await no_window "Vorlane Project" "$main" || fail "the question did not close on No"
  if [ "$(inode Pictures/plasma_Compressed.iif)" = "$before" ]; then
    pass "an existing output, No: kept"
  else
    fail "an existing output, No: replaced"
  fi
  focus "$main"
  xdotool key alt+c
  if question=$(await_window "Vorlane Project" "$main"); then
    focus "$question"
    xdotool key y
    if await inode_changed Pictures/plasma_Compressed.iif "$before" &&
       await same_bytes Pictures/plasma_Compressed.iif linux/plasma_Compressed.iif; then
      pass "an existing output, Yes: replaced, by the Linux build's bytes"
    else
      fail "an existing output, Yes: not replaced by the Linux build's bytes"
    fi
  else
    fail "the second Compress onto an existing output asked nothing"
  fi
else
  fail "Compress onto an existing output asked nothing"
fi

# Transparency: asked, Yes compresses without it.
focus "$main"
xdotool key shift+Tab shift+Tab
xdotool type --delay 10 "$(winpath "$work/Pictures/logo.bmp")"
xdotool key alt+c
if question=$(await_window "Vorlane Project" "$main"); then
  focus "$question"
  xdotool key y
  if await test -f Pictures/logo_Compressed.iif && await same_bytes Pictures/logo_Compressed.iif linux/logo_Compressed.iif; then
    pass "transparency, Yes: what iif --drop-alpha writes"
  else
    fail "transparency, Yes: not what iif --drop-alpha writes"
  fi
else
  fail "a bitmap with transparency: nothing asked"
fi

# The About box from the system menu: its last item (Wine puts its own
# "About Wine" before ours).
focus "$main"
xdotool key alt+space
sleep 0.5
xdotool key Up Return
if about=$(await_window "About Vorlane Project"); then
  pass "the system menu's About item opens the About box"
  focus "$about"
  xdotool key Escape
  if await no_window "About Vorlane Project"; then
    pass "Esc closes the About box"
  else
    fail "Esc left the About box open"
  fi
else
  fail "the system menu's last item opened no About box"
fi

# Esc ends the program.
focus "$main"
xdotool key Escape
if await_end; then
  pass "Esc ends the program"
else
  fail "Esc left the program running"
fi

# A path on the command line is in the edit box: Alt+C at once. Its name has
# a space and letters beyond ASCII, which reach the codec as UTF-8 and the
# host as the same bytes.
cp linux/plasma.bmp "Pictures/Öl bild.bmp"
cp linux/plasma_Compressed.iif "linux/Öl bild_Compressed.iif"
wine "$vorlane" "$(winpath "$work/Pictures/Öl bild.bmp")" >>"$work/vorlane.log" 2>&1 &
app=$!
if main=$(await_window "Vorlane Project"); then
  focus "$main"
  xdotool key alt+c
  if await test -f "Pictures/Öl bild_Compressed.iif" &&
     await same_bytes "Pictures/Öl bild_Compressed.iif" "linux/Öl bild_Compressed.iif"; then
    pass "the path given on the command line, Alt+C: the Linux build's bytes"
  else
    fail "the path given on the command line, Alt+C: not the Linux build's bytes"
  fi
  xdotool key Escape
  await_end || fail "Esc left the program running"
else
  fail "the dialog did not open with a path on its command line"
fi

# The inputs and the outputs, nothing else: no temporary file is left.
expected="logo.bmp logo_Compressed.iif plasma.bmp plasma_Compressed.iif sunset.bmp sunset_Compressed.iif sunset_Compressed_Decompressed.bmp Öl bild.bmp Öl bild_Compressed.iif"
left=$(ls -A Pictures | LC_ALL=C sort | tr '\n' ' ' | sed 's/ $//')
if [ "$left" = "$expected" ]; then
  pass "the folder holds the inputs and outputs alone"
else
  fail "the folder holds: $left"
fi
if [ "$failures" -gt 0 ]; then
  echo "$failures failed"
  exit 1
fi
echo "all passed"
