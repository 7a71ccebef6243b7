// The vector decoder of one block (block_decoder_avx2.cpp), built on x86-64
// only, in a file of its own compiled for AVX2, BMI1, BMI2 and POPCNT: call it
// only where DecoderPathAvailable(DecoderPath::kAvx2).
#pragma once

#include "core/block_reader.h"

namespace iif {

// DecodeBlock's pixels, by vector code where the block is one it knows.
void DecodeBlockAvx2(const std::uint8_t* block, const BlockLayout& layout, const MutableImageView& image,
                     const BlockExtent& extent);

}  // namespace iif
