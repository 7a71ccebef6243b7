#!/usr/bin/env bash
# The iif tool as a user meets it: exit codes, messages, output names, and
# what becomes of the files around a conversion.
#   cli_test.sh PATH/TO/iif PATH/TO/sample.bmp [PATH/TO/iif.1]
set -u
IIF=$(realpath "$1")
SAMPLE=$(realpath "$2")
MANUAL=${3:+$(realpath "$3")}
work=$(mktemp -d)
# Only this shell removes the folder: a command started with & is a copy of
# this shell until it runs the program, and a signal sent to it in that
# moment (as the interrupt checks below send) would run this trap there.
trap '[ "$BASHPID" = "$$" ] && rm -rf "$work"' EXIT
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
    echo "  stdout: $(cat "$work/out" 2>/dev/null)" >&2
    echo "  stderr: $(cat "$work/err" 2>/dev/null)" >&2
  fi
}

run() {  # run ARGS...: sets $status, $work/out and $work/err
  "$IIF" "$@" >"$work/out" 2>"$work/err"
  status=$?
}

is() { [ "$1" = "$2" ]; }
empty() { [ ! -s "$1" ]; }
has() { grep -q -F -- "$2" "$1"; }

# A 1 x 1 bitmap of 32 bits per pixel, byte by byte.
bmp32() {
  printf 'BM\x3a\x00\x00\x00\x00\x00\x00\x00\x36\x00\x00\x00'
  printf '\x28\x00\x00\x00\x01\x00\x00\x00\x01\x00\x00\x00\x01\x00\x20\x00'
  printf '\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00'
  printf '\x1e\x14\x0a\xff'
}

mkdir -p "$work/pics.v2" "$work/elsewhere"
cp "$SAMPLE" "$work/pics.v2/photo.bmp"

# --- help, version and usage errors --------------------------------------------
run --help
check "--help exits 0" is "$status" 0
check "--help shows the usage" has "$work/out" "usage: iif compress"
run --version
check "--version exits 0" is "$status" 0
check "--version names the tool" has "$work/out" "iif 1."
for args in "" "squash x.bmp" "compress" "compress --fast x.bmp" "compress a.bmp b.bmp -o c.iif" "compress x.bmp -o" \
  "compress -" "compress - a.bmp -o x.iif" "decompress -" "x.txt" "-v x.txt" "a.bmp notes.txt" "a.bmp -" \
  "info" "info a.iif -o b.bmp" "info a.iif -r" "compress a.bmp --json" "decompress a.iif --map m.png" \
  "info a.iif b.iif --map m.png" "info - --map m.png" "info a.iif --map" "compress -r dir -o x.iif"; do
  # shellcheck disable=SC2086
  run $args
  check "usage error for '$args' exits 2" is "$status" 2
  check "usage error for '$args' explains" has "$work/err" "usage:"
done

# The manual page tells of every option the help does.
if [ -n "$MANUAL" ]; then
  run --help
  for option in $(grep -oE -- '--[a-z][a-z-]+' "$work/out" | sort -u); do
    check "the manual page tells of $option" grep -q -F -- "${option//-/\\-}" "$MANUAL"
  done
fi

# --- compress and decompress beside the input, from another folder --------------
cd "$work/elsewhere" || exit 1
run compress "$work/pics.v2/photo.bmp"
check "compress exits 0" is "$status" 0
check "compress is silent" empty "$work/out"
check "compress prints no warning" empty "$work/err"
check "output beside the input" test -s "$work/pics.v2/photo_Compressed.iif"
check "nothing in the current folder" is "$(ls -A "$work/elsewhere")" ""
run decompress "$work/pics.v2/photo_Compressed.iif"
check "decompress exits 0" is "$status" 0
check "decompressed name" test -s "$work/pics.v2/photo_Compressed_Decompressed.bmp"
# Same pixels: the sample is a canonical 54-byte-header bitmap, so apart from
# its resolution fields (bytes 39..46) the files are equal.
check "same pixels back" cmp -s <(tail -c +55 "$SAMPLE") <(tail -c +55 "$work/pics.v2/photo_Compressed_Decompressed.bmp")

# --- -o and -v ---------------------------------------------------------------------
run compress "$work/pics.v2/photo.bmp" -o "$work/named.iif" -v
check "-o exits 0" is "$status" 0
check "-o writes that file" cmp -s "$work/named.iif" "$work/pics.v2/photo_Compressed.iif"
check "-v reports sizes" has "$work/out" "photo.bmp -> $work/named.iif: "
run -- decompress "$work/named.iif"
check "an unknown command is not mistaken for a file" is "$status" 2

