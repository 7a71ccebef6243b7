#!/usr/bin/env bash
# The iif tool as a user meets it: exit codes, messages, output names.
#   cli_test.sh PATH/TO/iif PATH/TO/sample.bmp
set -u
IIF=$(realpath "$1")
SAMPLE=$(realpath "$2")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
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
for args in "" "squash x.bmp" "compress" "compress --fast x.bmp" "compress a.bmp b.bmp -o c.iif" "compress x.bmp -o"; do
  # shellcheck disable=SC2086
  run $args
  check "usage error for '$args' exits 2" is "$status" 2
  check "usage error for '$args' explains" has "$work/err" "usage:"
done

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
check "not a bitmap message" has "$work/err" "iif: $work/text.bmp: not a BMP file"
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
run compress "$work/alpha.bmp" -q
check "-q silences the warning" empty "$work/err"
run decompress "$work/alpha_Compressed.iif"
check "32-bit round trip" is "$(tail -c 4 "$work/alpha_Compressed_Decompressed.bmp" | od -An -tx1 | tr -d ' \n')" "1e140a00"

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
