// One block read back: its layout measured against the bytes present, then its pixels rebuilt.
#include "core/block_reader.h"

#include <array>
#include <bit>
#include <cstring>
#include <memory>

#include "core/code_area.h"
#include "core/iif_format.h"

namespace iif {

namespace {

// The size of a block of the palette path by its count byte.
constexpr auto kPaletteBlockSizes = [] {
  std::array<std::uint16_t, 256> sizes{};
  for (int count = 0; count < 256; ++count) sizes[count] = static_cast<std::uint16_t>(PaletteBlockSize(count + 1));
  return sizes;
}();

}  // namespace

const char* MeasureBlock(const std::uint8_t* block, std::size_t available, BlockLayout& layout) {
  // Built in place: an assigned temporary was stored on the stack and loaded
  // back in pieces of other sizes before the copy.
  std::construct_at(&layout);
  if (available < 1) return "the payload ends before the block";
  layout.mode = block[0];
  switch (layout.mode) {
    case MODE_RAW:
    case MODE_PALETTE:
      // Both take the palette path: the count byte tells raw from palette.
      if (available < 2) return "the payload ends inside the block";
      layout.entries = block[1] + 1;
      layout.size = kPaletteBlockSizes[block[1]];
      break;
    case MODE_SLICES: {
      std::size_t pos = 1;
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
      if (available < 7) return "the payload ends inside the block";
      for (int k = 0; k < 3; ++k) {
        layout.min[k] = block[1 + 2 * k];
        layout.rangeBits[k] = block[2 + 2 * k];
        if (layout.rangeBits[k] > kMaxRangeBits) return "a range block has deltas wider than 8 bits";
      }
      layout.size = RangeBlockSize(layout.rangeBits[0], layout.rangeBits[1], layout.rangeBits[2]);
      break;
    default:
      layout.size = 1;
      return nullptr;
  }
  if (layout.size > available) return "the payload ends inside the block";
  return nullptr;
}

namespace {

constexpr int kRowBytes = 3 * kBlockEdge;  // one grid row of slots, three bytes each

// The 256 slots of a block, rebuilt in the image's byte order before they go
// to the image; a colour word may be stored at the last slot.
struct SlotPixels {
  alignas(16) std::uint8_t bytes[3 * kSlotsPerBlock + 4];
};

// A colour as the word of its three bytes in the image's order, the first
// lowest: B | G << 8 | R << 16, or R | G << 8 | B << 16 when red comes first.
constexpr std::uint32_t ColourWord(std::uint8_t r, std::uint8_t g, std::uint8_t b, bool redFirst) {
  return redFirst ? std::uint32_t{r} | std::uint32_t{g} << 8 | std::uint32_t{b} << 16
                  : std::uint32_t{b} | std::uint32_t{g} << 8 | std::uint32_t{r} << 16;
}

constexpr bool kLittleEndian = std::endian::native == std::endian::little;

// Four bytes as the word whose lowest byte is the first.
inline std::uint32_t LoadWord(const std::uint8_t* p) {
  if constexpr (kLittleEndian) {
    std::uint32_t w;
    std::memcpy(&w, p, 4);
    return w;
  } else {
    return LoadU32(p);
  }
}
inline void StoreWord(std::uint8_t* p, std::uint32_t w) {
  if constexpr (kLittleEndian)
    std::memcpy(p, &w, 4);
  else
    StoreU32(p, w);
}

inline void StoreColour(std::uint8_t* slot, std::uint32_t word) {
  StoreWord(slot, word);  // the fourth byte is the next slot's, rewritten after
}

// The first and third of the low three bytes of `w` exchanged; the top byte
// becomes 0. (All four reversed, which compilers do in one instruction, and
// moved down a byte.)
inline std::uint32_t SwapOuterBytes(std::uint32_t w) {
  return ((w & 0xFF) << 24 | (w & 0xFF00) << 8 | (w >> 8 & 0xFF00) | w >> 24) >> 8;
}

// One row of `columns` pixels of three bytes from `src` to `dst`, whose
// pixels take `Bpp` bytes (a fourth byte is written 0), the outer bytes
// exchanged when `Swap`. Every pixel but the last moves as a word: its load
// stays inside the row of `src`, and in 3-byte pixels its store's fourth byte
// is the next pixel's, rewritten after; the last pixel touches only its own
// bytes, for the image or the block may end there.
template <int Bpp, bool Swap>
inline void CopyRow(std::uint8_t* dst, const std::uint8_t* src, int columns) {
  if constexpr (Bpp == 3 && !Swap) {
    if (columns == kBlockEdge)
      std::memcpy(dst, src, kRowBytes);  // of a known size, done in place rather than by a call
    else
      std::memcpy(dst, src, static_cast<std::size_t>(3 * columns));
  } else {
    const int last = columns - 1;
    for (int c = 0; c < last; ++c, dst += Bpp, src += 3) {
      const std::uint32_t w = LoadWord(src);
      StoreWord(dst, Swap ? SwapOuterBytes(w) : w & 0xFFFFFF);
    }
    dst[0] = src[Swap ? 2 : 0];
    dst[1] = src[1];
    dst[2] = src[Swap ? 0 : 2];
    if constexpr (Bpp == 4) dst[3] = 0;
  }
}

template <int Bpp, bool Swap>
void CopyRows(const std::uint8_t* slots, const MutableImageView& image, const BlockExtent& extent) {
  for (int r = extent.firstRow; r < kBlockEdge; ++r)
    CopyRow<Bpp, Swap>(image.Pixel(extent.blockX, extent.RowOf(r)), slots + kRowBytes * r, extent.columns);
}

// Copies the inside slots of `slots` (three bytes each, in slot order) to the
// image, exchanging the outer bytes of each when `swap`.
void ScatterSlots(const std::uint8_t* slots, const MutableImageView& image, const BlockExtent& extent,
                  bool swap = false) {
  if (image.bytesPerPixel == 3)
    swap ? CopyRows<3, true>(slots, image, extent) : CopyRows<3, false>(slots, image, extent);
  else
    swap ? CopyRows<4, true>(slots, image, extent) : CopyRows<4, false>(slots, image, extent);
}

void DecodeSingleColour(const std::uint8_t* entry, const MutableImageView& image, const BlockExtent& extent) {
  // The entry is R, G, B; the image's pixels B, G, R unless red comes first.
  const std::uint32_t word = ColourWord(entry[0], entry[1], entry[2], image.redFirst);
  const int bpp = image.bytesPerPixel;
  std::uint8_t row[4 * kBlockEdge + 1];
  for (int c = 0; c < kBlockEdge; ++c) StoreWord(row + bpp * c, word);
  // A whole row's copy of a known size is a few stores; a copy of any size
  // is a call.
  const auto copyRows = [&](std::size_t bytes) {
    for (int r = extent.firstRow; r < kBlockEdge; ++r) std::memcpy(image.Pixel(extent.blockX, extent.RowOf(r)), row, bytes);
  };
  if (extent.columns == kBlockEdge && bpp == 3)
    copyRows(3 * kBlockEdge);
  else if (extent.columns == kBlockEdge && bpp == 4)
    copyRows(4 * kBlockEdge);
  else
    copyRows(static_cast<std::size_t>(bpp * extent.columns));
}

void DecodePalette(const std::uint8_t* block, int entries, const MutableImageView& image,
                   const BlockExtent& extent) {
  const int bits = WidthFor(entries);
  // Codes at or past the entry count never come from the encoder; they give
  // colour 0, 0, 0.
  std::uint32_t colours[256];
  // An entry is R, G, B: as a word, R | G << 8 | B << 16 and a fourth byte,
  // behind the last entry the first of the code area.
  const std::uint8_t* e = block + 2;
  if (image.redFirst)
    for (int i = 0; i < entries; ++i, e += 3) colours[i] = LoadWord(e) & 0xFFFFFF;
  else
    for (int i = 0; i < entries; ++i, e += 3) colours[i] = SwapOuterBytes(LoadWord(e));
  for (int i = entries; i < (1 << bits); ++i) colours[i] = 0;
  SlotPixels slots;
  WithCodeWidth<8>(bits, [&](auto width) {
    VisitCodes<width, false>(block + 2 + 3 * entries,
                             [&](int s, std::uint32_t code) { StoreColour(slots.bytes + 3 * s, colours[code]); });
  });
  ScatterSlots(slots.bytes, image, extent);
}

// The colour bits that each value of each slice holds, as colour words in
// either order: [red first][slice][value].
constexpr auto kSliceWords = [] {
  std::array<std::array<std::array<std::uint32_t, 256>, 3>, 2> words{};
  for (int redFirst = 0; redFirst < 2; ++redFirst)
    for (int k = 0; k < 3; ++k)
      for (int v = 0; v < 256; ++v) {
        const auto u = static_cast<std::uint8_t>(v);
        const Rgb c = k == 0 ? JoinSlices(u, 0, 0) : k == 1 ? JoinSlices(0, u, 0) : JoinSlices(0, 0, u);
        words[redFirst][k][v] = ColourWord(c.r, c.g, c.b, redFirst != 0);
      }
  return words;
}();

void DecodeSlices(const std::uint8_t* block, const BlockLayout& layout, const MutableImageView& image,
                  const BlockExtent& extent) {
  // Each slice holds colour bits of its own, so a colour is the OR of what
  // its three slice values give on their own.
  std::uint32_t part[3][256];
  const std::uint8_t* p = block + 1;
  for (int k = 0; k < 3; ++k) {
    const int count = layout.sliceCount[k];
    const std::uint8_t* table = p + 1;
    const std::uint32_t* words = kSliceWords[image.redFirst][k].data();
    for (int i = 0; i < count; ++i) part[k][i] = words[table[i]];
    for (int i = count; i < (1 << layout.sliceBits[k]); ++i) part[k][i] = 0;
    p += 1 + count;
  }
  const int b2 = layout.sliceBits[1];
  const int b3 = layout.sliceBits[2];
  const std::uint32_t mask2 = (1u << b2) - 1;
  const std::uint32_t mask3 = (1u << b3) - 1;
  SlotPixels slots;
  // Left to itself the compiler calls this for every code rather than build
  // it into each of the sixteen widths' readers.
  struct Visit {
    const std::uint32_t (&part)[3][256];
    int shift1, shift2;
    std::uint32_t mask2, mask3;
    std::uint8_t* slots;
    [[gnu::always_inline]] void operator()(int s, std::uint32_t code) const {
      StoreColour(slots + 3 * s, part[0][code >> shift1] | part[1][(code >> shift2) & mask2] | part[2][code & mask3]);
    }
  };
  const Visit visit{part, b2 + b3, b3, mask2, mask3, slots.bytes};
  WithCodeWidth<kMaxSliceCodeBits>(layout.sliceBits[0] + b2 + b3,
                                   [&](auto width) { VisitCodes<width, true>(p, visit); });
  ScatterSlots(slots.bytes, image, extent);
}

void DecodeRange(const std::uint8_t* block, const BlockLayout& layout, const MutableImageView& image,
                 const BlockExtent& extent) {
  SlotPixels slots;
  const std::uint8_t* area = block + 7;
  for (int k = 0; k < 3; ++k) {
    const int bits = layout.rangeBits[k];
    const std::uint8_t min = layout.min[k];
    // R is pixel byte 2, B byte 0, unless red comes first.
    std::uint8_t* channel = slots.bytes + (image.redFirst ? k : 2 - k);
    // A width of 0 has no area: the channel is its minimum everywhere.
    if (bits == 0) {
      for (int s = 0; s < kSlotsPerBlock; ++s) channel[3 * s] = min;
    } else {
      WithCodeWidth<kMaxRangeBits>(bits, [&](auto width) {
        VisitCodes<width, false>(area, [&](int s, std::uint32_t delta) {
          channel[3 * s] = static_cast<std::uint8_t>(min + delta);
        });
      });
    }
    area += CodeAreaSize(bits);
  }
  ScatterSlots(slots.bytes, image, extent);
}

}  // namespace

void DecodeBlock(const std::uint8_t* block, const BlockLayout& layout, const MutableImageView& image,
                 const BlockExtent& extent) {
  switch (layout.mode) {
    case MODE_RAW:
    case MODE_PALETTE:
      if (layout.entries == 256)
        ScatterSlots(block + 2, image, extent, image.redFirst);  // stored B, G, R
      else if (layout.entries == 1)
        DecodeSingleColour(block + 2, image, extent);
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
