#!/bin/bash
# Starts the real vorlane dialog under a virtual X server, compresses a small
# bitmap through it as a user would (type the path, Alt+C) and saves pictures
# of the dialog and of its About box.
#
#   app/screenshot.sh [VORLANE] [OUT_DIR]
#
# VORLANE defaults to build-app/app/vorlane, OUT_DIR to app/. Needs Xvfb,
# xauth, xdotool, ImageMagick and the IceWM window manager (for the window
# frame); installs them with apt-get when run as root.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
vorlane=$(realpath "${1:-$here/../build-app/app/vorlane}")
out=$(realpath "${2:-$here}")
[ -x "$vorlane" ] || { echo "screenshot.sh: $vorlane: no such program; build it first" >&2; exit 1; }

missing=()
command -v xvfb-run >/dev/null || missing+=(xvfb)
command -v xauth >/dev/null || missing+=(xauth)
command -v xdotool >/dev/null || missing+=(xdotool)
command -v import >/dev/null || missing+=(imagemagick)
command -v icewm >/dev/null || missing+=(icewm)
if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null; then
    apt-get install -y --no-install-recommends "${missing[@]}"
  else
    echo "screenshot.sh: please install: ${missing[*]}" >&2
    exit 1
  fi
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/pictures"
convert -size 96x64 gradient:'#3060c0-#f0c040' -type truecolor "BMP3:$work/pictures/sunset.bmp"

cat >"$work/session.sh" <<'SESSION'
set -euo pipefail
vorlane=$1 work=$2 out=$3
cd "$work"
icewm 2>/dev/null &
wm=$!
sleep 1
"$vorlane" &
app=$!
window=$(xdotool search --sync --onlyvisible --name '^Vorlane Project$' | head -n 1)
xdotool windowactivate --sync "$window"
sleep 1
# Focus starts on Exit; Tab leads to the edit box.
xdotool key Tab
xdotool type --delay 5 "$work/pictures/sunset.bmp"
xdotool key alt+c
sleep 1
import -frame -window "$window" "$out/screenshot.png"
xdotool key F1
about=$(xdotool search --sync --onlyvisible --name '^About Vorlane Project$' | head -n 1)
xdotool windowactivate --sync "$about"
sleep 1
import -frame -window "$about" "$out/screenshot-about.png"
xdotool key Return
sleep 0.5
xdotool windowactivate --sync "$window"
xdotool key Escape
wait "$app"
kill "$wm"
SESSION

xvfb-run -a -s "-screen 0 1024x600x24 -dpi 96" bash "$work/session.sh" "$vorlane" "$work" "$out"
echo "wrote $out/screenshot.png and $out/screenshot-about.png"
