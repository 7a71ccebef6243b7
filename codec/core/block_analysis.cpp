/*
 * Builds one block's statistics by linear search through small tables, then settles its mode and
 * size from the totals. AnalyseBlock drives the order the methods rely on: Clear, AddPixel for
 * each inside pixel, then ChooseMode. BlockSize reads what ChooseMode stored, so it means nothing
 * before that.
 */
#include "core/block_analysis.h"

#include <algorithm>
#include <cstring>

namespace iif {

void BlockStats::Clear() {
  std::memset(m_palette, 0, sizeof m_palette);
  std::memset(m_pixelIndex, 0, sizeof m_pixelIndex);
  std::memset(m_sliceTable, 0, sizeof m_sliceTable);
  std::memset(m_sliceIndex, 0, sizeof m_sliceIndex);
  m_paletteCount = 0;
  m_pixelIndexCount = 0;
  // The range starts inverted (255 down to 0), so the first pixel sets both ends. Mode and widths
  // keep their old values until ChooseMode.
  for (int k = 0; k < 3; ++k) {
    m_sliceCount[k] = 0;
    m_sliceIndexCount[k] = 0;
    m_min[k] = 255;
    m_max[k] = 0;
  }
}

// Nothing here checks bounds: at most 256 pixels fit between two Clears.
void BlockStats::AddPixel(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  int i = 0;
  while (i < m_paletteCount &&
         !(m_palette[i][0] == r && m_palette[i][1] == g && m_palette[i][2] == b))
    ++i;
  // A miss leaves i at the new entry's position, so the index stored below is right either way.
  // Colours A, B, A give indices 0, 1, 0 and a count of 2.
  if (i == m_paletteCount) {
    m_palette[i][0] = r;
    m_palette[i][1] = g;
    m_palette[i][2] = b;
    ++m_paletteCount;
  }
  m_pixelIndex[m_pixelIndexCount++] = static_cast<std::uint8_t>(i);

  const SliceValues slices = SliceColour(r, g, b);
  for (int k = 0; k < 3; ++k) {
    int p = 0;
    while (p < m_sliceCount[k] && m_sliceTable[k][p] != slices.s[k]) ++p;
    if (p == m_sliceCount[k]) m_sliceTable[k][m_sliceCount[k]++] = slices.s[k];
    m_sliceIndex[k][m_sliceIndexCount[k]++] = static_cast<std::uint8_t>(p);
  }

  const std::uint8_t channel[3] = {r, g, b};
  for (int k = 0; k < 3; ++k) {
    m_min[k] = std::min(m_min[k], channel[k]);
    m_max[k] = std::max(m_max[k], channel[k]);
  }
}

BlockCounts BlockStats::Counts() const {
  return {m_paletteCount,
          {m_sliceCount[0], m_sliceCount[1], m_sliceCount[2]},
          {m_min[0], m_min[1], m_min[2]},
          {m_max[0], m_max[1], m_max[2]}};
}

ModeEstimates BlockStats::Estimates() const { return EstimateModes(Counts()); }

void BlockStats::ChooseMode() {
  const ModeChoice choice = ChooseBlockMode(Counts());
  for (int k = 0; k < 3; ++k) {
    m_sliceBits[k] = choice.sliceBits[k];
    m_rangeBits[k] = choice.rangeBits[k];
  }
  m_mode = choice.mode;
  m_codeBits = choice.codeBits;
}

std::size_t BlockStats::BlockSize() const {
  switch (m_mode) {
    case MODE_PALETTE:
      return PaletteBlockSize(m_paletteCount);
    case MODE_SLICES:
      return SlicesBlockSize(m_sliceCount[0], m_sliceCount[1], m_sliceCount[2]);
    case MODE_RANGE:
      return RangeBlockSize(m_rangeBits[0], m_rangeBits[1], m_rangeBits[2]);
    default:
      return kRawBlockSize;
  }
}

void AnalyseBlock(const ImageView& image, const BlockExtent& block, BlockStats& stats) {
  stats.Clear();
  // Slots outside the image add no index: firstRow 4 with 10 columns gives 12 * 10 = 120 entries.
  for (int r = block.firstRow; r < kBlockEdge; ++r) {
    const std::uint8_t* px = image.Pixel(block.blockX, block.RowOf(r));
    for (int c = 0; c < block.columns; ++c, px += image.bytesPerPixel) stats.AddPixel(px[2], px[1], px[0]);
  }
  stats.ChooseMode();
}

}  // namespace iif
