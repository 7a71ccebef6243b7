#!/usr/bin/env bash
# iif.exe under Wine as a Windows user meets it, held to the Linux build of
# iif: the same help, usage errors, messages and exit statuses, the same bytes
# for every test image (and for the real images of IIF_CORPUS, where there are
# some), and the file rules in their Windows forms.
#   cli_windows_test.sh PATH/TO/iif.exe PATH/TO/linux/iif SAMPLES_FOLDER FUZZ_CORPUS_FOLDER
# WINEPREFIX names the Wine prefix to use; without it one is made in this
# test's temporary folder.
set -u
EXE=$(realpath "$1")
LINUX=$(realpath "$2")
SAMPLES=$(realpath "$3")
CORPUS=$(realpath "$4")
work=$(mktemp -d)
trap '[ "$BASHPID" = "$$" ] && rm -rf "$work"' EXIT
export WINEDEBUG=-all LC_ALL=C.UTF-8  # Wine names files in the locale's character set
if [ -z "${WINEPREFIX:-}" ]; then
  export WINEPREFIX=$work/wine
  wineboot -i >/dev/null 2>&1
fi
passed=0
failed=0

check() {  # check NAME CONDITION...
  local name=$1
  shift
  if "$@"; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    echo "FAILED: $name" >&2
    echo "  stdout: $(head -c 600 "$work/out" 2>/dev/null)" >&2
    echo "  stderr: $(head -c 600 "$work/err" 2>/dev/null)" >&2
  fi
}
win() {  # win ARGS...: iif.exe; sets $status, $work/out and $work/err
  wine "$EXE" "$@" >"$work/out" 2>"$work/err"
  status=$?
}
lin() {  # lin ARGS...: the Linux iif; sets $lstatus, $work/lout and $work/lerr
  "$LINUX" "$@" >"$work/lout" 2>"$work/lerr"
  lstatus=$?
}
is() { [ "$1" = "$2" ]; }
has() { grep -q -F -- "$2" "$1"; }
same() { cmp -s "$1" "$2"; }
# Windows joins the folders it walks with "\".
slashed() { tr '\\' '/' <"$1"; }
same_text() { [ "$(slashed "$1")" = "$(slashed "$2")" ]; }
# The text a console shows, without its escape codes, line ends and spaces
# (Wine's console draws some spaces as cursor moves).
shown() { sed -e 's/\x1b\[[0-9;?]*[A-Za-z]//g' -e 's/\x1b//g' -e 's/\[K//g' "$1" | tr -d ' \r\n'; }

# --- the same help, version and usage errors as on Linux ----------------------------
for args in "--help" "-h" "--version"; do
  # shellcheck disable=SC2086
  win $args
  # shellcheck disable=SC2086
  lin $args
  check "$args: exit 0" is "$status" 0
  check "$args: the Linux text, byte for byte" same "$work/out" "$work/lout"
done
check "--version: PNG files read and written" has "$work/out" "PNG files: read and written (libspng"
for args in "" "squash x.bmp" "compress" "compress --fast x.bmp" "compress a.bmp b.bmp -o c.iif" "compress x.bmp -o" \
  "compress -" "compress - a.bmp -o x.iif" "decompress -" "x.txt" "-v x.txt" "a.bmp notes.txt" "a.bmp -" \
  "info" "info a.iif -o b.bmp" "info a.iif -r" "compress a.bmp --json" "decompress a.iif --map m.png" \
  "info a.iif b.iif --map m.png" "info - --map m.png" "info a.iif --map" "compress -r dir -o x.iif" "compress -j 257 x.bmp"; do
  # shellcheck disable=SC2086
  win $args
  # shellcheck disable=SC2086
  lin $args
  check "usage error '$args': exit 2" is "$status" 2
  check "usage error '$args': Linux's message" same "$work/err" "$work/lerr"
done

