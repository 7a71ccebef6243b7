#!/usr/bin/env bash
# The object files of the vector block encoder and decoder: none of the
# instructions they must do without (pdep and pext, slow on some processors;
# gathers; AVX-512), and no symbol the linker could take for another file's
# but the encoder's factory and the decoder's entry, so that no code compiled
# for AVX2 runs on a processor without it.
#   avx2_object_test.sh OBJECT...
set -euo pipefail
command -v objdump >/dev/null && command -v nm >/dev/null || { echo "objdump or nm missing"; exit 77; }
status=0
for object in "$@"; do
  forbidden=$(objdump -d --no-show-raw-insn "$object" | awk -F'\t' 'NF >= 2 {print $2}' |
    grep -E '^(pdep|pext|v?p?gather[a-z]*|vpscatter[a-z]*|vscatter[a-z]*)( |$)|%zmm|%k[0-7]' | sort | uniq -c || true)
  if [ -n "$forbidden" ]; then
    echo "$object: instructions the vector code must not use:"; echo "$forbidden"; status=1
  fi
  # Defined symbols other than local ones: only the factory, the decoder (and the
  # exception tables' pointer to the C++ runtime's personality routine, data
  # that is the same in every file).
  shared=$(nm -C --defined-only "$object" | awk '$2 ~ /^[A-Z]$/' |
    grep -v -e 'iif::NewAvx2BlockEncoder()' -e 'iif::DecodeBlockAvx2(' -e ' DW\.ref\.__gxx_personality_v0$' || true)
  if [ -n "$shared" ]; then
    echo "$object: symbols the linker could share with other files:"; echo "$shared"; status=1
  fi
done
[ $status = 0 ] && echo "vector objects: no forbidden instruction, only the encoder factory and the decoder exported"
exit $status
