// One block from its pixels to its bytes, the portable way: the statistics the mode choice needs, then the
// chosen layout.
#include "core/block_encoder.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cstring>
#include <iterator>

#include "core/block_writer.h"
#include "core/iif_format.h"

namespace iif {
namespace {

constexpr int kRowBytes = 3 * kBlockEdge;  // one grid row of slots, B, G, R each
constexpr int kSurveyStep = 32;            // slots between looks at the slice counts

// The slot's colour as B | G << 8 | R << 16.
inline std::uint32_t ColourAt(const std::uint8_t* pixels, int slot) {
  const std::uint8_t* p = pixels + 3 * slot;
  if constexpr (std::endian::native == std::endian::little) {
    std::uint32_t word;
    std::memcpy(&word, p, 4);
    return word & 0xFFFFFF;
  } else {
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16;
  }
}

// The three slice values of a pixel, cut as SliceColour cuts them, packed
// into one word: slice 1 in bits 0-7, slice 2 in bits 8-15, slice 3 in bits
// 16-23. Each colour bit goes to exactly one slice, so the word is the OR of
// what each channel gives on its own, which one table per channel holds.
struct SlicePartTables {
  std::uint32_t red[256], green[256], blue[256];
};

constexpr std::uint32_t PackedSlices(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  const SliceValues v = SliceColour(r, g, b);
  return std::uint32_t{v.s[0]} | std::uint32_t{v.s[1]} << 8 | std::uint32_t{v.s[2]} << 16;
}

constexpr SlicePartTables MakeSlicePartTables() {
  SlicePartTables t{};
  for (int v = 0; v < 256; ++v) {
    const auto x = static_cast<std::uint8_t>(v);
    t.red[v] = PackedSlices(x, 0, 0);
    t.green[v] = PackedSlices(0, x, 0);
    t.blue[v] = PackedSlices(0, 0, x);
  }
  return t;
}

constexpr SlicePartTables kSliceParts = MakeSlicePartTables();

constexpr bool SlicePartsAreDisjoint() {
  for (int v = 0; v < 256; ++v)
    for (int w = 0; w < 256; w += 17)
      if ((kSliceParts.red[v] & kSliceParts.green[w]) || (kSliceParts.green[v] & kSliceParts.blue[w]) ||
          (kSliceParts.red[v] & kSliceParts.blue[w]))
        return false;
  return true;
}
static_assert(SlicePartsAreDisjoint(), "the channels share no slice bit");

// The packed slices of slot s (B, G, R) or of a colour word (B | G << 8 | R << 16).
inline std::uint32_t SlicesAt(const std::uint8_t* pixels, int s) {
  const std::uint8_t* p = pixels + 3 * s;
  return kSliceParts.blue[p[0]] | kSliceParts.green[p[1]] | kSliceParts.red[p[2]];
}
inline std::uint32_t SlicesOf(std::uint32_t c) {
  return kSliceParts.blue[c & 0xFF] | kSliceParts.green[(c >> 8) & 0xFF] | kSliceParts.red[c >> 16];
}

inline std::uint32_t ColourHash(std::uint32_t c) { return (c * 0x9E3779B1u) >> 21; }  // 11 bits

}  // namespace

BlockEncoder::BlockEncoder() = default;
BlockEncoder::~BlockEncoder() = default;

PortableBlockEncoder::PortableBlockEncoder() {
  std::memset(m_pixels, 0, sizeof m_pixels);
  std::memset(m_colourKeys, 0, sizeof m_colourKeys);
}

void PortableBlockEncoder::Gather(const ImageView& image, const BlockExtent& block) {
  if (image.bytesPerPixel == 3 && !image.redFirst && block.IsFull()) {
    for (int r = 0; r < kBlockEdge; ++r)
      std::memcpy(m_pixels + kRowBytes * r, image.Pixel(block.blockX, block.RowOf(r)), kRowBytes);
    return;
  }
  const std::uint8_t* first = image.Pixel(block.blockX, block.RowOf(block.firstRow));
  for (int r = 0; r < kBlockEdge; ++r) {
    const bool rowInside = r >= block.firstRow;
    const std::uint8_t* px = rowInside ? image.Pixel(block.blockX, block.RowOf(r)) : first;
    std::uint8_t* slot = m_pixels + kRowBytes * r;
    const int blue = image.redFirst ? 2 : 0;
    for (int c = 0; c < kBlockEdge; ++c, slot += 3) {
      const std::uint8_t* src = rowInside && c < block.columns ? px + c * image.bytesPerPixel : first;
      slot[0] = src[blue];
      slot[1] = src[1];
      slot[2] = src[2 - blue];
    }
  }
}

void PortableBlockEncoder::SurveyRanges(BlockCounts& counts) const {
  // Byte i of every grid row is channel i % 3 (B, G, R); the rows are folded
  // into one row of 48 minima and maxima first.
  std::uint8_t lo[kRowBytes], hi[kRowBytes];
  std::memcpy(lo, m_pixels, kRowBytes);
  std::memcpy(hi, m_pixels, kRowBytes);
  for (int r = 1; r < kBlockEdge; ++r) {
    const std::uint8_t* row = m_pixels + kRowBytes * r;
    for (int i = 0; i < kRowBytes; ++i) {
      const std::uint8_t v = row[i];
      lo[i] = v < lo[i] ? v : lo[i];
      hi[i] = v > hi[i] ? v : hi[i];
    }
  }
  for (int k = 0; k < 3; ++k) {
    const int byte = 2 - k;  // channel k of the counts (R, G, B) is pixel byte 2 - k
    std::uint8_t mn = 255, mx = 0;
    for (int i = byte; i < kRowBytes; i += 3) {
      mn = std::min(mn, lo[i]);
      mx = std::max(mx, hi[i]);
    }
    counts.min[k] = mn;
    counts.max[k] = mx;
  }
}

int PortableBlockEncoder::CountFewColours() {
  // The colours so far stay in registers and each pixel is compared with
  // all of them; colour words have 24 bits, so kNoColour matches none.
  std::uint32_t p0 = ColourAt(m_pixels, 0), p1 = kNoColour, p2 = kNoColour, p3 = kNoColour;
  std::uint32_t count = 1;
  std::uint32_t previous = p0, previousPosition = 0;
  for (int s = 0; s < kSlotsPerBlock; ++s) {
    const std::uint32_t c = ColourAt(m_pixels, s);
    if (c == previous) {  // runs are long where colours are few
      m_paletteCodes[s] = static_cast<std::uint8_t>(previousPosition);
      continue;
    }
    const std::uint32_t m0 = c == p0, m1 = c == p1, m2 = c == p2, m3 = c == p3;
    std::uint32_t position = m1 + 2 * m2 + 3 * m3;
    if (!(m0 | m1 | m2 | m3)) {
      if (count == kFewColours) return 0;
      position = count++;
      (position == 1 ? p1 : position == 2 ? p2 : p3) = c;
    }
    m_paletteCodes[s] = static_cast<std::uint8_t>(position);
    previous = c;
    previousPosition = position;
  }
  m_colours[0] = p0;
  m_colours[1] = p1;
  m_colours[2] = p2;
  m_colours[3] = p3;
  return static_cast<int>(count);
}

int PortableBlockEncoder::CountColours(int most) {
  // A key is the colour with the block's generation number in its top byte,
  // so that entries of earlier blocks read as empty without being cleared.
  // For a slot's key k and the colour's key, x = k ^ key is 0 when the slot
  // holds the colour, at least 2^24 when it holds nothing of this block, and
  // in between when it holds another colour of this block: a single test
  // tells whether to go on looking.
  if (++m_generation == kGenerations) {
    std::memset(m_colourKeys, 0, sizeof m_colourKeys);
    m_generation = 1;
  }
  const std::uint32_t generation = m_generation << 24;
  // A colour that repeats the one before takes its position without a
  // look-up. The others are looked up without branches on what is found,
  // which no predictor could guess: the key and the position are written
  // back either way, and the list of colours takes an entry at `count` that
  // only stays when the colour was new. The count is looked at once per row.
  int count = 0;
  std::uint32_t previous = kNoColour;
  std::uint32_t position = 0;
  for (int row = 0; row < kBlockEdge && count <= most; ++row) {
    for (int s = kBlockEdge * row; s < kBlockEdge * (row + 1); ++s) {
      const std::uint32_t c = ColourAt(m_pixels, s);
      if (c != previous) {
        const std::uint32_t key = generation | c;
        std::uint32_t h = ColourHash(c);
        std::uint32_t x = m_colourKeys[h] ^ key;
        while (x - 1 < 0xFFFFFF) {
          h = (h + 1) & (kColourSlots - 1);
          x = m_colourKeys[h] ^ key;
        }
        const bool isNew = x != 0;
        // Read either way, and mixed in by a mask: a condition here is
        // turned into a branch that no predictor could guess.
        const std::uint32_t known = m_colourPositions[h];
        const std::uint32_t newMask = 0u - static_cast<std::uint32_t>(isNew);
        position = known ^ ((known ^ static_cast<std::uint32_t>(count)) & newMask);
        m_colourKeys[h] = key;
        m_colourPositions[h] = static_cast<std::uint8_t>(position);
        m_colours[count] = c;
        count += isNew;
        previous = c;
      }
      m_paletteCodes[s] = static_cast<std::uint8_t>(position);
    }
  }
  return count <= most ? count : 0;
}

// Adds packed slices to the counts of distinct values so far.
inline void PortableBlockEncoder::CountSlices(std::uint32_t slices, int counts[3]) {
  for (int k = 0; k < 3; ++k) {
    std::uint8_t& seen = m_sliceSeen[k][(slices >> (8 * k)) & 0xFF];
    counts[k] += 1 - seen;
    seen = 1;
  }
}

void PortableBlockEncoder::CountPaletteSlices(int colours, BlockCounts& counts) {
  std::memset(m_sliceSeen, 0, sizeof m_sliceSeen);
  int n[3] = {0, 0, 0};
  for (int i = 0; i < colours; ++i) CountSlices(SlicesOf(m_colours[i]), n);
  for (int k = 0; k < 3; ++k) counts.sliceCount[k] = n[k];
}

bool PortableBlockEncoder::CountPixelSlices(BlockCounts& counts, int rangeOrRaw) {
  std::memset(m_sliceSeen, 0, sizeof m_sliceSeen);
  int n[3] = {0, 0, 0};
  for (int s = 0; s < kSlotsPerBlock;) {
    for (const int end = s + kSurveyStep; s < end; ++s) CountSlices(SlicesAt(m_pixels, s), n);
    for (int k = 0; k < 3; ++k) counts.sliceCount[k] = n[k];
    // The counts only grow, and with them the estimate.
    if (SlicesEstimate(counts.sliceCount) > rangeOrRaw) return false;
  }
  return true;
}

void PortableBlockEncoder::ClearOutsideSlots(const BlockExtent& block, std::uint8_t* perSlot, int bytesPerSlot) const {
  const auto rowBytes = static_cast<std::size_t>(kBlockEdge * bytesPerSlot);
  std::memset(perSlot, 0, rowBytes * static_cast<std::size_t>(block.firstRow));
  if (block.columns == kBlockEdge) return;
  const auto inside = static_cast<std::size_t>(block.columns * bytesPerSlot);
  for (int r = block.firstRow; r < kBlockEdge; ++r)
    std::memset(perSlot + rowBytes * static_cast<std::size_t>(r) + inside, 0, rowBytes - inside);
}

std::uint32_t PortableBlockEncoder::SlicePosition(int k, std::uint32_t v, int filled[3]) {
  std::uint8_t& seen = m_sliceSeen[k][v];
  if (seen != 2) {
    seen = 2;
    m_slicePosition[k][v] = static_cast<std::uint8_t>(filled[k]);
    m_sliceTable[k][filled[k]++] = static_cast<std::uint8_t>(v);
  }
  return m_slicePosition[k][v];
}

std::size_t PortableBlockEncoder::WritePalette(int colours, std::uint8_t* out) {
  for (int i = 0; i < colours; ++i) {
    const std::uint32_t c = m_colours[i];
    m_palette[i][0] = static_cast<std::uint8_t>(c >> 16);
    m_palette[i][1] = static_cast<std::uint8_t>(c >> 8);
    m_palette[i][2] = static_cast<std::uint8_t>(c);
  }
  return WritePaletteBlock(m_palette, colours, m_paletteCodes, out);
}

std::size_t PortableBlockEncoder::WriteSlicesFromPalette(int colours, const ModeChoice& choice, const BlockCounts& counts,
                                                 std::uint8_t* out) {
  // The palette lists the colours in order of first use, so its slice values
  // come in order of first use too.
  const int b2 = choice.sliceBits[1];
  const int b3 = choice.sliceBits[2];
  int filled[3] = {0, 0, 0};
  std::uint16_t colourCodes[kSlotsPerBlock];
  for (int i = 0; i < colours; ++i) {
    const std::uint32_t v = SlicesOf(m_colours[i]);
    const std::uint32_t i1 = SlicePosition(0, v & 0xFF, filled);
    const std::uint32_t i2 = SlicePosition(1, (v >> 8) & 0xFF, filled);
    const std::uint32_t i3 = SlicePosition(2, v >> 16, filled);
    colourCodes[i] = static_cast<std::uint16_t>(i1 << (b2 + b3) | i2 << b3 | i3);
  }
  for (int s = 0; s < kSlotsPerBlock; ++s) m_sliceCodes[s] = colourCodes[m_paletteCodes[s]];
  for (int k = 0; k < 3; ++k) assert(filled[k] == counts.sliceCount[k]);
  const std::uint8_t* const tables[3] = {m_sliceTable[0], m_sliceTable[1], m_sliceTable[2]};
  return WriteSlicesBlock(tables, counts.sliceCount, choice.sliceBits, m_sliceCodes, out);
}

std::size_t PortableBlockEncoder::WriteSlicesFromPixels(const ModeChoice& choice, const BlockCounts& counts,
                                                std::uint8_t* out) {
  const int b2 = choice.sliceBits[1];
  const int b3 = choice.sliceBits[2];
  int filled[3] = {0, 0, 0};
  for (int s = 0; s < kSlotsPerBlock; ++s) {
    const std::uint32_t v = SlicesAt(m_pixels, s);
    const std::uint32_t i1 = SlicePosition(0, v & 0xFF, filled);
    const std::uint32_t i2 = SlicePosition(1, (v >> 8) & 0xFF, filled);
    const std::uint32_t i3 = SlicePosition(2, v >> 16, filled);
    m_sliceCodes[s] = static_cast<std::uint16_t>(i1 << (b2 + b3) | i2 << b3 | i3);
  }
  for (int k = 0; k < 3; ++k) assert(filled[k] == counts.sliceCount[k]);
  const std::uint8_t* const tables[3] = {m_sliceTable[0], m_sliceTable[1], m_sliceTable[2]};
  return WriteSlicesBlock(tables, counts.sliceCount, choice.sliceBits, m_sliceCodes, out);
}

std::size_t PortableBlockEncoder::WriteRange(const ModeChoice& choice, const BlockCounts& counts, const BlockExtent& block,
                                     std::uint8_t* out) {
  // The minima in the order of the bytes of a grid row: B, G, R, B, ...
  std::uint8_t min[kRowBytes];
  for (int i = 0; i < kRowBytes; i += 3) {
    min[i] = counts.min[kBlue];
    min[i + 1] = counts.min[kGreen];
    min[i + 2] = counts.min[kRed];
  }
  for (int r = 0; r < kBlockEdge; ++r) {
    const std::uint8_t* row = m_pixels + kRowBytes * r;
    std::uint8_t* deltas = m_deltas + kRowBytes * r;
    for (int i = 0; i < kRowBytes; ++i) deltas[i] = static_cast<std::uint8_t>(row[i] - min[i]);
  }
  if (!block.IsFull()) ClearOutsideSlots(block, m_deltas, 3);
  return WriteRangeBlock(counts.min, choice.rangeBits, m_deltas, out);
}

std::size_t PortableBlockEncoder::WriteRaw(const BlockExtent& block, std::uint8_t* out) {
  if (!block.IsFull()) ClearOutsideSlots(block, m_pixels, 3);
  return WriteRawBlock(m_pixels, out);
}

std::size_t PortableBlockEncoder::EncodeBlock(const ImageView& image, const BlockExtent& block, std::uint8_t* out) {
  Gather(image, block);
  BlockCounts counts{};
  SurveyRanges(counts);
  if (counts.min[0] == counts.max[0] && counts.min[1] == counts.max[1] && counts.min[2] == counts.max[2]) {
    m_colours[0] = ColourAt(m_pixels, 0);
    return WritePalette(1, out);
  }
  const int rangeOrRaw = std::min(RangeEstimate(counts.min, counts.max), kRawEstimate);

  // Up to 4 colours the palette is cheaper than any other mode.
  const int few = CountFewColours();
  if (few > 0) return WritePalette(few, out);
  // A palette with more colours than `most` costs more than range or raw.
  const int colours = CountColours(MostColoursThatWin(rangeOrRaw));
  if (colours > 0) {
    counts.paletteCount = colours;
    CountPaletteSlices(colours, counts);
    const ModeChoice choice = ChooseBlockMode(counts);
    switch (choice.mode) {
      case MODE_PALETTE:
        return WritePalette(colours, out);
      case MODE_SLICES:
        return WriteSlicesFromPalette(colours, choice, counts, out);
      case MODE_RANGE:
        return WriteRange(choice, counts, block, out);
      default:
        return WriteRaw(block, out);
    }
  }

  // The palette loses, and so do slices whose count stopped early: the
  // counts stand for estimates above the cheapest, which is all the choice
  // reads of them.
  counts.paletteCount = kUncountedPalette;
  const bool sliceCountsFinal = CountPixelSlices(counts, rangeOrRaw);
  const ModeChoice choice = ChooseBlockMode(counts);
  switch (choice.mode) {
    case MODE_SLICES:
      assert(sliceCountsFinal);
      return WriteSlicesFromPixels(choice, counts, out);
    case MODE_RANGE:
      return WriteRange(choice, counts, block, out);
    default:
      (void)sliceCountsFinal;
      return WriteRaw(block, out);
  }
}

}  // namespace iif