# --- failures: iif: PATH: reason, exit 1, the other files still converted ---------
run compress "$work/missing.bmp"
check "missing input exits 1" is "$status" 1
check "missing input message" has "$work/err" "iif: $work/missing.bmp: cannot open: No such file or directory"
cp "$work/pics.v2/photo.bmp" "$work/second.bmp"
run compress "$work/missing.bmp" "$work/second.bmp"
check "one failure among several exits 1" is "$status" 1
check "the other input is still converted" test -s "$work/second_Compressed.iif"
printf 'not a picture' >"$work/text.bmp"
run compress "$work/text.bmp"
check "not a bitmap exits 1" is "$status" 1
check "not a bitmap message" has "$work/err" "iif: $work/text.bmp: not a BMP or PNG file"
check "no output for a refused input" test ! -e "$work/text_Compressed.iif"
run decompress "$work/pics.v2/photo.bmp" -o "$work/pics.v2/photo_Compressed.iif"
check "a bitmap given to decompress exits 1" is "$status" 1
check "the existing output is untouched" cmp -s "$work/named.iif" "$work/pics.v2/photo_Compressed.iif"
run compress "$work/pics.v2/photo.bmp" -o "$work/no/such/folder/x.iif"
check "unwritable output exits 1" is "$status" 1
check "unwritable output message" has "$work/err" "iif: $work/no/such/folder/x.iif: cannot write:"

# --- 32-bit input --------------------------------------------------------------------
bmp32 >"$work/alpha.bmp"
run compress "$work/alpha.bmp"
check "32-bit input exits 0" is "$status" 0
check "32-bit input warns" has "$work/err" "iif: $work/alpha.bmp: warning: 32-bit bitmap; its fourth channel is not kept"
run compress "$work/alpha.bmp" -q -f
check "-q silences the warning" empty "$work/err"
run decompress "$work/alpha_Compressed.iif"
check "32-bit round trip" is "$(tail -c 4 "$work/alpha_Compressed_Decompressed.bmp" | od -An -tx1 | tr -d ' \n')" "1e140a00"

# --- output targets: what each kind of path gets ------------------------------------
# Each row sets up a folder holding in.bmp, runs iif there and checks the exit
# status, the message, the bytes that arrived and what the path is afterwards.
# A listing of the folder before and after shows that nothing else appeared.
"$IIF" compress "$SAMPLE" -o "$work/reference.iif" || exit 1
ref=$work/reference.iif
printf 'keep me' >"$work/keep"

listing() { (cd "$1" && find . -mindepth 1 -printf '%p %y\n' | sort); }
same_bytes() { cmp -s "$1" "$2"; }
is_link_to() { [ -L "$1" ] && [ "$(readlink "$1")" = "$2" ]; }
nodes_ok() {  # whether this folder's file system lets device nodes work
  mknod "$1/probe" c 1 3 2>/dev/null && printf x >"$1/probe" 2>/dev/null
  local ok=$?
  rm -f "$1/probe"
  return $ok
}

# row NAME STATUS MESSAGE|- : runs setup_NAME, which prepares the folder and
# sets args; then iif with args, or run_NAME where a row needs a redirection;
# then after_NAME for the path checks.
row() {
  local name=$1 want_status=$2 want_message=$3
  dir=$work/target-$name
  mkdir -p "$dir"
  cp "$SAMPLE" "$dir/in.bmp"
  args=() skip=""
  cd "$dir" || exit 1
  "setup_$name"
  if [ -n "$skip" ]; then
    echo "skipped: $name ($skip)"
    cd "$work" || exit 1
    return
  fi
  local before
  before=$(listing "$dir")
  if declare -F "run_$name" >/dev/null; then "run_$name"; else run "${args[@]}"; fi
  check "$name: exit status $want_status" is "$status" "$want_status"
  if [ "$want_message" = - ]; then
    check "$name: no message" empty "$work/err"
  else
    check "$name: message" has "$work/err" "$want_message"
  fi
  check "$name: input untouched" same_bytes "$dir/in.bmp" "$SAMPLE"
  "after_$name"
  local expected_new=${new_entries:-}
  check "$name: nothing else in the folder" is "$(listing "$dir")" \
    "$(printf '%s\n%s' "$before" "$expected_new" | sed '/^$/d' | sort)"
  new_entries=""
  cd "$work" || exit 1
}

setup_symlink_to_file() { cp "$work/keep" real.iif; ln -s real.iif out.iif; args=(compress -f in.bmp -o out.iif); }
after_symlink_to_file() {
  check "symlink: the link stays a link" is_link_to out.iif real.iif
  check "symlink: its target holds the IIF file" same_bytes real.iif "$ref"
}
setup_symlink_chain() { mkdir sub; cp "$work/keep" sub/real.iif; ln -s real.iif sub/link; ln -s sub/link out.iif
  args=(compress -f in.bmp -o out.iif); }
