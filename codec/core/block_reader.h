// Reading one block back: first its layout and size, checked against the bytes
// that are there, then its pixels.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/image_view.h"

namespace iif {

struct BlockLayout {
  std::uint8_t mode = 0;   // the mode byte as stored
  std::size_t size = 1;    // bytes of the block, mode byte included
  int entries = 0;         // palette path: 1..256 (256 is a raw block)
  int sliceCount[3] = {};  // MODE_SLICES: entries of each slice table
  int sliceBits[3] = {};
  std::uint8_t min[3] = {};  // MODE_RANGE: per channel, R, G, B
  int rangeBits[3] = {};
};

// Reads the layout of the block at `block`, of which `available` bytes are in
// the payload. Returns nullptr when the block is whole and readable, else the
// reason it is refused. An undefined mode byte (4..255) is a block of one byte
// whose pixels stay as they are.
const char* MeasureBlock(const std::uint8_t* block, std::size_t available, BlockLayout& layout);

// Rebuilds the inside pixels of a block that MeasureBlock accepted, writing
// every byte of each: its colour in the image's order, and 0 as the fourth
// byte of 4-byte pixels. A block of an undefined mode writes nothing.
void DecodeBlock(const std::uint8_t* block, const BlockLayout& layout, const MutableImageView& image,
                 const BlockExtent& extent);

// The block decoders: DecodeBlock above, plain C++, and on x86-64 a vector
// one (block_decoder_avx2.cpp) for processors with AVX2, BMI1, BMI2 and
// POPCNT, which writes the same pixels. A decoding takes the best one the
// processor runs, chosen once per process; the environment variable
// IIF_DECODER=portable makes it take the portable one, so that the tests and
// the benchmark can hold the two against each other.
enum class DecoderPath { kPortable, kAvx2 };
using BlockDecoder = void (*)(const std::uint8_t* block, const BlockLayout& layout, const MutableImageView& image,
                              const BlockExtent& extent);

// Whether this build and this processor run the path.
bool DecoderPathAvailable(DecoderPath path);
// The fastest available path, unless IIF_DECODER=portable.
DecoderPath DefaultDecoderPath();
const char* NameOf(DecoderPath path);
// The decoder of that path, or the portable one where it is not available.
BlockDecoder BlockDecoderFor(DecoderPath path);

}  // namespace iif
