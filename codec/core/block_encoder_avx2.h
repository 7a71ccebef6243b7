// The vector encoder of one block (block_encoder_avx2.cpp), built on x86-64
// only, in a file of its own compiled for AVX2, BMI1, BMI2 and POPCNT: call it
// only where EncoderPathAvailable(EncoderPath::kAvx2).
#pragma once

#include "core/block_encoder.h"

namespace iif {

// A new vector encoder, for the caller to own.
BlockEncoder* NewAvx2BlockEncoder();

}  // namespace iif