after_symlink_chain() {
  check "symlink chain: both links stay" is_link_to out.iif sub/link
  check "symlink chain: the last link stays" is_link_to sub/link real.iif
  check "symlink chain: the file at its end is replaced" same_bytes sub/real.iif "$ref"
}
setup_dangling_symlink() { ln -s made.iif out.iif; args=(compress in.bmp -o out.iif); }
after_dangling_symlink() {
  check "dangling symlink: stays a link" is_link_to out.iif made.iif
  check "dangling symlink: its target is created" same_bytes made.iif "$ref"
  new_entries="./made.iif f"
}
setup_fifo_with_reader() { mkfifo out.fifo; args=(compress in.bmp -o out.fifo); }
run_fifo_with_reader() {
  cat out.fifo >"$work/from-fifo" &
  local reader=$!
  run "${args[@]}"
  wait "$reader"
}
after_fifo_with_reader() {
  check "FIFO: stays a FIFO" test -p out.fifo
  check "FIFO: the reader got the IIF file" same_bytes "$work/from-fifo" "$ref"
}
setup_null_device() {
  if [ "$(id -u)" != 0 ]; then skip="needs root for mknod"; return; fi
  if ! nodes_ok "$dir"; then skip="device nodes do not work in $dir"; return; fi
  mknod null c 1 3
  args=(compress in.bmp -o null)
}
after_null_device() {
  check "null device: still a character device" test -c null
  check "null device: still 1, 3" is "$(stat -c '%t,%T' null)" "1,3"
}
# A link to a descriptor (as /dev/stdout is) means the open file behind it,
# written at its offset: here standard output, opened for appending.
setup_descriptor_link() { ln -s /proc/self/fd/1 out.iif; args=(compress in.bmp -o out.iif); }
run_descriptor_link() { cp "$work/keep" "$work/appended"; "$IIF" "${args[@]}" >>"$work/appended" 2>"$work/err"; status=$?; }
after_descriptor_link() {
  check "descriptor link: stays a link" is_link_to out.iif /proc/self/fd/1
  check "descriptor link: appended to what the descriptor holds" same_bytes "$work/appended" <(cat "$work/keep" "$ref")
}
setup_standard_output() { :; }
run_standard_output() { "$IIF" compress in.bmp -o - >"$work/from-stdout" 2>"$work/err"; status=$?; }
after_standard_output() {
  check "-o -: the IIF file on standard output" same_bytes "$work/from-stdout" "$ref"
  check "-o -: no file named -" test ! -e ./-
}
setup_standard_input() { :; }
run_standard_input() { "$IIF" compress - -o out.iif <in.bmp >"$work/out" 2>"$work/err"; status=$?; }
after_standard_input() {
  check "- as input: read from standard input" same_bytes out.iif "$ref"
  new_entries="./out.iif f"
}
setup_pipe() { :; }
run_pipe() {
  "$IIF" compress - -o - <in.bmp 2>"$work/err" | "$IIF" decompress - -o - >"$work/from-pipe" 2>>"$work/err"
  status=$?
}
after_pipe() {
  check "- -o -: the pixels come through a pipe both ways" cmp -s <(tail -c +55 "$work/from-pipe") <(tail -c +55 "$SAMPLE")
}
setup_same_name() { args=(compress in.bmp -o in.bmp -f); }
after_same_name() { :; }
setup_same_hard_link() { ln in.bmp hard.bmp; args=(compress in.bmp -o hard.bmp -f); }
after_same_hard_link() { check "hard link: still the input" is "$(stat -c %h in.bmp)" 2; }
setup_same_symlink() { ln -s in.bmp sym.bmp; args=(compress -f in.bmp -o sym.bmp); }
after_same_symlink() { check "symlink to the input: stays a link" is_link_to sym.bmp in.bmp; }
setup_same_through_stdin() { :; }
run_same_through_stdin() { "$IIF" compress - -o in.bmp -f <in.bmp >"$work/out" 2>"$work/err"; status=$?; }
after_same_through_stdin() { :; }
setup_existing() { cp "$work/keep" out.iif; args=(compress in.bmp -o out.iif); }
after_existing() { check "existing: untouched" same_bytes out.iif "$work/keep"; }
setup_existing_default_name() { cp "$work/keep" in_Compressed.iif; args=(compress in.bmp); }
after_existing_default_name() { check "existing default name: untouched" same_bytes in_Compressed.iif "$work/keep"; }
setup_existing_forced() { cp "$work/keep" out.iif; args=(compress in.bmp -o out.iif --force); }
after_existing_forced() { check "-f: replaced" same_bytes out.iif "$ref"; }
setup_folder() { mkdir out.iif; args=(compress in.bmp -o out.iif -f); }
after_folder() { check "folder: still a folder" test -d out.iif; }
setup_terminal() {
  if ! command -v script >/dev/null || ! script -qec true /dev/null >/dev/null 2>&1; then
    skip="no pseudo-terminal"; return
  fi
}
run_terminal() {
  # script gives the command a pseudo-terminal as standard output; its own
  # output is that terminal's, so stderr is folded in.
  script -qec "'$IIF' compress in.bmp -o - 2>&1; echo \"status=\$?\"" /dev/null >"$work/err" </dev/null
  status=$(sed -n 's/^status=\([0-9]*\).*/\1/p' "$work/err" | tr -d '\r')
}
after_terminal() { check "terminal: no binary data shown, only the message" test "$(wc -c <"$work/err")" -lt 200; }

row symlink_to_file 0 -
row symlink_chain 0 -
row dangling_symlink 0 -
row fifo_with_reader 0 -
row null_device 0 -
row descriptor_link 0 -
row standard_output 0 -
row standard_input 0 -
row pipe 0 -
row same_name 1 "iif: in.bmp: input and output are the same file"
row same_hard_link 1 "iif: hard.bmp: input and output are the same file"
row same_symlink 1 "iif: sym.bmp: input and output are the same file"
row same_through_stdin 1 "iif: in.bmp: input and output are the same file"
row existing 1 "iif: out.iif exists; use -f to replace it"
row existing_default_name 1 "iif: in_Compressed.iif exists; use -f to replace it"
row existing_forced 0 -
row folder 1 "iif: out.iif: cannot write: it is a folder"
row terminal 1 "iif: standard output: refusing to write binary data to a terminal; use -o FILE or redirect"

