/*
 * Packs an analysed block into bytes, in the layout its statistics call for. WriteBlock picks a
 * writer by mode; each puts down the mode byte, then any tables or minimums, then the pixel data,
 * and returns the position behind its last byte. The code widths of palette and slices blocks
 * aren't stored, so they have to match what the reader derives from the entry counts.
 */
#include "block_writer.h"

#include <cassert>
#include <cstring>

#include "bit_packer.h"

namespace iif {
namespace {

// Calls code(j) for the j-th inside slot and zero(…) for outside ones, in slot
// order, handing each value to `put`.
template <typename InsideValue, typename Put>
void WalkSlots(const BlockExtent& block, InsideValue inside, Put put) {
  // Counts inside slots only, as the index arrays are read by that number. With 3 columns inside,
  // the second inside row starts at j = 3.
  int j = 0;
  for (int r = 0; r < kBlockEdge; ++r) {
    const bool rowInside = r >= block.firstRow;
    for (int c = 0; c < kBlockEdge; ++c) {
      if (rowInside && c < block.columns)
        put(inside(j++, r, c));
      else
        put(0u);
    }
  }
}

std::uint8_t* WriteRaw(const ImageView& image, const BlockExtent& block, std::uint8_t* out) {
  *out++ = MODE_RAW;
  *out++ = kRawCountByte;
  // The loop below fills inside slots only, so the others get their zeros here.
  std::memset(out, 0, 3 * kSlotsPerBlock);
  for (int r = block.firstRow; r < kBlockEdge; ++r) {
    const std::uint8_t* px = image.Pixel(block.blockX, block.RowOf(r));
    std::uint8_t* slot = out + 3 * kBlockEdge * r;
    for (int c = 0; c < block.columns; ++c, px += image.bytesPerPixel, slot += 3) {
      slot[0] = px[0];
      slot[1] = px[1];
      slot[2] = px[2];
    }
  }
  return out + 3 * kSlotsPerBlock;
}

std::uint8_t* WritePalette(const BlockStats& s, const BlockExtent& block, std::uint8_t* out) {
  const int n = s.m_paletteCount;
  *out++ = MODE_PALETTE;
  *out++ = static_cast<std::uint8_t>(n - 1);
  std::memcpy(out, s.m_palette, 3 * static_cast<std::size_t>(n));
  out += 3 * n;
  // The reader expects no codes behind a single entry.
  if (n == 1) return out;
  const int bits = s.m_codeBits;
  BytePacker packer(out);
  WalkSlots(
      block, [&](int j, int, int) { return std::uint32_t{s.m_pixelIndex[j]}; },
      [&](std::uint32_t code) { packer.Put(code, bits); });
  assert(packer.PendingBits() == 0);
  return packer.End();
}

std::uint8_t* WriteSlices(const BlockStats& s, const BlockExtent& block, std::uint8_t* out) {
  *out++ = MODE_SLICES;
  for (int k = 0; k < 3; ++k) {
    *out++ = static_cast<std::uint8_t>(s.m_sliceCount[k] - 1);
    std::memcpy(out, s.m_sliceTable[k], static_cast<std::size_t>(s.m_sliceCount[k]));
    out += s.m_sliceCount[k];
  }
  const int b2 = s.m_sliceBits[1];
  const int b3 = s.m_sliceBits[2];
  const int bits = s.m_codeBits;
  WordPacker packer(out);
  WalkSlots(
      block,
      [&](int j, int, int) {
        // The reader splits the code in this same order. With b2 = 2 and b3 = 3, indexes 1, 2 and
        // 3 give 32 + 16 + 3 = 51.
        return std::uint32_t{s.m_sliceIndex[0][j]} << (b2 + b3) |
               std::uint32_t{s.m_sliceIndex[1][j]} << b3 | s.m_sliceIndex[2][j];
      },
      [&](std::uint32_t code) { packer.Put(code, bits); });
  assert(packer.PendingBits() == 0);
  return packer.End();
}

std::uint8_t* WriteRange(const BlockStats& s, const ImageView& image, const BlockExtent& block,
                         std::uint8_t* out) {
  *out++ = MODE_RANGE;
  for (int k = 0; k < 3; ++k) {
    *out++ = s.m_min[k];
    *out++ = static_cast<std::uint8_t>(s.m_rangeBits[k]);
  }
  // Channel k is pixel byte 2 - k: red is byte 2, blue byte 0.
  for (int k = 0; k < 3; ++k) {
    // For a width of 0 the reader expects no area, so the codes put with that width must add no
    // bytes.
    const int bits = s.m_rangeBits[k];
    const std::uint8_t min = s.m_min[k];
    BytePacker packer(out);
    WalkSlots(
        block,
        [&](int, int r, int c) {
          // Deltas come straight from the image: value 103 over minimum 100 is stored as 3.
          const std::uint8_t value = image.Pixel(block.blockX + c, block.RowOf(r))[2 - k];
          return std::uint32_t{static_cast<std::uint8_t>(value - min)};
        },
        [&](std::uint32_t code) { packer.Put(code, bits); });
    assert(packer.PendingBits() == 0);
    out = packer.End();
  }
  return out;
}

}  // namespace

std::size_t WriteBlock(const BlockStats& stats, const ImageView& image, const BlockExtent& block,
                       std::uint8_t* out) {
  std::uint8_t* end = nullptr;
  switch (stats.m_mode) {
    case MODE_PALETTE:
      end = WritePalette(stats, block, out);
      break;
    case MODE_SLICES:
      end = WriteSlices(stats, block, out);
      break;
    case MODE_RANGE:
      end = WriteRange(stats, image, block, out);
      break;
    default:
      end = WriteRaw(image, block, out);
      break;
  }
  const auto size = static_cast<std::size_t>(end - out);
  // `out` has room for BlockSize() bytes only, so a change to a writer's layout has to be matched
  // there.
  assert(size == stats.BlockSize());
  return size;
}

}  // namespace iif