# --- the same bytes as Linux ---------------------------------------------------------
# Every bitmap and PNG file of the samples and of the fuzzers' corpus (small
# files of every kind the readers take or refuse), and up to 12 real images:
# compressed by both, then each IIF file decompressed to BMP and PNG by both.
# Where Linux refuses, Windows refuses with the same message and status.
bytes=$work/bytes
mkdir -p "$bytes/w" "$bytes/l"
images=()
for f in "$SAMPLES"/* "$CORPUS"/bitmap/* "$CORPUS"/png/* "$CORPUS"/round_trip/*; do [ -f "$f" ] && images+=("$f"); done
real=0
if [ -n "${IIF_CORPUS:-}" ] && [ -d "$IIF_CORPUS" ]; then
  while IFS= read -r f; do images+=("$f"); real=$((real + 1)); done < <(find "$IIF_CORPUS" -maxdepth 2 -type f \
    \( -iname '*.bmp' -o -iname '*.png' \) | sort | head -n 12)
fi
converted=0
refused=0
for image in "${images[@]}"; do
  name=$(basename "$image")
  win compress --drop-alpha --eight-bit -f "$image" -o "$bytes/w/$name.iif"
  lin compress --drop-alpha --eight-bit -f "$image" -o "$bytes/l/$name.iif"
  check "$name: the same exit status" is "$status" "$lstatus"
  if [ "$lstatus" != 0 ]; then
    check "$name: the same refusal" same "$work/err" "$work/lerr"
    refused=$((refused + 1))
    continue
  fi
  check "$name: the same IIF file" same "$bytes/w/$name.iif" "$bytes/l/$name.iif"
  for kind in bmp png; do
    win decompress -f "$bytes/l/$name.iif" -o "$bytes/w/$name.$kind"
    lin decompress -f "$bytes/l/$name.iif" -o "$bytes/l/$name.$kind"
    check "$name: decompressed to .$kind, the same status" is "$status" "$lstatus"
    if [ "$lstatus" = 0 ]; then
      check "$name: decompressed to .$kind, the same bytes" same "$bytes/w/$name.$kind" "$bytes/l/$name.$kind"
    else
      sed -i "s|$bytes/w/|$bytes/l/|g" "$work/err"
      check "$name: decompressed to .$kind, the same refusal" same "$work/err" "$work/lerr"
    fi
  done
  converted=$((converted + 1))
done
echo "same bytes: $converted images converted both ways ($real of them real images), $refused refused alike"
# iif info tells the same, in text and JSON.
for iif in "$bytes"/l/*.iif; do
  win info "$iif"
  lin info "$iif"
  check "info $(basename "$iif"): Linux's text" same "$work/out" "$work/lout"
  break
done
win info --json "$bytes"/l/*.iif
lin info --json "$bytes"/l/*.iif
check "info --json of every file: Linux's text" same "$work/out" "$work/lout"

# --- messages: iif: PATH: reason, exit 1 ------------------------------------------------
cd "$work" || exit 1
sample=$SAMPLES/sunset.bmp
mkdir -p msg
cp "$sample" msg/in.bmp
printf 'not a picture' >msg/text.bmp
for args in "compress msg/text.bmp" "decompress msg/in.bmp -o msg/x.bmp" "compress msg/in.bmp -o msg/in.bmp -f" \
  "compress msg"; do
  # shellcheck disable=SC2086
  win $args
  # shellcheck disable=SC2086
  lin $args
  check "'$args': exit $lstatus" is "$status" "$lstatus"
  check "'$args': Linux's message" same "$work/err" "$work/lerr"
done
win compress msg/missing.bmp
check "a missing input: exit 1" is "$status" 1
check "... iif: PATH: cannot open: the system's reason" grep -q "^iif: msg/missing.bmp: cannot open: [A-Za-z]" "$work/err"
win compress msg/in.bmp -o msg/no/such/x.iif
check "an output in a missing folder: exit 1" is "$status" 1
check "... cannot write: the system's reason" grep -q "^iif: msg/no/such/x.iif: cannot write: [A-Za-z]" "$work/err"
win compress msg/in.bmp
win compress msg/in.bmp
check "an existing output without -f: exit 1" is "$status" 1
check "... use -f" has "$work/err" "iif: msg/in_Compressed.iif exists; use -f to replace it"
chmod a-w msg/in_Compressed.iif  # Wine shows a file without write bits as read-only
cp msg/in_Compressed.iif msg/kept.iif
win compress -f msg/in.bmp
check "a read-only output with -f: exit 1" is "$status" 1
check "... said so" has "$work/err" "iif: msg/in_Compressed.iif: cannot write: the file is read-only"
check "... and kept" same msg/in_Compressed.iif msg/kept.iif
chmod u+w msg/in_Compressed.iif
win compress -f msg/in.bmp -o MSG/IN.BMP
check "the input in another letter case is the same file" has "$work/err" \
  "iif: MSG/IN.BMP: input and output are the same file"
ln msg/in.bmp msg/hard.bmp
win compress -f msg/in.bmp -o msg/hard.bmp
check "the input through a hard link is the same file" has "$work/err" \
  "iif: msg/hard.bmp: input and output are the same file"
check "... and stays the input" same msg/hard.bmp "$sample"

# --- standard streams, devices, names --------------------------------------------------
lin compress "$sample" -o "$work/reference.iif"
ref=$work/reference.iif
wine "$EXE" compress - -o - <"$sample" >"$work/piped.iif" 2>"$work/err"
check "- -o -: binary both ways, the Linux bytes" same "$work/piped.iif" "$ref"
wine "$EXE" compress - -o - <"$sample" 2>"$work/err" | wine "$EXE" decompress - -o - >"$work/back.bmp" 2>>"$work/err"
check "through a pipe and back: the pixels" cmp -s <(tail -c +55 "$work/back.bmp") <(tail -c +55 "$sample")
mkdir -p dev
cp "$sample" dev/in.bmp
for device in NUL nul '\\.\NUL'; do
  win compress dev/in.bmp -o "$device"
  check "-o $device: exit 0" is "$status" 0
  check "-o $device: nothing made" is "$(ls dev)" "in.bmp"
done
# A name in UTF-8, given in UTF-16 by Windows, printed in UTF-8.
unicode=$work/ünï日本
mkdir -p "$unicode"
cp "$sample" "$unicode/фото.bmp"
win compress -v "$unicode/фото.bmp"
check "a Unicode name: exit 0" is "$status" 0
check "... the output named after it" same "$unicode/фото_Compressed.iif" "$ref"
check "... and named in UTF-8" has "$work/out" "$unicode/фото.bmp -> $unicode/фото_Compressed.iif: "
printf 'not a picture' >"$unicode/текст.bmp"
win compress "$unicode/текст.bmp"
check "... messages name it in UTF-8" has "$work/err" "iif: $unicode/текст.bmp: not a BMP or PNG file"
# Past MAX_PATH.
deep=$work/long
for i in 1 2 3 4 5 6; do deep=$deep/folder-with-a-name-of-fifty-characters-$((1000000000 + i)); done
mkdir -p "$deep"
cp "$sample" "$deep/in.bmp"
win compress "$deep/in.bmp"
check "a path of ${#deep} characters: exit 0" is "$status" 0
check "... the output beside it" same "$deep/in_Compressed.iif" "$ref"
# The output takes the input's modification time.
touch -d '2001-02-03 04:05:06' dev/in.bmp
win compress dev/in.bmp -o dev/timed.iif
check "the modification time is the input's" is "$(stat -c %Y dev/timed.iif)" "$(stat -c %Y dev/in.bmp)"

# --- batches: -r walks folders ------------------------------------------------------------
tree=$work/tree
mkdir -p "$tree/sub/deeper"
cp "$sample" "$tree/a.bmp"
cp "$sample" "$tree/sub/b.BMP"
cp "$sample" "$tree/sub/deeper/c.bmp"
cp "$sample" "$tree/d.bmp"
printf 'keep me' >"$tree/d_Compressed.iif"
printf 'not a picture' >"$tree/sub/broken.bmp"
printf 'notes' >"$tree/sub/notes.txt"
cp -r "$tree" "$work/tree-linux"
win compress -r "$tree"
lin compress -r "$work/tree-linux"
check "-r: Linux's exit status" is "$status" "$lstatus"
sed -i "s|$work/tree-linux|$tree|g" "$work/lout" "$work/lerr"
check "-r: Linux's summary" same_text "$work/out" "$work/lout"
# Files converted at once finish in any order, on either system.
check "-r: Linux's messages" is "$(slashed "$work/err" | sort)" "$(slashed "$work/lerr" | sort)"
for made in a_Compressed.iif sub/b_Compressed.iif sub/deeper/c_Compressed.iif; do
  check "-r: $made, Linux's bytes" same "$tree/$made" "$work/tree-linux/$made"
done
check "-r: the other files left alone" is "$(cd "$tree" && find . | sort)" "$(cd "$work/tree-linux" && find . | sort)"
win decompress -r -q -j 3 "$tree/sub"
check "decompress -r -q: exit 0" is "$status" 0
check "... -q: nothing printed" is "$(cat "$work/out" "$work/err")" ""
check "... the bitmaps" test -s "$tree/sub/deeper/c_Compressed_Decompressed.bmp"
win compress --verify -f "$tree/a.bmp"
check "--verify: exit 0" is "$status" 0

# --- a console: the progress line, and no binary data -------------------------------------
# Under script, Wine makes standard output and error a console.
if command -v script >/dev/null && script -qec true /dev/null >/dev/null 2>&1; then
  script -qec "wine '$EXE' compress -r -f '$tree' 2>&1" /dev/null >"$work/tty" </dev/null
  check "a console: the progress line" grep -q "iif:[0-9]/[0-9]files,[0-9.]*of[0-9.]*MB" <(shown "$work/tty")
  check "... then the summary" grep -q "iif:[0-9]*files,[0-9]*converted,1failed" <(shown "$work/tty")
  script -qec "wine '$EXE' compress -r -f -q '$tree' 2>&1" /dev/null >"$work/tty" </dev/null
  check "... none with -q" bash -c '! grep -q "files, " "$0"' "$work/tty"
  script -qec "wine '$EXE' compress '$sample' -o - 2>&1; echo status=\$?" /dev/null >"$work/tty" </dev/null
  check "binary data to a console: refused" grep -q "refusingtowritebinarydatatoaterminal;use-oFILEorredirect" \
    <(shown "$work/tty")
  check "... exit 1" grep -q "status=1" "$work/tty"
  check "... nothing else shown" test "$(wc -c <"$work/tty")" -lt 6000
else
  echo "skipped: a console (no pseudo-terminal for script)"
fi

# --- Ctrl-C: the temporary file goes, exit 130 ---------------------------------------------
# SIGINT reaches the program as CTRL_C_EVENT. It is sent once the temporary
# file is there (before, it would meet Wine's own start, which ends with 0
# and does nothing) and a moment later; a 4800 x 4800 bitmap of noise,
# verified, on one thread, takes long enough to be caught at several moments.
big=$work/big
mkdir -p "$big"
{
  printf 'BM\x36\xb0\x1e\x04\x00\x00\x00\x00\x36\x00\x00\x00'
  printf '\x28\x00\x00\x00\xc0\x12\x00\x00\xc0\x12\x00\x00\x01\x00\x18\x00'
  printf '\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00'
  head -c $((4800 * 4800 * 3)) /dev/urandom
} >"$big/in.bmp"
lin compress -j 1 "$big/in.bmp" -o "$work/big-reference.iif"
printf 'keep me' >"$work/keep"
declare -A outcomes=()
for delay in 0 0.01 0.03 0.06 0.1 0.15; do
  for existing in no yes; do
    rm -f "$big/out.iif"
    [ $existing = yes ] && cp "$work/keep" "$big/out.iif"
    env --default-signal=INT wine "$EXE" compress -f -j 1 --verify "$big/in.bmp" -o "$big/out.iif" 2>"$work/err" &
    pid=$!
    for _ in $(seq 1 1000); do
      compgen -G "$big/.out.iif.*.tmp" >/dev/null && break
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.005
    done
    sleep "$delay"
    kill -s INT "$pid" 2>/dev/null
    { wait "$pid"; } 2>/dev/null
    status=$?
    outcomes[$status]=$((${outcomes[$status]:-0} + 1))
    what="Ctrl-C ${delay}s into the temporary file, existing output: $existing"
    entries=$(cd "$big" && ls -A | tr '\n' ' ')
    expected="in.bmp $( [ $existing = yes ] || [ -e "$big/out.iif" ] && echo 'out.iif ')"
    check "$what: only the input and the output remain" is "$entries" "$expected"
    case $status in
      0) check "$what: a finished run wrote the whole file" same "$big/out.iif" "$work/big-reference.iif" ;;
      130)
        # Stopped after the file took its place, it is the whole new one.
        if [ -e "$big/out.iif" ] && ! same "$big/out.iif" "$work/big-reference.iif"; then
          check "$what: the old file, whole" same "$big/out.iif" "$work/keep"
        fi
        ;;
      *) check "$what: exit 130 (or 0, finished)" is "$status" 130 ;;
    esac
  done
done
summary=""
for s in "${!outcomes[@]}"; do summary+=" exit $s: ${outcomes[$s]};"; done
echo "interrupted conversions:$summary"
check "some conversions were interrupted" test -n "${outcomes[130]:-}"

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