# --- permissions, times and owner: the output is never more open than its sources -----
# input mode, mode of the file replaced (- for none), expected output mode.
# "stdin" reads the bitmap from standard input, which gives no mode: the
# output then has a plain create's (0666 less the umask 027 set here).
perms=$work/perms
mkdir -p "$perms"
while read -r input_mode target_mode want; do
  rm -f "$perms"/*
  cp "$SAMPLE" "$perms/in.bmp"
  [ "$target_mode" != - ] && { cp "$work/keep" "$perms/out.iif"; chmod "$target_mode" "$perms/out.iif"; }
  if [ "$input_mode" = stdin ]; then
    (umask 027; "$IIF" compress -f - -o "$perms/out.iif" <"$perms/in.bmp" 2>"$work/err")
  else
    chmod "$input_mode" "$perms/in.bmp"
    (umask 022; "$IIF" compress -f "$perms/in.bmp" -o "$perms/out.iif" 2>"$work/err")
  fi
  status=$?
  check "mode $input_mode over $target_mode: exit 0" is "$status" 0
  check "mode $input_mode over $target_mode gives $want" is "$(stat -c %a "$perms/out.iif")" "$want"
done <<'TABLE'
644 - 644
600 - 600
640 - 640
444 - 444
755 - 755
644 600 600
600 644 600
664 644 644
755 666 644
644 444 444
stdin - 640
stdin 600 600
TABLE
rm -f "$perms"/*
cp "$SAMPLE" "$perms/in.bmp"
touch -d '2001-02-03 04:05:06' "$perms/in.bmp"
run compress "$perms/in.bmp" -o "$perms/out.iif"
check "the modification time is the input's" is "$(stat -c %Y "$perms/out.iif")" "$(stat -c %Y "$perms/in.bmp")"
run decompress "$perms/out.iif" -o "$perms/back.bmp"
check "and the decompressed file's too" is "$(stat -c %Y "$perms/back.bmp")" "$(stat -c %Y "$perms/in.bmp")"
if [ "$(id -u)" = 0 ] && getent passwd nobody >/dev/null; then
  group=$(id -gn nobody)
  chown nobody:"$group" "$perms/in.bmp"
  run compress -f "$perms/in.bmp" -o "$perms/out.iif"
  check "as root the owner and group are the input's" is "$(stat -c %U:%G "$perms/out.iif")" "nobody:$group"
else
  echo "skipped: owner and group (needs root and a user nobody)"
fi

# --- an interrupted conversion leaves the complete output or nothing -----------------
# A 2400 x 2400 bitmap of noise on one thread takes long enough to be caught
# at several moments.
big=$work/big
mkdir -p "$big"
{
  printf 'BM\x36\xd2\x41\x01\x00\x00\x00\x00\x36\x00\x00\x00'
  printf '\x28\x00\x00\x00\x60\x09\x00\x00\x60\x09\x00\x00\x01\x00\x18\x00'
  printf '\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00'
  head -c $((2400 * 2400 * 3)) /dev/urandom
} >"$big/in.bmp"
"$IIF" compress -j 1 "$big/in.bmp" -o "$work/big-reference.iif" || exit 1
declare -A outcomes=()
killed_between=0
for signal in TERM INT KILL; do
  for delay in 0 0.01 0.03 0.06 0.1 0.2 0.4; do
    for existing in no yes; do
      rm -f "$big/out.iif"
      [ $existing = yes ] && cp "$work/keep" "$big/out.iif"
      # Started in the background, a command would ignore SIGINT; it is given
      # the default action back, as a foreground command has it.
      env --default-signal=INT "$IIF" compress -f -j 1 "$big/in.bmp" -o "$big/out.iif" 2>"$work/err" &
      pid=$!
      sleep "$delay"
      kill -s "$signal" "$pid" 2>/dev/null
      { wait "$pid"; } 2>/dev/null
      status=$?
      outcomes[$status]=$((${outcomes[$status]:-0} + 1))
      what="SIG$signal after ${delay}s, existing output: $existing"
      # Replacing a file takes a link and a rename; SIGKILL, which nothing can
      # catch, may fall between the two and leave the finished new file under
      # its hidden temporary name. Nothing else may remain.
      if [ "$signal" = KILL ] && [ $existing = yes ] && compgen -G "$big/.out.iif.*.tmp" >/dev/null; then
        for left in "$big"/.out.iif.*.tmp; do
          check "$what: a file left by SIGKILL is the whole new one" same_bytes "$left" "$work/big-reference.iif"
          rm -f "$left"
          killed_between=$((killed_between + 1))
        done
      fi
      entries=$(cd "$big" && ls -A | tr '\n' ' ')
      expected="in.bmp $( [ $existing = yes ] || [ -e "$big/out.iif" ] && echo 'out.iif ')"
      [ "$entries" = "$expected" ] || echo "  $what: the folder holds: $entries" >&2
      check "$what: only the input and the output remain" is "$entries" "$expected"
      if [ -e "$big/out.iif" ]; then
        if ! cmp -s "$big/out.iif" "$work/big-reference.iif"; then
          check "$what: the output is the old file, whole" same_bytes "$big/out.iif" "$work/keep"
        fi
      fi
      case $status in
        0) check "$what: a finished run reports success" same_bytes "$big/out.iif" "$work/big-reference.iif" ;;
        *) check "$what: ended by the signal" is "$status" "$((128 + $(kill -l "$signal")))" ;;
      esac
    done
  done
done

summary=""
for s in "${!outcomes[@]}"; do summary+=" exit $s: ${outcomes[$s]};"; done
echo "interrupted conversions:$summary killed between link and rename: $killed_between"

# --- 32-bit bitmaps: transparency is never dropped unasked ---------------------------
# 2 x 1 pixels. With an alpha mask (BI_ALPHABITFIELDS, masks B G R A after
# the 40-byte header) or without (plain), and the fourth bytes of the two pixels.
bmp32_of() {  # bmp32_of masked|plain FOURTH1 FOURTH2
  if [ "$1" = masked ]; then
    printf 'BM\x4e\x00\x00\x00\x00\x00\x00\x00\x46\x00\x00\x00'
    printf '\x28\x00\x00\x00\x02\x00\x00\x00\x01\x00\x00\x00\x01\x00\x20\x00\x06\x00\x00\x00'
  else
    printf 'BM\x3e\x00\x00\x00\x00\x00\x00\x00\x36\x00\x00\x00'
    printf '\x28\x00\x00\x00\x02\x00\x00\x00\x01\x00\x00\x00\x01\x00\x20\x00\x00\x00\x00\x00'
  fi
  printf '\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00'
  [ "$1" = masked ] && printf '\x00\x00\xff\x00\x00\xff\x00\x00\xff\x00\x00\x00\x00\x00\x00\xff'
  printf "\\x1e\\x14\\x0a\\x$2\\x33\\x22\\x11\\x$3"
}
alpha=$work/alpha32
mkdir -p "$alpha"
transparency="has transparency, which IIF cannot keep; use --drop-alpha to convert without it"
fourth="warning: 32-bit bitmap; its fourth channel is not kept"
# kind, fourth bytes, option, exit status, message (- for none)
while read -r kind a b option want_status want; do
  rm -f "$alpha"/*
  bmp32_of "$kind" "$a" "$b" >"$alpha/in.bmp"
  opts=()
  [ "$option" != - ] && opts=("$option")
  run compress "$alpha/in.bmp" "${opts[@]}"
  what="$kind 32-bit, fourth bytes $a $b, ${option/-/no option}"
  check "$what: exit $want_status" is "$status" "$want_status"
  case $want in
    -) check "$what: no message" empty "$work/err" ;;
    transparency) check "$what: refused as transparent" has "$work/err" "iif: $alpha/in.bmp: $transparency" ;;
    fourth) check "$what: warns" has "$work/err" "iif: $alpha/in.bmp: $fourth" ;;
  esac
  if [ "$want_status" = 0 ]; then
    run decompress "$alpha/in_Compressed.iif"
    check "$what: blue, green and red come back" is \
      "$(tail -c 8 "$alpha/in_Compressed_Decompressed.bmp" | od -An -tx1 | tr -d ' \n')" "1e140a0033221100"
  else
    check "$what: no output" test ! -e "$alpha/in_Compressed.iif"
  fi
done <<'TABLE'
masked ff 80 - 1 transparency
masked ff 80 --drop-alpha 0 -
masked ff ff - 0 -
masked ff ff --drop-alpha 0 -
plain 00 00 - 0 -
plain 00 00 --drop-alpha 0 -
plain 00 7f - 0 fourth
plain 00 7f --drop-alpha 0 -
TABLE

# --- no command word: the file's name says which way -----------------------------------
bare=$work/bare
mkdir -p "$bare"
cp "$SAMPLE" "$bare/photo.bmp"
run "$bare/photo.bmp"
check "iif FILE.bmp compresses" is "$status" 0
check "iif FILE.bmp writes the IIF file beside it" cmp -s "$bare/photo_Compressed.iif" "$ref"
run -q "$bare/photo_Compressed.iif"
check "iif -q FILE.iif decompresses" is "$status" 0
check "iif FILE.iif writes the bitmap beside it" \
  cmp -s <(tail -c +55 "$bare/photo_Compressed_Decompressed.bmp") <(tail -c +55 "$SAMPLE")
cp "$bare/photo.bmp" "$bare/SHOUT.BMP"
run "$bare/SHOUT.BMP" "$bare/photo.bmp" -f
check "the extension in any case, several files" is "$status" 0
check "... both written" test -s "$bare/SHOUT_Compressed.iif"
run "$bare/missing.bmp"
check "a missing FILE.bmp is a failed conversion, not a usage error" is "$status" 1

# --- PNG files in and out ---------------------------------------------------------------
png=$work/png
mkdir -p "$png"
if "$IIF" --version | grep -q "PNG files: read and written"; then
  run decompress "$ref" -o "$png/photo.png"
  check "decompress -o x.png exits 0" is "$status" 0
  check "... writes a PNG file" is "$(head -c 8 "$png/photo.png" | od -An -tx1 | tr -d ' \n')" "89504e470d0a1a0a"
  # Pillow, a reader of its own, sees in the PNG file the bitmap's pixels.
  for pil in /usr/bin/python3 python3 ""; do
    [ -n "$pil" ] && command -v "$pil" >/dev/null && "$pil" -c 'import PIL' 2>/dev/null && break
  done
  if [ -n "$pil" ]; then
    check "Pillow reads the PNG file as the bitmap's pixels" "$pil" -c '
import sys
from PIL import Image
png, bmp = Image.open(sys.argv[1]), Image.open(sys.argv[2])
assert png.format == "PNG" and png.mode == "RGB", (png.format, png.mode)
assert png.size == bmp.size and png.tobytes() == bmp.convert("RGB").tobytes()
' "$png/photo.png" "$SAMPLE"
  else
    echo "skipped: Pillow reading the PNG file (Pillow not installed)"
  fi
  run compress "$png/photo.png" -o "$png/photo.iif"
  check "compress of the PNG file exits 0" is "$status" 0
  check "... gives back the same IIF file" cmp -s "$png/photo.iif" "$ref"
  cp "$png/photo.png" "$png/named_wrongly.bmp"
  run compress "$png/named_wrongly.bmp" -o "$png/wrong.iif"
  check "a PNG file is told by its content" cmp -s "$png/wrong.iif" "$ref"
  run decompress "$ref" -o "$png/photo.png"
  check "an existing PNG output is refused" has "$work/err" "iif: $png/photo.png exists; use -f to replace it"
  # A 1 x 1 grey PNG of 16 bits, value 0x1234: refused, or kept as 0x12 with --eight-bit.
  if command -v python3 >/dev/null; then
    python3 -c '
import struct, sys, zlib
def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
ihdr = struct.pack(">IIBBBBB", 1, 1, 16, 0, 0, 0, 0)
png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + chunk(b"IDAT", zlib.compress(b"\x00\x12\x34")) + chunk(b"IEND", b"")
open(sys.argv[1], "wb").write(png)
' "$png/grey16.png"
    run compress "$png/grey16.png"
    check "a 16-bit PNG file is refused" is "$status" 1
    check "... saying what gets past it" has "$work/err" "16 bits per channel, which IIF cannot keep; use --eight-bit"
    check "... leaving nothing" test ! -e "$png/grey16_Compressed.iif"
    run compress "$png/grey16.png" --eight-bit
    run decompress "$png/grey16_Compressed.iif"
    check "--eight-bit keeps the high byte" \
      is "$(tail -c 4 "$png/grey16_Compressed_Decompressed.bmp" | od -An -tx1 | tr -d ' \n')" "12121200"
  fi
else
  run decompress "$ref" -o "$png/photo.png"
  check "without libspng a PNG output is refused" has "$work/err" "built without libspng"
  check "... leaving nothing" test ! -e "$png/photo.png"
fi

# --- info ---------------------------------------------------------------------------------
# A 48 x 16 file of three blocks whose layouts are known: a palette of one
# colour (5 bytes), raw pixels (770), a range block (7) whose red width is
# the argument.
known() {  # known RED_WIDTH_IN_HEX
  printf '\x30\x00\x00\x00\x10\x00\x00\x00\x18\x00\x00\x00\x0e\x03\x00\x00'
  printf '\x01\x00\x20\x40\x60'
  printf '\x00\xff'
  head -c 768 /dev/zero | tr '\0' '\125'
  printf "\\x03\\x0a\\x$1\\x14\\x00\\x1e\\x00"
}
info=$work/info
mkdir -p "$info"
known 00 >"$info/known.iif"
run info "$info/known.iif"
check "info exits 0 on a well-formed file" is "$status" 0
check "info names the size and bits" has "$work/out" "known.iif: 48 x 16, 24 bits per pixel, well formed"
check "info counts the blocks" has "$work/out" "3 blocks (3 x 1)"
for row in "raw 1 770" "palette 1 5" "slices 0 0" "range 1 7"; do
  read -r mode blocks bytes <<<"$row"
  check "info: $mode has $blocks block(s) of $bytes bytes" \
    is "$(awk -v m="$mode" '$1 == m {print $2, $4}' "$work/out")" "$blocks $bytes"
done
# The 24-bit bitmap of 48 x 16 pixels: a 54-byte header and 16 rows of 144 bytes.
ratio=$(awk -v size="$(stat -c %s "$info/known.iif")" 'BEGIN { printf "%.2f", (54 + 16 * 144) / size }')
check "info gives the ratio to the 24-bit bitmap" has "$work/out" "ratio to the 24-bit bitmap (2358 bytes): $ratio"
if command -v python3 >/dev/null; then
  run info --json "$info/known.iif" "$info/known.iif"
  check "--json exits 0" is "$status" 0
  check "--json parses" python3 -m json.tool "$work/out"
  check "--json holds the counts" python3 -c '
import json, sys
files = json.load(open(sys.argv[1]))
assert len(files) == 2 and files[0]["well_formed"] and files[0]["error"] is None
modes = files[0]["modes"]
assert [modes[k]["blocks"] for k in ("raw", "palette", "slices", "range")] == [1, 1, 0, 1], modes
assert [modes[k]["bytes"] for k in ("raw", "palette", "slices", "range")] == [770, 5, 0, 7], modes
' "$work/out"
fi
known 09 >"$info/damaged.iif"
run info "$info/damaged.iif" "$info/known.iif"
check "a damaged file makes info exit 1" is "$status" 1
check "... named with the block that fails" has "$work/out" \
  "damaged.iif: 48 x 16, 24 bits per pixel, damaged: invalid IIF file: block 2 (at payload byte 775): a range block has deltas wider than 8 bits"
check "... and the good file still told" has "$work/out" "known.iif: 48 x 16, 24 bits per pixel, well formed"
if command -v python3 >/dev/null; then
  run info --json "$info/damaged.iif"
  check "--json of a damaged file" python3 -c '
import json, sys
f = json.load(open(sys.argv[1]))[0]
assert not f["well_formed"] and f["error"]["block"] == 2 and f["error"]["offset"] == 775, f
assert f["blocks_read"] == 2
' "$work/out"
fi
printf 'short' >"$info/short.iif"
run info "$info/short.iif"
check "a file too short for a header is damaged" has "$work/out" "short.iif: damaged: truncated IIF file"
if "$IIF" --version | grep -q "PNG files: read and written"; then
  run info --map "$info/map.png" "$info/known.iif"
  check "--map exits 0" is "$status" 0
  # Width and height, in the IHDR chunk.
  check "the map has the image's size" \
    is "$(head -c 24 "$info/map.png" | tail -c 8 | od -An -tx1 | tr -d ' \n')" "0000003000000010"
  check "info tells the map's colours" has "$work/out" "map: $info/map.png (raw #"
  run info --map "$info/map.png" "$info/known.iif"
  check "an existing map is refused" has "$work/err" "iif: $info/map.png exists; use -f to replace it"
  run info --map "$info/map.png" "$info/known.iif" -f
  check "... and replaced with -f" is "$status" 0
  run info --map "$info/damaged.png" "$info/damaged.iif"
  check "a damaged file has no map" test ! -e "$info/damaged.png"
else
  run info --map "$info/map.png" "$info/known.iif"
  check "without libspng --map is refused" has "$work/err" "built without libspng"
fi

# --- batches: folders, many files at once, failures among them ----------------------------
tree=$work/tree
mkdir -p "$tree/sub/deeper" "$work/outside"
cp "$SAMPLE" "$tree/a.bmp"
cp "$SAMPLE" "$tree/sub/b.BMP"
cp "$SAMPLE" "$tree/sub/deeper/c.bmp"
cp "$SAMPLE" "$tree/d.bmp"
cp "$work/keep" "$tree/d_Compressed.iif"          # an existing output
printf 'not a picture' >"$tree/sub/broken.bmp"    # a file that fails
printf 'notes' >"$tree/sub/notes.txt"             # not a picture: left alone
cp "$SAMPLE" "$work/outside/e.bmp"
ln -s "$work/outside" "$tree/sub/link-to-folder"  # never followed
ln -s "$tree/a.bmp" "$tree/link.bmp"              # a link to a file is
run compress "$tree"
check "a folder without -r fails" is "$status" 1
check "... saying so" has "$work/err" "iif: $tree: is a folder; use -r to convert the files in it"
run compress -r "$tree"
check "a batch with failures exits 1" is "$status" 1
for made in a_Compressed.iif sub/b_Compressed.iif sub/deeper/c_Compressed.iif link_Compressed.iif; do
  check "batch: $made written" cmp -s "$tree/$made" "$ref"
done
check "batch: the broken file is named" has "$work/err" "iif: $tree/sub/broken.bmp: not a BMP or PNG file"
check "batch: the existing output is refused" has "$work/err" "iif: $tree/d_Compressed.iif exists; use -f to replace it"
check "batch: ... and kept" same_bytes "$tree/d_Compressed.iif" "$work/keep"
check "batch: no output for the broken file" test ! -e "$tree/sub/broken_Compressed.iif"
check "batch: nothing through the link to a folder" test ! -e "$work/outside/e_Compressed.iif"
check "batch: other files left alone" \
  is "$(ls "$tree/sub" | tr '\n' ' ')" "b.BMP b_Compressed.iif broken.bmp deeper link-to-folder notes.txt "
check "batch: one summary line" has "$work/out" "iif: 6 files, 4 converted, 2 failed; "
check "batch: no progress line off a terminal" bash -c '! grep -q $'"'"'\r'"'"' "$0"' "$work/err"
run decompress -r -q -j 3 "$tree/sub"
check "decompress -r exits 0" is "$status" 0
check "decompress -r: the bitmaps" test -s "$tree/sub/deeper/c_Compressed_Decompressed.bmp"
check "-q: no summary" empty "$work/out"
# Two inputs with one output: the second fails.
mkdir -p "$work/twins"
cp "$SAMPLE" "$work/twins/x.bmp"
if [ -e "$png/photo.png" ]; then
  cp "$png/photo.png" "$work/twins/x.png"
  run compress -r "$work/twins"
  check "twins: one fails" is "$status" 1
  check "twins: saying why" has "$work/err" \
    "its output $work/twins/x_Compressed.iif is also the output of $work/twins/x.bmp"
fi
# The progress line: on a terminal, rewritten in place and cleared; not with -q.
if command -v script >/dev/null && script -qec true /dev/null >/dev/null 2>&1; then
  started=$(date +%s%N)
  script -qec "'$IIF' compress -r -f '$tree' 2>&1" /dev/null >"$work/tty" </dev/null
  elapsed_ms=$((($(date +%s%N) - started) / 1000000))
  check "progress: shown on a terminal" grep -q "iif: [0-9]*/[0-9]* files, " "$work/tty"
  check "progress: rewritten in place" grep -q $'\r\e\[Kiif: ' "$work/tty"
  check "progress: cleared before the summary" grep -q $'\(\r\e\[K\|^\)iif: [0-9]* files, [0-9]* converted' "$work/tty"
  # Drawn at the start and then four times a second, not at every file.
  draws=$(grep -o "iif: [0-9]*/[0-9]* files, " "$work/tty" | wc -l)
  check "progress: drawn at most four times a second ($draws in $elapsed_ms ms)" \
    test "$draws" -le $((2 + elapsed_ms * 4 / 1000))
  script -qec "'$IIF' compress -r -f -q '$tree' 2>&1" /dev/null >"$work/tty" </dev/null
  check "progress: not with -q" bash -c '! grep -q "files, " "$0"' "$work/tty"
  # Under the same terminal, stderr into a pipe: no progress line, the summary still.
  script -qec "'$IIF' compress -r -f '$tree' 2>&1 | cat" /dev/null >"$work/tty" </dev/null
  check "progress: not into a pipe" bash -c '! grep -q "files, [0-9.]* of" "$0"' "$work/tty"
  check "progress: ... where the summary still comes" grep -q "iif: [0-9]* files, [0-9]* converted" "$work/tty"
