/*
 * Turns one block of the IIF payload back into pixels in two steps. MeasureBlock reads the mode
 * byte and the counts or widths behind it, fills a BlockLayout and checks that the block lies
 * within the available bytes. DecodeBlock relies on that layout without checking again, so it may
 * run only on the same bytes after MeasureBlock has returned null. Outside slots have codes too,
 * so the decoders that read a code stream walk the full block grid and discard those codes to stay
 * in step.
 */
#include "block_reader.h"

#include <cstring>

#include "bit_packer.h"
#include "block_analysis.h"
#include "iif_format.h"

namespace iif {

// Returns null on success, otherwise a text with the reason. The layout is reset first, so nothing
// from an earlier block remains in it.
const char* MeasureBlock(const std::uint8_t* block, std::size_t available, BlockLayout& layout) {
  layout = BlockLayout{};
  if (available < 1) return "the payload ends before the block";
  layout.mode = block[0];
  switch (layout.mode) {
    case MODE_RAW:
    case MODE_PALETTE:
      // Both take the palette path: the count byte tells raw from palette.
      if (available < 2) return "the payload ends inside the block";
      layout.entries = block[1] + 1;
      layout.size = PaletteBlockSize(layout.entries);
      break;
    case MODE_SLICES: {
      std::size_t pos = 1;
      // Each table is a count byte and that many entries, so the next count byte can be found only
      // from this one. A count byte of 3 at position 1 means 4 entries, which puts the next count
      // at 1 + 1 + 4 = 6. This loop checks only the count bytes; the entries are covered by the
      // size check at the end.
      for (int k = 0; k < 3; ++k) {
        if (available <= pos) return "the payload ends inside the block";
        layout.sliceCount[k] = block[pos] + 1;
        layout.sliceBits[k] = WidthFor(layout.sliceCount[k]);
        pos += 1 + static_cast<std::size_t>(layout.sliceCount[k]);
      }
      if (layout.sliceBits[0] + layout.sliceBits[1] + layout.sliceBits[2] > kMaxSliceCodeBits)
        return "a slices block has codes wider than 16 bits";
      layout.size = SlicesBlockSize(layout.sliceCount[0], layout.sliceCount[1], layout.sliceCount[2]);
      break;
    }
    case MODE_RANGE:
      // The seven bytes are the mode and three pairs of minimum and width, at offsets 1 to 6.
      if (available < 7) return "the payload ends inside the block";
      for (int k = 0; k < 3; ++k) {
        layout.min[k] = block[1 + 2 * k];
        layout.rangeBits[k] = block[2 + 2 * k];
        if (layout.rangeBits[k] > kMaxRangeBits) return "a range block has deltas wider than 8 bits";
      }
      layout.size = RangeBlockSize(layout.rangeBits[0], layout.rangeBits[1], layout.rangeBits[2]);
      break;
    default:
      // An undefined mode is measured as its mode byte alone and isn't an error.
      layout.size = 1;
      return nullptr;
  }
  if (layout.size > available) return "the payload ends inside the block";
  return nullptr;
}

namespace {

void Store(const MutableImageView& image, int x, int y, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  std::uint8_t* px = image.Pixel(x, y);
  px[0] = b;
  px[1] = g;
  px[2] = r;
}

// Calls visit(x, y) for every inside slot and skip() for every outside slot,
// in slot order.
template <typename Visit, typename Skip>
void WalkSlots(const BlockExtent& extent, Visit visit, Skip skip) {
  for (int r = 0; r < kBlockEdge; ++r) {
    const bool rowInside = r >= extent.firstRow;
    for (int c = 0; c < kBlockEdge; ++c) {
      if (rowInside && c < extent.columns)
        visit(extent.blockX + c, extent.RowOf(r));
      else
        skip();
    }
  }
}

// Raw triples are stored blue first, unlike palette entries. Each slot has a fixed position, so
// outside slots need no reading at all.
void DecodeRaw(const std::uint8_t* triples, const MutableImageView& image, const BlockExtent& extent) {
  for (int r = extent.firstRow; r < kBlockEdge; ++r) {
    const std::uint8_t* slot = triples + 3 * kBlockEdge * r;
    for (int c = 0; c < extent.columns; ++c, slot += 3)
      Store(image, extent.blockX + c, extent.RowOf(r), slot[2], slot[1], slot[0]);
  }
}

void DecodePalette(const std::uint8_t* block, int entries, const MutableImageView& image,
                   const BlockExtent& extent) {
  // Codes at or past the entry count never come from the encoder; they read
  // the zeros behind the entries.
  std::uint8_t palette[256][3] = {};
  std::memcpy(palette, block + 2, 3 * static_cast<std::size_t>(entries));
  // A single colour has no codes behind its entry, so no reader is made.
  if (entries == 1) {
    WalkSlots(
        extent, [&](int x, int y) { Store(image, x, y, palette[0][0], palette[0][1], palette[0][2]); },
        [] {});
    return;
  }
  const int bits = WidthFor(entries);
  ByteCodeReader codes(block + 2 + 3 * entries);
  WalkSlots(
      extent,
      [&](int x, int y) {
        const std::uint8_t* e = palette[codes.Get(bits)];
        Store(image, x, y, e[0], e[1], e[2]);
      },
      [&] { codes.Get(bits); });
}

void DecodeSlices(const std::uint8_t* block, const BlockLayout& layout, const MutableImageView& image,
                  const BlockExtent& extent) {
  std::uint8_t table[3][256] = {};
  const std::uint8_t* p = block + 1;
  for (int k = 0; k < 3; ++k) {
    std::memcpy(table[k], p + 1, static_cast<std::size_t>(layout.sliceCount[k]));
    p += 1 + layout.sliceCount[k];
  }
  const int b2 = layout.sliceBits[1];
  const int b3 = layout.sliceBits[2];
  const int bits = layout.sliceBits[0] + b2 + b3;
  WordCodeReader codes(p);
  WalkSlots(
      extent,
      [&](int x, int y) {
        // The first table's index is in the top bits and the third's in the lowest. With widths 3,
        // 2 and 4, code 355 gives 355 >> 6 = 5, (355 >> 4) & 3 = 2 and 355 & 15 = 3.
        const std::uint32_t code = codes.Get(bits);
        const Rgb c = JoinSlices(table[0][code >> (b2 + b3)], table[1][(code >> b3) & ((1u << b2) - 1)],
                                 table[2][code & ((1u << b3) - 1)]);
        Store(image, x, y, c.r, c.g, c.b);
      },
      [&] { codes.Get(bits); });
}

void DecodeRange(const std::uint8_t* block, const BlockLayout& layout, const MutableImageView& image,
                 const BlockExtent& extent) {
  const std::uint8_t* area = block + 7;
  // The three code areas lie one behind another, and each channel advances its own reader.
  ByteCodeReader red(area);
  area += CodeAreaSize(layout.rangeBits[kRed]);
  ByteCodeReader green(area);
  area += CodeAreaSize(layout.rangeBits[kGreen]);
  ByteCodeReader blue(area);
  // A width of 0 has no area: the channel is its minimum everywhere.
  auto delta = [](ByteCodeReader& reader, int bits) { return bits == 0 ? 0u : reader.Get(bits); };
  const int wR = layout.rangeBits[kRed], wG = layout.rangeBits[kGreen], wB = layout.rangeBits[kBlue];
  WalkSlots(
      extent,
      [&](int x, int y) {
        // The sum is cut to 8 bits: minimum 250 with delta 10 gives 4.
        const auto r = static_cast<std::uint8_t>(layout.min[kRed] + delta(red, wR));
        const auto g = static_cast<std::uint8_t>(layout.min[kGreen] + delta(green, wG));
        const auto b = static_cast<std::uint8_t>(layout.min[kBlue] + delta(blue, wB));
        Store(image, x, y, r, g, b);
      },
      [&] {
        delta(red, wR);
        delta(green, wG);
        delta(blue, wB);
      });
}

}  // namespace

void DecodeBlock(const std::uint8_t* block, const BlockLayout& layout, const MutableImageView& image,
                 const BlockExtent& extent) {
  switch (layout.mode) {
    case MODE_RAW:
    case MODE_PALETTE:
      // A count byte of 255 gives 256 entries, which marks raw triples under either of the two
      // mode bytes.
      if (layout.entries == 256)
        DecodeRaw(block + 2, image, extent);
      else
        DecodePalette(block, layout.entries, image, extent);
      break;
    case MODE_SLICES:
      DecodeSlices(block, layout, image, extent);
      break;
    case MODE_RANGE:
      DecodeRange(block, layout, image, extent);
      break;
    default:
      break;  // an undefined mode byte leaves the block's pixels as they are
  }
}

}  // namespace iif
