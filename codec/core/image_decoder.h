// Decoding the blocks of a whole image, on one thread or several.
//
// Where a block starts follows from the layouts of the blocks before it, so
// one walk reads every block's layout in file order (a few bytes each), checks
// that the block is whole, and notes where each chunk of consecutive blocks
// starts; it also finds the first block that is refused, whatever the number
// of threads. The chunks, being independent, are decoded as soon as the walk
// has passed them: on several threads the calling thread walks while the
// workers decode.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "core/block_reader.h"
#include "core/image_view.h"

namespace iif {

class WorkerPool;

// The first block of a payload that cannot be read, and why.
struct BlockRefusal {
  std::int64_t block = 0;    // its number in file order
  std::size_t position = 0;  // its first byte in the payload
  const char* reason = nullptr;
};

struct DecodeSettings {
  int threads = 1;             // workers; 1 decodes on the calling thread
  WorkerPool* pool = nullptr;  // threads for more than one worker
  DecoderPath path = DefaultDecoderPath();  // the block decoder's; the pixels are the same on every path
};

// Decodes the blocks of `payload` into `image`. Every byte of its pixels is
// written: the colours, the fourth byte of 4-byte pixels (0), and the pixels
// of blocks with an undefined mode byte (0); nothing between the rows is.
// Returns false, with `refusal` set, when a block is refused; the image is
// then incomplete. Bytes behind the last block are not looked at; where
// `end` is given, it is set to the payload position behind the last block.
bool DecodeBlocks(std::span<const std::uint8_t> payload, const MutableImageView& image,
                  const DecodeSettings& settings, BlockRefusal& refusal, std::size_t* end = nullptr);

}  // namespace iif