else
  echo "skipped: the progress line (no pseudo-terminal)"
fi
run compress -v "$tree/a.bmp" -f
check "-v with one file: the summary too" has "$work/out" "iif: 1 file, 1 converted, 0 failed; "
run compress "$tree/a.bmp" -f
check "one file: no summary" empty "$work/out"

# --- --verify --------------------------------------------------------------------------------
ver=$work/verify
mkdir -p "$ver"
cp "$SAMPLE" "$ver/one.bmp"
cp "$SAMPLE" "$ver/two.bmp"
run compress --verify "$ver/one.bmp" "$ver/two.bmp"
check "--verify passes good files" is "$status" 0
check "--verify: the same IIF file" cmp -s "$ver/one_Compressed.iif" "$ref"
run decompress --verify -r "$ver"
check "--verify: decompressing" is "$status" 0
check "--verify: the bitmap written" \
  cmp -s <(tail -c +55 "$ver/two_Compressed_Decompressed.bmp") <(tail -c +55 "$SAMPLE")

# --- names with control characters, --max-pixels (streams and vast pictures: tests/hostile) ------
hostile=$work/hostile
mkdir -p "$hostile"
run compress "$SAMPLE" -o "$hostile/x.iif" --max-pixels x
check "--max-pixels takes a number" is "$status" 2
# A name that holds an escape sequence is told with the sequence written out.
strange="$hostile/a"$'\e[2J'"b.bmp"
printf 'not a picture' >"$strange"
run compress "$strange"
check "a control character in a name: refused as usual" is "$status" 1
check "... the name written out" has "$work/err" 'a\x1b[2Jb.bmp: not a BMP or PNG file'
check "... nothing sent raw" bash -c '! grep -q $'"'"'\e'"'"' "$0"' "$work/err"

