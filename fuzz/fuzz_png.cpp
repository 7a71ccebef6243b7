// libFuzzer target. Bytes in as a PNG file: compressed, or refused with a message.
#include <cstddef>
#include <cstdint>

#include "fuzz_checks.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  iif_fuzz::Require(iif_fuzz::CheckPngInput({data, size}));
  return 0;
}
