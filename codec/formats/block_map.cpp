// The block-mode map: a picture dimmed and tinted block by block.
#include "formats/block_map.h"

#include "core/iif_format.h"

namespace iif {

void DrawBlockMap(std::span<std::uint8_t> rgb, int width, int height, std::span<const vorlane::BlockKind> kinds,
                  int top) {
  const std::int64_t blocksPerRow = BlocksAlong(width);
  for (int y = 0; y < height; ++y) {
    // Blocks are stored from the top row of blocks down, left to right.
    const std::int64_t rowOfBlocks = (std::int64_t{top} + y) / kBlockEdge;
    std::uint8_t* pixel = rgb.data() + static_cast<std::size_t>(y) * 3 * static_cast<std::size_t>(width);
    for (int x = 0; x < width; ++x, pixel += 3) {
      const std::size_t block = static_cast<std::size_t>(rowOfBlocks * blocksPerRow + x / kBlockEdge);
      const MapColour& tint = kMapColours[block < kinds.size() ? static_cast<int>(kinds[block])
                                                               : static_cast<int>(vorlane::BlockKind::kUndefined)];
      const unsigned grey = (299u * pixel[0] + 587u * pixel[1] + 114u * pixel[2]) / 1000;
      pixel[0] = static_cast<std::uint8_t>((2 * grey + 3u * tint.r) / 5);
      pixel[1] = static_cast<std::uint8_t>((2 * grey + 3u * tint.g) / 5);
      pixel[2] = static_cast<std::uint8_t>((2 * grey + 3u * tint.b) / 5);
    }
  }
}

}  // namespace iif
