// Pixels as the codec sees them: row 0 is the bottom row of the picture, each
// pixel's first three bytes are blue, green, red (or red, green, blue). A view
// serves rows stored bottom-up or top-down in place, stepping either way.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/iif_format.h"

namespace iif {

template <typename Byte>
struct BasicImageView {
  Byte* row0 = nullptr;          // first byte of row 0, the bottom row
  std::ptrdiff_t rowStep = 0;    // bytes from one row to the row above it
  int width = 0;
  int height = 0;
  int bytesPerPixel = 3;
  bool redFirst = false;  // pixels as R, G, B rather than B, G, R

  Byte* Pixel(int x, int y) const {
    return row0 + static_cast<std::ptrdiff_t>(y) * rowStep +
           static_cast<std::ptrdiff_t>(x) * bytesPerPixel;
  }
};

using ImageView = BasicImageView<const std::uint8_t>;
using MutableImageView = BasicImageView<std::uint8_t>;

// Which slots of the block with top row `blockRow` and left column `blockX`
// lie inside the image: grid rows firstRow..15 and grid columns 0..columns-1.
struct BlockExtent {
  int blockX;
  int blockRow;
  int firstRow;  // the grid rows below it lie under row 0 of the image
  int columns;

  BlockExtent(int x, int row, int imageWidth)
      : blockX(x),
        blockRow(row),
        firstRow(row >= kBlockEdge - 1 ? 0 : kBlockEdge - 1 - row),
        columns(imageWidth - x >= kBlockEdge ? kBlockEdge : imageWidth - x) {}

  bool IsFull() const { return firstRow == 0 && columns == kBlockEdge; }
  // Image row of grid row r.
  int RowOf(int r) const { return blockRow - (kBlockEdge - 1) + r; }
};

// The blocks of an image, numbered in file order from 0.
struct BlockGrid {
  int width = 0;
  int height = 0;
  std::int64_t blocksPerRow = 0;  // blocks in each row of blocks
  std::int64_t count = 0;         // blocks in all

  BlockGrid(int imageWidth, int imageHeight)
      : width(imageWidth),
        height(imageHeight),
        blocksPerRow(BlocksAlong(imageWidth)),
        count(blocksPerRow * BlocksAlong(imageHeight)) {}

  BlockExtent ExtentOf(std::int64_t index) const {
    const std::int64_t blockRow = index / blocksPerRow;
    const std::int64_t column = index % blocksPerRow;
    return BlockExtent(static_cast<int>(column * kBlockEdge), static_cast<int>(height - 1 - blockRow * kBlockEdge),
                       width);
  }
  // The block after `extent` in file order: to its right, or the first of
  // the row of blocks below. Cheaper than ExtentOf, which divides.
  BlockExtent NextExtent(const BlockExtent& extent) const {
    return extent.blockX + kBlockEdge < width ? BlockExtent(extent.blockX + kBlockEdge, extent.blockRow, width)
                                              : BlockExtent(0, extent.blockRow - kBlockEdge, width);
  }
};

}  // namespace iif
