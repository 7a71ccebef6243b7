// libFuzzer target. Bytes in as a small image: compressed and decompressed unchanged.
#include <cstddef>
#include <cstdint>

#include "fuzz_checks.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  iif_fuzz::Require(iif_fuzz::CheckRoundTrip({data, size}));
  return 0;
}
