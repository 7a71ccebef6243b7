// Writing one analysed block in the layout of its mode.
#pragma once

#include <cstddef>
#include <cstdint>

#include "block_analysis.h"
#include "image_view.h"

namespace iif {

// Writes the block that `stats` describes (after AnalyseBlock) to `out`, which
// has room for stats.BlockSize() bytes, and returns that size. Every byte of
// the block is written, the zero codes and triples of outside slots included.
std::size_t WriteBlock(const BlockStats& stats, const ImageView& image, const BlockExtent& block,
                       std::uint8_t* out);

}  // namespace iif
