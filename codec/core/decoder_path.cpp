// Which block decoder a decoding takes: the processor's abilities, and the
// IIF_DECODER switch of the tests and the benchmark.
#include <cstdlib>
#include <cstring>

#include "core/block_encoder.h"
#include "core/block_reader.h"
#if IIF_AVX2_ENCODER
#include "core/block_decoder_avx2.h"
#endif

namespace iif {

bool DecoderPathAvailable(DecoderPath path) {
  switch (path) {
    case DecoderPath::kPortable:
      return true;
    case DecoderPath::kAvx2:
      // The vector decoder is in the vector encoder's object file, compiled
      // for the same instructions: the processor runs both or neither.
      return EncoderPathAvailable(EncoderPath::kAvx2);
  }
  return false;
}

const char* NameOf(DecoderPath path) { return path == DecoderPath::kAvx2 ? "avx2" : "portable"; }

DecoderPath DefaultDecoderPath() {
#if IIF_AVX2_ENCODER
  static const DecoderPath path = [] {
    const DecoderPath best = DecoderPathAvailable(DecoderPath::kAvx2) ? DecoderPath::kAvx2 : DecoderPath::kPortable;
    const char* asked = std::getenv("IIF_DECODER");
    if (asked && std::strcmp(asked, "portable") == 0) return DecoderPath::kPortable;
    return best;
  }();
  return path;
#else
  // One decoder only; the environment is not asked (a WebAssembly module
  // would otherwise need the host to hand it one).
  return DecoderPath::kPortable;
#endif
}

BlockDecoder BlockDecoderFor(DecoderPath path) {
#if IIF_AVX2_ENCODER
  if (path == DecoderPath::kAvx2 && DecoderPathAvailable(path)) return &DecodeBlockAvx2;
#else
  (void)path;
#endif
  return &DecodeBlock;
}

}  // namespace iif
