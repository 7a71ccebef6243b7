#!/usr/bin/env bash
# Real image viewers opening an IIF file under a virtual X server: gpicview
# (GTK, through the gdk-pixbuf loader) and qimgv (Qt 5, through the Qt 5
# plugin). Each must show the test picture at 100%, every pixel of it exact,
# somewhere in its window; the window is saved as SCREENSHOTS/VIEWER.png.
#   viewer_test.sh FIND_PICTURE QT5_PLUGIN_PATH SCREENSHOTS
# The environment names the desktop installation's MIME database and loader
# cache (XDG_DATA_DIRS, GDK_PIXBUF_MODULE_FILE). Fails when a program it
# needs is missing (scripts/install-deps.sh installs them all), when the X
# server or a viewer does not start, or when a viewer does not show the
# picture.
set -u
find_picture=$1 qt5_plugins=$2 screenshots=$3
for tool in Xvfb xdotool import convert gpicview qimgv; do
  command -v "$tool" >/dev/null || { echo "FAILED: $tool is not installed; scripts/install-deps.sh installs it" >&2; exit 1; }
done

work=$(mktemp -d)
started=()
cleanup() {
  for pid in "${started[@]}"; do kill "$pid" 2>/dev/null; done
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

# The viewers keep settings and caches; they go into the scratch folder.
export HOME=$work/home XDG_CONFIG_HOME=$work/config XDG_CACHE_HOME=$work/cache XDG_RUNTIME_DIR=$work/runtime
mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" "$XDG_RUNTIME_DIR" "$work/pictures" "$screenshots"
chmod 700 "$XDG_RUNTIME_DIR"
export NO_AT_BRIDGE=1  # no accessibility bus to look for

# A display number of the server's choosing, on a screen of 24-bit colour so
# that pixels come back as they were drawn.
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
started+=($!)
for _ in $(seq 50); do
  [ -s "$work/display" ] && break
  kill -0 "${started[0]}" 2>/dev/null || break
  sleep 0.1
done
[ -s "$work/display" ] || { echo "FAILED: Xvfb did not start: $(tail -n 3 "$work/xvfb.log")" >&2; exit 1; }
export DISPLAY=:$(head -n 1 "$work/display")

# The picture alone in its folder (viewers list the folder's images).
"$find_picture" make "$work/pictures/picture.iif" "$work/picture.ppm" || exit 1

failed=0
# view NAME COMMAND...: starts the viewer on the picture, waits for its
# window, and looks for the picture in grabs of it, a few times while the
# viewer may still be drawing.
view() {
  local name=$1
  shift
  "$@" "$work/pictures/picture.iif" >"$work/$name.log" 2>&1 &
  local pid=$!
  started+=("$pid")
  local window
  window=$(timeout 15 xdotool search --sync --onlyvisible --pid "$pid" 2>/dev/null | head -n 1)
  if [ -z "$window" ]; then
    if kill -0 "$pid" 2>/dev/null; then
      echo "FAILED: $name runs but shows no window within 15 s" >&2
    else
      echo "FAILED: $name could not start: $(tail -n 3 "$work/$name.log")" >&2
    fi
    failed=1
    kill "$pid" 2>/dev/null
    return
  fi
  local found=""
  for _ in 1 2 3 4 5 6 7 8; do
    sleep 0.5
    import -window "$window" -depth 8 "$work/$name.ppm" 2>/dev/null || continue
    if found=$("$find_picture" find "$work/$name.ppm" "$work/picture.ppm" 2>"$work/$name.find"); then
      break
    fi
    found=""
  done
  if [ -n "$found" ]; then
    echo "ok: $name shows the picture at $found in its window \"$(xdotool getwindowname "$window")\""
    convert "$work/$name.ppm" "$screenshots/$name.png"
  else
    echo "FAILED: $name: $(cat "$work/$name.find" 2>/dev/null); its window is in $screenshots/$name-failed.png" >&2
    [ -f "$work/$name.ppm" ] && convert "$work/$name.ppm" "$screenshots/$name-failed.png"
    failed=1
  fi
  kill "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
}

view gpicview gpicview
QT_PLUGIN_PATH=$qt5_plugins view qimgv qimgv

exit $failed
