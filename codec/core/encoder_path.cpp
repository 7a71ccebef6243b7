// Which block encoder a codec takes: the processor's abilities, and the
// IIF_ENCODER switch of the tests and the benchmark.
#include <cstdlib>
#include <cstring>
#include <memory>

#include "core/block_encoder.h"
#if IIF_AVX2_ENCODER
#include "core/block_encoder_avx2.h"
#endif

namespace iif {

bool EncoderPathAvailable(EncoderPath path) {
  switch (path) {
    case EncoderPath::kPortable:
      return true;
    case EncoderPath::kAvx2:
#if IIF_AVX2_ENCODER
      return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2") &&
             __builtin_cpu_supports("popcnt");
#else
      return false;
#endif
  }
  return false;
}

const char* NameOf(EncoderPath path) { return path == EncoderPath::kAvx2 ? "avx2" : "portable"; }

EncoderPath DefaultEncoderPath() {
#if IIF_AVX2_ENCODER
  static const EncoderPath path = [] {
    const EncoderPath best = EncoderPathAvailable(EncoderPath::kAvx2) ? EncoderPath::kAvx2 : EncoderPath::kPortable;
    const char* asked = std::getenv("IIF_ENCODER");
    if (asked && std::strcmp(asked, "portable") == 0) return EncoderPath::kPortable;
    return best;
  }();
  return path;
#else
  // One encoder only; the environment is not asked (a WebAssembly module
  // would otherwise need the host to hand it one).
  return EncoderPath::kPortable;
#endif
}

std::unique_ptr<BlockEncoder> MakeBlockEncoder(EncoderPath path) {
#if IIF_AVX2_ENCODER
  if (path == EncoderPath::kAvx2 && EncoderPathAvailable(path)) return std::unique_ptr<BlockEncoder>(NewAvx2BlockEncoder());
#else
  (void)path;
#endif
  return std::make_unique<PortableBlockEncoder>();
}

}  // namespace iif
