#include "core/block_writer.h"

#include <cassert>
#include <cstring>

#include "core/code_area.h"

namespace iif {

std::size_t WriteRawBlock(const std::uint8_t* triples, std::uint8_t* out) {
  out[0] = MODE_RAW;
  out[1] = kRawCountByte;
  std::memcpy(out + 2, triples, 3 * kSlotsPerBlock);
  return kRawBlockSize;
}

std::size_t WritePaletteBlock(const std::uint8_t (*entries)[3], int count, const std::uint8_t* codes,
                              std::uint8_t* out) {
  out[0] = MODE_PALETTE;
  out[1] = static_cast<std::uint8_t>(count - 1);
  const std::size_t tableSize = 3 * static_cast<std::size_t>(count);
  std::memcpy(out + 2, entries, tableSize);
  if (count == 1) return kSingleColourBlockSize;
  const int bits = WidthFor(count);
  PackByteArea(codes, bits, out + 2 + tableSize);
  return 2 + tableSize + CodeAreaSize(bits);
}

std::size_t WriteSlicesBlock(const std::uint8_t* const tables[3], const int counts[3], const int bits[3],
                             const std::uint16_t* codes, std::uint8_t* out) {
  std::uint8_t* p = out;
  *p++ = MODE_SLICES;
  for (int k = 0; k < 3; ++k) {
    *p++ = static_cast<std::uint8_t>(counts[k] - 1);
    std::memcpy(p, tables[k], static_cast<std::size_t>(counts[k]));
    p += counts[k];
  }
  const int codeBits = bits[0] + bits[1] + bits[2];
  assert(codeBits <= kMaxSliceCodeBits);
  PackWordArea(codes, codeBits, p);
  return static_cast<std::size_t>(p - out) + CodeAreaSize(codeBits);
}

std::size_t WriteRangeBlock(const std::uint8_t min[3], const int bits[3], const std::uint8_t* slotDeltas,
                            std::uint8_t* out) {
  std::uint8_t* p = out;
  *p++ = MODE_RANGE;
  for (int k = 0; k < 3; ++k) {
    *p++ = min[k];
    *p++ = static_cast<std::uint8_t>(bits[k]);
  }
  // Channel k (R, G, B) is byte 2 - k of each slot.
  for (int k = 0; k < 3; ++k) {
    PackChannelArea(slotDeltas + (2 - k), bits[k], p);
    p += CodeAreaSize(bits[k]);
  }
  return static_cast<std::size_t>(p - out);
}

namespace {

// Calls put(slot, j, r, c) for the j-th inside slot, in slot order.
template <typename Put>
void ForEachInsideSlot(const BlockExtent& block, Put put) {
  int j = 0;
  for (int r = block.firstRow; r < kBlockEdge; ++r)
    for (int c = 0; c < block.columns; ++c) put(kBlockEdge * r + c, j++, r, c);
}

}  // namespace

std::size_t WriteBlock(const BlockStats& s, const ImageView& image, const BlockExtent& block,
                       std::uint8_t* out) {
  std::size_t size = 0;
  switch (s.m_mode) {
    case MODE_PALETTE: {
      std::uint8_t codes[kSlotsPerBlock] = {};
      ForEachInsideSlot(block, [&](int slot, int j, int, int) { codes[slot] = s.m_pixelIndex[j]; });
      size = WritePaletteBlock(s.m_palette, s.m_paletteCount, codes, out);
      break;
    }
    case MODE_SLICES: {
      const int b2 = s.m_sliceBits[1];
      const int b3 = s.m_sliceBits[2];
      std::uint16_t codes[kSlotsPerBlock] = {};
      ForEachInsideSlot(block, [&](int slot, int j, int, int) {
        codes[slot] = static_cast<std::uint16_t>(s.m_sliceIndex[0][j] << (b2 + b3) | s.m_sliceIndex[1][j] << b3 |
                                                 s.m_sliceIndex[2][j]);
      });
      const std::uint8_t* const tables[3] = {s.m_sliceTable[0], s.m_sliceTable[1], s.m_sliceTable[2]};
      size = WriteSlicesBlock(tables, s.m_sliceCount, s.m_sliceBits, codes, out);
      break;
    }
    case MODE_RANGE: {
      std::uint8_t deltas[3 * kSlotsPerBlock] = {};
      ForEachInsideSlot(block, [&](int slot, int, int r, int c) {
        const std::uint8_t* px = image.Pixel(block.blockX + c, block.RowOf(r));
        for (int k = 0; k < 3; ++k) deltas[3 * slot + 2 - k] = static_cast<std::uint8_t>(px[2 - k] - s.m_min[k]);
      });
      size = WriteRangeBlock(s.m_min, s.m_rangeBits, deltas, out);
      break;
    }
    default: {
      std::uint8_t triples[3 * kSlotsPerBlock] = {};
      ForEachInsideSlot(block, [&](int slot, int, int r, int c) {
        std::memcpy(triples + 3 * slot, image.Pixel(block.blockX + c, block.RowOf(r)), 3);
      });
      size = WriteRawBlock(triples, out);
      break;
    }
  }
  assert(size == s.BlockSize());
  return size;
}

}  // namespace iif