# --- bash completion ---------------------------------------------------------------------------
completion=${MANUAL:+$(dirname "$MANUAL")/iif.bash-completion}
if [ -n "$completion" ] && [ -f "$completion" ] && [ -f /usr/share/bash-completion/bash_completion ]; then
  mkdir -p "$work/complete/sub"
  touch "$work/complete/a.bmp" "$work/complete/b.PNG" "$work/complete/c.iif" "$work/complete/d.txt"
  completes() {  # completes WORD...: what completing the last word offers, sorted
    (cd "$work/complete" && bash -c 'source /usr/share/bash-completion/bash_completion; source "$0"
      COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); COMP_LINE="$*"; COMP_POINT=${#COMP_LINE}; _iif
      printf "%s\n" "${COMPREPLY[@]}" | sort | tr "\n" " "' "$completion" "$@")
  }
  check "completion: commands and files" is "$(completes iif "")" "a.bmp b.PNG c.iif compress decompress info sub "
  check "completion: pictures to compress" is "$(completes iif compress "")" "a.bmp b.PNG sub "
  check "completion: IIF files to decompress" is "$(completes iif decompress "")" "c.iif sub "
  check "completion: options of info" is "$(completes iif info --m)" "--map --max-pixels "
  run --help
  for option in $(grep -oE -- '--[a-z][a-z-]+' "$work/out" | sort -u); do
    check "completion offers $option" grep -q -- "$option" "$completion"
  done
else
  echo "skipped: bash completion (bash-completion not installed)"
fi

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
