#!/usr/bin/env bash
# Makes the benchmark corpus: real images from Debian packages, written as
# uncompressed 24-bit bitmaps in one folder per image class.
#
#   bench/make-corpus.sh OUTDIR
#
#   OUTDIR/photo/         camera photographs shipped as desktop wallpapers
#   OUTDIR/illustration/  drawn or rendered wallpapers and artwork
#   OUTDIR/screenshot/    real programs on a virtual X screen (Xvfb)
#   OUTDIR/icon/          Adwaita icons at a few sizes, and a sheet of them
#   OUTDIR/noise/         one image of random bytes: nothing to compress
#   OUTDIR/manifest.csv   file,class,width,height,package,source per image
#   OUTDIR/packages.txt   versions of the packages the images came from and
#                         of the tools that made them
#
# Every image is a BMP3 file: 54-byte header, 24 bits per pixel, rows stored
# bottom-up, no palette; each one is checked after it is written.
#
# Missing packages are installed with apt-get, as root or through sudo; when
# neither is possible the script names them and stops. Nothing else is
# downloaded. OUTDIR must not exist, be empty, or hold a corpus made by this
# script (which is replaced); inside a git work tree it must be git-ignored.
# Whatever the script starts (Xvfb, the programs on it, temporary files) is
# ended or removed when it exits, and a run that fails leaves no half corpus.
set -euo pipefail

# Packages whose files or programs end up in the images.
SOURCE_PACKAGES=(
  lomiri-wallpapers-16.04       # photographs: dragonfly, mountains, brushes
  plasma-workspace-wallpapers   # photographs and drawings in several sizes
  ukui-wallpapers               # calla: soft gradients
  mate-backgrounds              # a painting
  desktop-base                  # Debian's emerald theme, SVG
  gnome-backgrounds             # flat vector shapes, SVG
  adwaita-icon-theme            # icons
  xterm gtk-3-examples x11-apps # the programs in the screenshots
)
# Packages that make the images. The fonts are what the screenshots show.
TOOL_PACKAGES=(
  imagemagick librsvg2-bin openssl
  xvfb x11-utils x11-xserver-utils fonts-dejavu-core
)

say() { echo "make-corpus: $*" >&2; }
die() { say "$*"; exit 1; }

if [ $# -ne 1 ] || [ -z "$1" ]; then echo "usage: $0 OUTDIR" >&2; exit 2; fi
case $1 in /*) OUT=$1 ;; *) OUT=$PWD/$1 ;; esac
OUT=${OUT%/}
[ -n "$OUT" ] || die "refusing to write into /"
CLASSES=(photo illustration screenshot icon noise)

# --- where the corpus may go --------------------------------------------------

# A corpus inside a git work tree would show up as some 170 MB of untracked
# files, one `git add .` away from a commit: refuse unless the folder is
# git-ignored there. OUTDIR may not exist yet, so ask git from its
# nearest existing parent.
check_not_in_work_tree() {
  local probe=$OUT top
  while [ ! -d "$probe" ]; do probe=$(dirname "$probe"); done
  if ! command -v git >/dev/null; then
    # Without git the ignore rules cannot be read; any .git above means no.
    while :; do
      [ -e "$probe/.git" ] && die "$OUT is inside the git work tree $probe (and git is not installed to read its ignore rules)"
      [ "$probe" = / ] && return
      probe=$(dirname "$probe")
    done
  fi
  top=$(git -C "$probe" rev-parse --show-toplevel 2>/dev/null) || return 0
  git -C "$top" check-ignore -q "$OUT/" ||
    die "$OUT is inside the git work tree $top and not git-ignored; choose a folder outside it (e.g. /tmp/iif-corpus)"
}

# OUTDIR is either new, empty, or an earlier corpus that holds nothing else.
# Returns whether this run creates the folder.
check_out_contents() {
  [ -e "$OUT" ] || return 0
  [ -d "$OUT" ] || die "$OUT exists and is not a folder"
  local entry name
  for entry in "$OUT"/* "$OUT"/.[!.]* "$OUT"/..?*; do
    [ -e "$entry" ] || continue
    name=${entry##*/}
    case " ${CLASSES[*]} manifest.csv packages.txt " in
      *" $name "*) ;;
      *) die "$OUT holds $name, which this script did not make; choose an empty or new folder" ;;
    esac
  done
  return 1
}

