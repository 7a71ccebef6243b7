#!/usr/bin/env bash
# vorlane-wic.dll under Wine, through the COM interfaces Windows programs and
# Explorer use, in a Wine prefix of its own in a temporary folder. The WIC
# client (tests/windows/wic_client.exe of the Windows build) does what such a
# program does; the Linux build's iif makes the IIF files it is held to.
#   1. regsvr32 writes the codec's keys;
#   2. every picture, compressed by the Linux iif: the client, asking WIC for
#      a decoder without naming one, gets the picture's pixels from the IIF
#      file (whole, in rectangles, at odd strides), as WIC's own decoder gives
#      them from the bitmap, and saves the bitmap through the encoder WIC has
#      for ".iif" with the bytes of `iif compress` (by WriteSource, every
#      other one by WritePixels). The pictures: samples/sunset.bmp, the
#      bitmaps of the fuzz corpus's well-formed IIF files (and those files
#      themselves, against their bitmaps), the hostile table's test picture,
#      up to 12 real images of IIF_CORPUS;
#   3. refusals: the damaged and empty IIF files of the fuzz corpus and the hostile
#      table's inputs (tests/hostile/hostile_test.py --inputs) give the
#      HRESULT of their row, through the factory, the decoder by its class
#      and the thumbnail provider, each in a process whose peak working set
#      stays under 64 MB; every file the Linux iif finds damaged or empty has
#      a row (WIC has no use for a picture without pixels: they are refused);
#   4. the client's own checks (wic_client rules): the encoder's pixel formats
#      and rules, streams without end, thumbnails and properties of pictures
#      of its own, each object's interfaces and DllCanUnloadNow as objects
#      come and go; and the thumbnail of the 16384 x 16384 bomb, black, within
#      64 MB (decoded a band at a time; the whole picture would take 768 MB);
#   5. regsvr32 /u: the registry is as it was before step 1, and WIC finds no
#      decoder for an IIF file.
#   wic_test.sh BUILD_DIR LINUX_IIF
# Exits 77 (skipped) where wine or python3 is missing.
set -u
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/../.." && pwd)
[ $# -eq 2 ] || { echo "usage: wic_test.sh BUILD_DIR LINUX_IIF" >&2; exit 2; }
build=$(realpath "$1")
linux=$(realpath "$2")
for tool in wine wineserver python3; do
  command -v $tool >/dev/null || { echo "$tool is missing"; exit 77; }
done
dll=$build/wic/vorlane-wic.dll
client=$build/tests/windows/wic_client.exe
for f in "$dll" "$client"; do
  [ -f "$f" ] || { echo "wic_test: $f is missing (scripts/build-windows.sh --tests builds it)" >&2; exit 1; }
done

work=$(mktemp -d)
export WINEPREFIX=$work/prefix WINEDEBUG=-all LC_ALL=C.UTF-8  # Unicode names need a UTF-8 locale
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
export HOME=$work/home XDG_CONFIG_HOME=$work/home/.config XDG_DATA_HOME=$work/home/.local/share
export XDG_CACHE_HOME=$work/home/.cache
unset DISPLAY WAYLAND_DISPLAY
mkdir -p "$HOME"
trap 'wineserver -k 2>/dev/null; rm -rf "$work"' EXIT
passed=0
failed=0
fail() { echo "FAILED: $*" >&2; failed=$((failed + 1)); }
# reg_get, expect_reg, snapshot, same_as_before
. "$here/registry.sh"

# client ARGS...: the WIC client, its output in $work/said; fails as it does.
client() { wine "$client" "$@" >"$work/said" 2>&1; }
# run NAME ARGS...: the client, counted.
run() {
  local name=$1
  shift
  if client "$@"; then
    passed=$((passed + 1))
  else
    fail "$name"
    sed 's/^/  /' "$work/said" >&2
  fi
}
# queue NAME COMMAND...: COMMAND (the client's arguments, or a function of
# this script) run in the background, as many at once as there are cores;
# finish counts them once all have ended.
mkdir -p "$work/jobs"
queued=0
parallel=$(nproc)
queue() {
  local name=$1 id=$queued
  shift
  queued=$((queued + 1))
  while [ "$(jobs -rp | wc -l)" -ge "$parallel" ]; do wait -n; done
  (
    if declare -F "$1" >/dev/null; then "$@"; else wine "$client" "$@"; fi </dev/null >"$work/jobs/$id.log" 2>&1
    echo $? >"$work/jobs/$id.status"
    printf '%s\n' "$name" >"$work/jobs/$id.name"
  ) &
}
finish() {
  wait
  local id
  for ((id = 0; id < queued; id++)); do
    if [ "$(cat "$work/jobs/$id.status" 2>/dev/null)" = 0 ]; then
      passed=$((passed + 1))
    else
      fail "$(cat "$work/jobs/$id.name")"
      sed 's/^/  /' "$work/jobs/$id.log" >&2
    fi
  done
  rm -f "$work/jobs"/*
  queued=0
}
# saved_as BITMAP IIF [pixels]: the bitmap saved through WIC is IIF's bytes.
saved_as() {
  wine "$client" encode "$1" "$2.saved" "${@:3}" && cmp "$2" "$2.saved"
}

start=$SECONDS
wine wineboot -i 2>"$work/wine.log" || { cat "$work/wine.log" >&2; echo "FAILED: wineboot -i" >&2; exit 1; }
wine wineboot -r 2>>"$work/wine.log"
snapshot before

echo "== 1. regsvr32 vorlane-wic.dll"
# A COM server's four entry points, and nothing of the codec inside.
exports=$(x86_64-w64-mingw32-objdump -p "$dll" | sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' |
  sed -n 's/^\t\[ *[0-9]*\] //p' | tr '\n' ' ')
[ "$exports" = "DllCanUnloadNow DllGetClassObject DllRegisterServer DllUnregisterServer " ] ||
  fail "vorlane-wic.dll exports $exports"
windll=$(winepath -w "$dll" 2>/dev/null)
wine regsvr32 /s "$dll" || fail "regsvr32: exit status $?"
classes='HKLM\Software\Classes'
decoder='{F5E12951-7ADE-4225-BA5F-B7D799EFD733}'
encoder='{FEFF404C-218A-40C7-87FC-00C098EAD8E9}'
thumbnail='{63859AE5-5A3D-4DEC-A89C-BBC76D9642B3}'
properties='{0C135DEF-5724-41AD-95BC-D0240C84EE8F}'
for clsid in $decoder $encoder $thumbnail $properties; do
  expect_reg "$classes\\CLSID\\$clsid\\InprocServer32" "" "$windll"
  expect_reg "$classes\\CLSID\\$clsid\\InprocServer32" ThreadingModel Both
done
expect_reg "$classes\\CLSID\\{7ED96837-96F0-4812-B211-F13C24117ED3}\\Instance\\$decoder" CLSID "$decoder"
expect_reg "$classes\\CLSID\\{AC757296-3522-4E11-9862-C17BE5A1767E}\\Instance\\$encoder" CLSID "$encoder"
for clsid in $decoder $encoder; do
  expect_reg "$classes\\CLSID\\$clsid" ContainerFormat '{0CAD688E-2E77-46B2-B2EB-A98E8B38F32B}'
  expect_reg "$classes\\CLSID\\$clsid" FileExtensions .iif
  expect_reg "$classes\\CLSID\\$clsid" MimeTypes image/x-iif
done
expect_reg "$classes\\CLSID\\$decoder\\Patterns\\0" Pattern 18000000
expect_reg "$classes\\CLSID\\$decoder\\Patterns\\1" Pattern 20000000
expect_reg "$classes\\.iif\\ShellEx\\{E357FCCD-A995-4576-B01F-234630154E96}" "" "$thumbnail"
expect_reg 'HKLM\Software\Microsoft\Windows\CurrentVersion\PropertySystem\PropertyHandlers\.iif' "" "$properties"
expect_reg 'HKLM\Software\Microsoft\Windows\CurrentVersion\Explorer\KindMap' .iif picture

echo "== 2. pictures: decoded through WIC with their pixels, saved with the bytes of iif compress"
pictures=$work/pictures
mkdir -p "$pictures/corpus" "$pictures/hostile"
python3 "$top/tests/hostile/hostile_test.py" --inputs "$pictures/hostile" "$linux" >/dev/null ||
  { echo "FAILED: the hostile table's inputs" >&2; exit 1; }
sources=("$top/samples/sunset.bmp" "$pictures/hostile/picture.bmp")
refused=()  # the corpus's files that must have a row in step 3
for iif in "$top"/fuzz/corpus/iif/*.iif; do
  name=$(basename "$iif" .iif)
  # Empty pictures (no pixels) WIC has no use for: the decoder refuses them.
  if "$linux" info "$iif" 2>/dev/null | grep -qE '^[^:]*: (0 x [0-9]+|[0-9]+ x 0),'; then
    refused+=("$name.iif")
  elif "$linux" info "$iif" >/dev/null 2>&1 && "$linux" decompress -q "$iif" -o "$pictures/corpus/$name.bmp" 2>/dev/null; then
    # The corpus's own file (odd payloads, undefined modes), then the bitmap's.
    queue "$name.iif: its bitmap's pixels" decode "$iif" "$pictures/corpus/$name.bmp"
    sources+=("$pictures/corpus/$name.bmp")
  else
    refused+=("$name.iif")
  fi
done
if [ -n "${IIF_CORPUS:-}" ] && [ -d "$IIF_CORPUS" ]; then
  while IFS= read -r f; do sources+=("$f"); done < <(find "$IIF_CORPUS" -maxdepth 2 -type f -iname '*.bmp' |
    LC_ALL=C sort | head -n 12)
fi
n=0
skipped=0
for bmp in "${sources[@]}"; do
  name=$(printf '%02d-%s' $n "$(basename "$bmp" .bmp)")
  way=()
  [ $((n % 2)) -eq 1 ] && way=(pixels)
  n=$((n + 1))
  # A picture the tool refuses (transparency) is not one to hold WIC to.
  if ! "$linux" compress -q -f "$bmp" -o "$pictures/$name.iif" 2>"$work/said"; then
    echo "   skipped $bmp: $(cat "$work/said")"
    skipped=$((skipped + 1))
    continue
  fi
  queue "$name.iif: the bitmap's pixels through WIC" decode "$pictures/$name.iif" "$bmp"
  queue "$name.bmp saved through WIC (${way[*]:-WriteSource}): the bytes of iif compress" \
    saved_as "$bmp" "$pictures/$name.iif" "${way[@]}"
done
finish
echo "   $((${#sources[@]} - skipped)) pictures"

echo "== 3. refusals: the HRESULT of each row, within 64 MB"
# file, then the result through the factory (as a program opens it), the
# decoder by its class (for files its pattern does not offer it) and the
# thumbnail provider; "-" where not asked (a bitmap or PNG bomb is the
# system's decoders' to refuse).
corpus=$top/fuzz/corpus/iif
hostile=$pictures/hostile
rows="
$corpus/refused_short_header.iif                    WINCODEC_ERR_COMPONENTNOTFOUND   WINCODEC_ERR_BADHEADER           WINCODEC_ERR_BADHEADER
$corpus/refused_16_bits_per_pixel.iif               WINCODEC_ERR_COMPONENTNOTFOUND   WINCODEC_ERR_BADHEADER           WINCODEC_ERR_BADHEADER
$corpus/refused_negative_width.iif                  WINCODEC_ERR_BADHEADER           WINCODEC_ERR_BADHEADER           WINCODEC_ERR_BADHEADER
$corpus/refused_negative_payload.iif                WINCODEC_ERR_BADHEADER           WINCODEC_ERR_BADHEADER           WINCODEC_ERR_BADHEADER
$corpus/refused_huge_image.iif                      WINCODEC_ERR_BADHEADER           WINCODEC_ERR_BADHEADER           WINCODEC_ERR_BADHEADER
$corpus/refused_huge_image_32bit.iif                WINCODEC_ERR_BADHEADER           WINCODEC_ERR_BADHEADER           WINCODEC_ERR_BADHEADER
$corpus/refused_hostile_header_30000x30000.iif      WINCODEC_ERR_BADHEADER           WINCODEC_ERR_BADHEADER           WINCODEC_ERR_BADHEADER
$corpus/refused_hostile_header_16000x16000_32bit.iif WINCODEC_ERR_BADHEADER          WINCODEC_ERR_BADHEADER           WINCODEC_ERR_BADHEADER
$corpus/refused_payload_past_file.iif               WINCODEC_ERR_BADIMAGE            WINCODEC_ERR_BADIMAGE            WINCODEC_ERR_BADIMAGE
$corpus/refused_block_past_payload.iif              WINCODEC_ERR_BADIMAGE            WINCODEC_ERR_BADIMAGE            WINCODEC_ERR_BADIMAGE
$corpus/refused_range_width_9.iif                   WINCODEC_ERR_BADIMAGE            WINCODEC_ERR_BADIMAGE            WINCODEC_ERR_BADIMAGE
$corpus/empty_0x9.iif                               WINCODEC_ERR_IMAGESIZEOUTOFRANGE WINCODEC_ERR_IMAGESIZEOUTOFRANGE WINCODEC_ERR_IMAGESIZEOUTOFRANGE
$corpus/empty_9x0.iif                               WINCODEC_ERR_IMAGESIZEOUTOFRANGE WINCODEC_ERR_IMAGESIZEOUTOFRANGE WINCODEC_ERR_IMAGESIZEOUTOFRANGE
$hostile/empty                                      WINCODEC_ERR_COMPONENTNOTFOUND   WINCODEC_ERR_BADHEADER           WINCODEC_ERR_BADHEADER
$hostile/2-GiB-promise                              WINCODEC_ERR_IMAGESIZEOUTOFRANGE WINCODEC_ERR_IMAGESIZEOUTOFRANGE WINCODEC_ERR_IMAGESIZEOUTOFRANGE
$hostile/iif-16384.iif                              WINCODEC_ERR_IMAGESIZEOUTOFRANGE WINCODEC_ERR_IMAGESIZEOUTOFRANGE S_OK
$hostile/iif-32768.iif                              WINCODEC_ERR_IMAGESIZEOUTOFRANGE WINCODEC_ERR_IMAGESIZEOUTOFRANGE WINCODEC_ERR_IMAGESIZEOUTOFRANGE
$hostile/iif-0x2147483647.iif                       WINCODEC_ERR_IMAGESIZEOUTOFRANGE WINCODEC_ERR_IMAGESIZEOUTOFRANGE WINCODEC_ERR_IMAGESIZEOUTOFRANGE
$hostile/iif-2147483647x0.iif                       WINCODEC_ERR_IMAGESIZEOUTOFRANGE WINCODEC_ERR_IMAGESIZEOUTOFRANGE WINCODEC_ERR_IMAGESIZEOUTOFRANGE
$hostile/rle8-32768.bmp                             -                                WINCODEC_ERR_BADHEADER           WINCODEC_ERR_BADHEADER
$hostile/png-65535.png                              -                                WINCODEC_ERR_BADHEADER           WINCODEC_ERR_BADHEADER
$hostile/bmp-0x2147483647.bmp                       -                                WINCODEC_ERR_BADHEADER           WINCODEC_ERR_BADHEADER
"
for name in "${refused[@]}"; do
  grep -q "/$name " <<<"$rows" || fail "$name: the Linux iif finds it damaged or empty, and it has no row here"
done
refusals=0
export IIF_TEST_MAX_MB=64
while read -r file factory direct thumb; do
  [ -n "$file" ] || continue
  for way in factory direct thumbnail; do
    case $way in
      factory) want=$factory args=() ;;
      direct) want=$direct args=(direct) ;;
      thumbnail) want=$thumb args=(thumbnail) ;;
    esac
    [ "$want" = - ] && continue
    queue "$(basename "$file") through the $way: $want" refuse "$want" "$file" "${args[@]}"
    refusals=$((refusals + 1))
  done
done <<<"$rows"
finish
unset IIF_TEST_MAX_MB
echo "   $refusals rows"

echo "== 4. the encoder's rules, streams, thumbnails and properties"
if client rules; then
  passed=$((passed + 1))
  sed 's/^/   /' "$work/said"
else
  fail "wic_client rules"
  sed 's/^/  /' "$work/said" >&2
fi
if IIF_TEST_MAX_MB=64 client thumbnail-file "$hostile/iif-16384.iif" 256 &&
  grep -q "thumbnail 256 x 256, all B G R 0 0 0" "$work/said"; then
  passed=$((passed + 1))
  sed 's/^/   /' "$work/said"
else
  fail "the thumbnail of the 16384 x 16384 bomb"
  sed 's/^/  /' "$work/said" >&2
fi

echo "== 5. regsvr32 /u vorlane-wic.dll"
wine regsvr32 /u /s "$dll" || fail "regsvr32 /u: exit status $?"
run "sunset.iif once the codec is gone" refuse WINCODEC_ERR_COMPONENTNOTFOUND "$pictures/00-sunset.iif"
snapshot after
same_as_before before after

echo "WIC test: $passed passed, $failed failed, $((SECONDS - start)) s under Wine"
[ $failed -eq 0 ]
