// libFuzzer target. Bytes in as an IIF file: decompressed, or refused with a message.
#include <cstddef>
#include <cstdint>

#include "fuzz_checks.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  iif_fuzz::Require(iif_fuzz::CheckIifInput({data, size}));
  return 0;
}