# --- packages -----------------------------------------------------------------

install_missing_packages() {
  local p missing=() as_root=()
  for p in "${SOURCE_PACKAGES[@]}" "${TOOL_PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'ok installed' || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return
  if [ "$(id -u)" -ne 0 ]; then
    command -v sudo >/dev/null || die "missing packages: ${missing[*]}; install them (apt-get as root) or run this as root"
    as_root=(sudo)
  fi
  say "installing ${missing[*]}"
  "${as_root[@]}" apt-get update -qq
  "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive \
    apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}

# --- cleaning up --------------------------------------------------------------

SCRATCH=""       # temporary files of this run
XVFB_PID=""      # the X server of the screenshot being taken
CLIENT_PIDS=()   # the programs shown on it
OUT_CREATED=false
DONE=false

# Ends the programs on the X screen, then the server. Each is a child of this
# shell and is waited for, so its process id cannot have been reused when it
# is signalled.
stop_x() {
  local pid
  for pid in "${CLIENT_PIDS[@]}" $XVFB_PID; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  CLIENT_PIDS=()
  XVFB_PID=""
}

# Runs on every exit. After a failure the half-made corpus goes too: the
# benchmark takes an existing folder as a finished corpus.
on_exit() {
  local status=$?
  stop_x
  [ -n "$SCRATCH" ] && rm -rf "$SCRATCH"
  if ! $DONE && [ -n "${OUT:-}" ] && [ -d "$OUT" ]; then
    if $OUT_CREATED; then rm -rf "$OUT"; else clear_out; fi
    say "failed; $OUT holds no corpus"
  fi
  exit "$status"
}

clear_out() {
  local class
  for class in "${CLASSES[@]}"; do rm -rf "${OUT:?}/$class"; done
  rm -f "$OUT/manifest.csv" "$OUT/packages.txt"
}

# --- writing and checking bitmaps ---------------------------------------------

# The 54 header bytes of a file, as decimal numbers.
HEADER=()
read_header() {
  read -r -a HEADER < <(od -An -v -t u1 -N 54 "$1" | tr -s ' \n' '  ')
  [ ${#HEADER[@]} -eq 54 ] || die "$1: shorter than a bitmap header"
}
# Little-endian number of $2 bytes at offset $1 of HEADER.
field() {
  local at=$1 size=$2 value=0 i
  for ((i = size - 1; i >= 0; i--)); do value=$((value * 256 + HEADER[at + i])); done
  echo "$value"
}

# Checks that FILE is what the benchmark expects and prints "WIDTH HEIGHT".
# BITMAPINFOHEADER (40 bytes) right after the 14-byte file header, pixels at
# byte 54, 1 plane, 24 bits, BI_RGB, a positive height (bottom-up), and a file
# size of exactly the header plus rows padded to 4 bytes.
check_bmp() {
  local f=$1 width height row
  read_header "$f"
  [ "${HEADER[0]} ${HEADER[1]}" = "66 77" ] || die "$f: does not start with BM"
  [ "$(field 10 4)" -eq 54 ] || die "$f: pixels do not start at byte 54"
  [ "$(field 14 4)" -eq 40 ] || die "$f: info header is not 40 bytes"
  width=$(field 18 4)
  height=$(field 22 4)
  [ "$(field 26 2)" -eq 1 ] || die "$f: more than one plane"
  [ "$(field 28 2)" -eq 24 ] || die "$f: not 24 bits per pixel"
  [ "$(field 30 4)" -eq 0 ] || die "$f: compressed or with bit fields"
  [ "$width" -gt 0 ] || die "$f: width is 0"
  # A negative height (a top-down image) reads as 2^31 or more here.
  [ "$height" -lt 2147483648 ] || die "$f: rows are stored top-down"
  [ "$height" -gt 0 ] || die "$f: height is 0"
  row=$(((width * 3 + 3) / 4 * 4))
  [ "$(stat -c %s "$f")" -eq $((54 + row * height)) ] || die "$f: size is not 54 + $row x $height bytes"
  echo "$width $height"
}

# A CSV field, quoted when it holds a comma or a quote.
csv() {
  case $1 in
    *[,\"]*) local q=${1//\"/\"\"}; printf '"%s"' "$q" ;;
    *) printf '%s' "$1" ;;
  esac
}

# add_image CLASS NAME PACKAGE SOURCE INPUT [convert options]
# Writes INPUT (a file ImageMagick reads) as OUT/CLASS/NAME.bmp, checks it
# and lists it in the manifest. Transparency is laid on white, since a 24-bit
# bitmap has none; -type TrueColor keeps grey and few-colour images at 24 bits
# instead of a palette.
add_image() {
  local class=$1 name=$2 package=$3 source=$4 input=$5
  shift 5
  local file=$class/$name.bmp size
  mkdir -p "$OUT/$class"
  convert "$input" -auto-orient -strip "$@" -background white -alpha remove -alpha off \
    -depth 8 -type TrueColor "BMP3:$OUT/$file" 2>"$SCRATCH/convert.log" ||
    { cat "$SCRATCH/convert.log" >&2; die "cannot convert $input"; }
  size=$(check_bmp "$OUT/$file")
  printf '%s,%s,%s,%s,%s,%s\n' "$file" "$class" "${size% *}" "${size#* }" \
    "$(csv "$package")" "$(csv "$source")" >> "$OUT/manifest.csv"
  say "  $file  ${size/ /x}"
}

# add_file CLASS NAME FILE [convert options]: an image file that a package
# installs; the package is looked up.
add_file() {
  local class=$1 name=$2 file=$3 package
  shift 3
  [ -f "$file" ] || die "$file is missing"
  package=$(dpkg-query -S "$file" 2>/dev/null | head -n 1 | cut -d: -f1) || true
  [ -n "$package" ] || die "no installed package owns $file"
  add_image "$class" "$name" "$package" "$file" "$file" "$@"
}

# add_svg CLASS NAME FILE WIDTH HEIGHT: a vector image, rendered by librsvg.
add_svg() {
  local class=$1 name=$2 file=$3 width=$4 height=$5 package
  [ -f "$file" ] || die "$file is missing"
  package=$(dpkg-query -S "$file" 2>/dev/null | head -n 1 | cut -d: -f1) || true
  [ -n "$package" ] || die "no installed package owns $file"
  rsvg-convert -w "$width" -h "$height" -o "$SCRATCH/$name.png" "$file"
  add_image "$class" "$name" "$package" "$file (rendered at ${width}x$height)" "$SCRATCH/$name.png"
}

# --- the classes --------------------------------------------------------------

# Camera pictures (JPEG): sensor noise and fine texture, the hardest real
# images for a lossless coder. The bench's --scale mode cuts foliage.
make_photos() {
  say "photos"
  local bg=/usr/share/backgrounds kde=/usr/share/wallpapers
  add_file photo foliage   $bg/Dragonfly_by_Bolly.jpg                  # 4224x3168, leaves against the sky
  add_file photo mountains $bg/picosdeeuropa_by_Aitzol_Berasategi.jpg  # rock, snow, grass
  add_file photo boats     $kde/EveningGlow/contents/images/2560x1600.jpg  # a lake at dusk
  add_file photo pier-gray $kde/ColdRipple/contents/images/2560x1600.jpg   # black and white
  add_file photo brushes   $bg/Picture_1A_by_freespace.jpg             # 1365 wide: rows need padding
}

# Drawn and rendered images: smooth gradients, flat areas, hard edges.
make_illustrations() {
  say "illustrations"
  local bg=/usr/share/backgrounds kde=/usr/share/wallpapers
  add_file illustration patak     $kde/Patak/contents/images/1080x1920.png         # portrait, 3D shapes
  add_file illustration calla     $bg/calla.png                                    # soft gradients
  add_file illustration konqui    $kde/FlyingKonqui/contents/images/2560x1600.png  # flat cartoon
  add_file illustration elephants $bg/mate/abstract/Elephants.jpg                  # a painting
  add_svg  illustration emerald \
    /usr/share/desktop-base/emerald-theme/wallpaper/contents/images/1920x1080.svg 1920 1080
  add_svg  illustration blobs $bg/gnome/blobs-l.svg 2048 2048                       # flat vector shapes
}

# Small images, where the fixed costs of a format count, and a sheet of many
# icons side by side as in a toolbar or sprite sheet.
make_icons() {
  say "icons"
  local adw=/usr/share/icons/Adwaita
  add_file icon folder-16     $adw/16x16/places/folder.png
  add_file icon calculator-48 $adw/48x48/legacy/accessories-calculator.png
  add_file icon trash-256     $adw/256x256/status/user-trash-full.png
  # The first 120 full-colour 48-pixel icons by name, 12 to a row, on the
  # theme's window colour.
  local icons
  mapfile -t icons < <(find $adw/48x48/legacy -name '*.png' ! -name '*symbolic*' | LC_ALL=C sort | head -n 120)
  [ ${#icons[@]} -eq 120 ] || die "fewer than 120 icons in $adw/48x48/legacy"
  montage "${icons[@]}" -background '#f6f5f4' -geometry 48x48+4+4 -tile 12x "$SCRATCH/sheet.png"
  add_image icon sheet-48 adwaita-icon-theme "$adw/48x48/legacy (first 120 icons by name)" "$SCRATCH/sheet.png"
}

# The worst case: bytes with no structure at all. SHAKE256 of nothing,
# stretched to the image's size, gives the same bytes on every machine with
# no pattern for any coder to find.
make_noise() {
  say "noise"
  local width=1024 height=768
  openssl dgst -shake256 -xoflen $((width * height * 3)) -binary < /dev/null > "$SCRATCH/noise.rgb"
  convert -size ${width}x$height -depth 8 "rgb:$SCRATCH/noise.rgb" "$SCRATCH/noise.png"
  add_image noise random generated "SHAKE256 of no input (openssl)" "$SCRATCH/noise.png"
}

# Screenshots of real programs: text, widgets, flat colours. Each scene gets
# its own X server, so no window of one scene is left in the next.
make_screenshots() {
  say "screenshots"
  # Keep the programs' settings and caches out of the user's home, with a
  # fixed theme and font and nothing that blinks or animates.
  export XDG_CONFIG_HOME=$SCRATCH/config XDG_CACHE_HOME=$SCRATCH/cache XDG_DATA_HOME=$SCRATCH/data
  export GSETTINGS_BACKEND=memory NO_AT_BRIDGE=1 GDK_BACKEND=x11 LC_ALL=C.UTF-8
  mkdir -p "$XDG_CONFIG_HOME/gtk-3.0"
  printf '%s\n' '[Settings]' 'gtk-theme-name=Adwaita' 'gtk-font-name=DejaVu Sans 10' \
    'gtk-enable-animations=false' 'gtk-cursor-blink=false' > "$XDG_CONFIG_HOME/gtk-3.0/settings.ini"

  # A desktop: the GTK widget gallery, a terminal with a coloured listing, and
  # two X toolkit programs (no clock: the corpus should not change by the hour).
  # The gallery's pulsing progress bar is the one part that moves: this image
  # differs by a few dozen pixels from run to run, all the others are the same.
  start_x 1920x1080
  show "gtk3-widget-factory" gtk3-widget-factory
  show "listing" xterm -T listing -geometry 100x30+900+500 -bg '#1e1e1e' -fg '#d0d0d0' \
    -fa 'DejaVu Sans Mono' -fs 10 -hold -e ls -l --color=always /usr/share/icons/Adwaita/48x48/legacy
  show "eyes" xeyes -title eyes -geometry 200x150+1500+50
  show "calculator" xcalc -title calculator -geometry +1500+300
  take_screenshot desktop "gtk-3-examples xterm x11-apps" \
    "gtk3-widget-factory, xterm, xeyes and xcalc on a 1920x1080 screen" root
  stop_x

  # Two terminals side by side, black on white and light on dark: mostly text.
  start_x 1920x1080
  show "app-defaults" xterm -T app-defaults -geometry 118x63+0+0 \
    -fa 'DejaVu Sans Mono' -fs 10 -hold -e sed -n 1,62p /etc/X11/app-defaults/XTerm
  show "resources" xterm -T resources -geometry 118x63+960+0 -bg '#002b36' -fg '#93a1a1' \
    -fa 'DejaVu Sans Mono' -fs 10 -hold -e sh -c \
    'grep -n --color=always -i -e color -e font /etc/X11/app-defaults/XTerm | head -n 62'
  take_screenshot terminals xterm "two xterm windows on a 1920x1080 screen" root
  stop_x

  # One application window alone, captured at its own (odd) size.
  start_x 1920x1080
  show "Application Class" gtk3-demo
  take_screenshot gtk3-demo gtk-3-examples "gtk3-demo main window" "Application Class"
  stop_x
}

# start_x WIDTHxHEIGHT: a fresh X server on a free display, dark grey behind
# the windows. -displayfd lets the server pick the display and report it;
# -noreset keeps the grey when xsetroot, the only client yet, disconnects.
start_x() {
  : > "$SCRATCH/display"
  Xvfb -displayfd 3 -screen 0 "$1x24" -nolisten tcp -noreset 3>"$SCRATCH/display" 2>"$SCRATCH/xvfb.log" &
  XVFB_PID=$!
  local i
  for ((i = 0; i < 100; i++)); do
    [ -s "$SCRATCH/display" ] && break
    kill -0 "$XVFB_PID" 2>/dev/null || break
    sleep 0.1
  done
  [ -s "$SCRATCH/display" ] || { cat "$SCRATCH/xvfb.log" >&2; die "Xvfb did not start"; }
  DISPLAY=:$(head -n 1 "$SCRATCH/display")
  export DISPLAY
  xsetroot -solid '#3d4c5c'
}

# The id of the top-level window titled $1 that is on the screen, if any.
# GTK programs also make small unmapped windows of the same title.
visible_window() {
  local id
  for id in $(xwininfo -root -children 2>/dev/null | awk -v t="\"$1\": (" 'index($0, t) { print $1 }'); do
    if xwininfo -id "$id" 2>/dev/null | grep -q 'Map State: IsViewable'; then echo "$id"; return; fi
  done
}

# show TITLE PROGRAM [ARGS]: starts a program on the X screen and waits until
# its window TITLE is shown, then a little longer for it to draw.
show() {
  local title=$1 i
  shift
  "$@" >/dev/null 2>&1 &
  CLIENT_PIDS+=($!)
  for ((i = 0; i < 200; i++)); do
    if [ -n "$(visible_window "$title")" ]; then sleep 1.5; return; fi
    kill -0 "${CLIENT_PIDS[-1]}" 2>/dev/null || die "$1 exited before its window appeared"
    sleep 0.1
  done
  die "the window '$title' of $1 did not appear"
}

# take_screenshot NAME PACKAGES DESCRIPTION WINDOW: WINDOW is root or a title.
take_screenshot() {
  local name=$1 packages=$2 description=$3 window=$4
  [ "$window" = root ] || window=$(visible_window "$window")
  [ -n "$window" ] || die "the window of $name is gone"
  import -window "$window" "$SCRATCH/$name.png"
  add_image screenshot "$name" "$packages" "Xvfb: $description" "$SCRATCH/$name.png"
}

# --- what the images came from ------------------------------------------------

write_packages() {
  {
    echo "# packages the images came from"
    dpkg-query -W -f='${Package} ${Version}\n' "${SOURCE_PACKAGES[@]}"
    echo "# tools that made them"
    dpkg-query -W -f='${Package} ${Version}\n' "${TOOL_PACKAGES[@]}"
  } > "$OUT/packages.txt"
}

# --- main ---------------------------------------------------------------------

check_not_in_work_tree
check_out_contents && OUT_CREATED=true
install_missing_packages

trap on_exit EXIT
trap 'exit 130' INT
trap 'exit 143' TERM HUP
SCRATCH=$(mktemp -d "${TMPDIR:-/tmp}/make-corpus.XXXXXX")
mkdir -p "$OUT"
clear_out
echo "file,class,width,height,package,source" > "$OUT/manifest.csv"

start=$SECONDS
make_photos
make_illustrations
make_icons
make_noise
make_screenshots
write_packages
DONE=true

count=$(($(wc -l < "$OUT/manifest.csv") - 1))
say "$count images, $(du -sh "$OUT" | cut -f1), in $((SECONDS - start)) s: $OUT"
