// The full statistics of a block, pixel by pixel.
//
// The statistics of one block are gathered in one pass over its inside pixels
// in slot order (AddPixel): the palette of distinct colours, three tables of
// distinct slice values, each pixel's position in those tables, and each
// channel's range. ChooseMode then estimates the size of every mode from the
// counts and ranges alone and picks the cheapest (mode_choice.h); nothing is
// encoded on trial.
//
// This is the plain form, with every table filled for every block, that
// WriteBlock turns into bytes. The codec's own encoder (block_encoder.h)
// computes only what the choice and the chosen mode need, with the same result.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/image_view.h"
#include "core/iif_format.h"
#include "core/mode_choice.h"

namespace iif {

struct BlockStats {
  std::uint8_t m_palette[256][3];   // distinct colours as R, G, B, in order of first use
  int m_paletteCount;
  std::uint8_t m_pixelIndex[256];   // per inside pixel: its palette position
  int m_pixelIndexCount;
  std::uint8_t m_sliceTable[3][256];  // distinct values of each slice, in order of first use
  int m_sliceCount[3];
  std::uint8_t m_sliceIndex[3][256];  // per inside pixel: its position in each slice table
  int m_sliceIndexCount[3];
  int m_sliceBits[3];                 // index widths of the slice tables
  std::uint8_t m_codeBits;            // code width of the chosen mode (0 for raw)
  int m_mode;                         // MODE_RAW .. MODE_RANGE
  std::uint8_t m_min[3];              // per channel, R, G, B
  std::uint8_t m_max[3];
  int m_rangeBits[3];                 // delta widths of the channels

  // Empties every table and resets the channel ranges.
  void Clear();
  // Adds the next inside pixel in slot order.
  void AddPixel(std::uint8_t r, std::uint8_t g, std::uint8_t b);
  // Sets the widths, m_mode and m_codeBits from the counts and ranges.
  void ChooseMode();

  // What the mode choice reads, and its estimates.
  BlockCounts Counts() const;
  ModeEstimates Estimates() const;
  // Bytes the block takes in the file in the mode ChooseMode picked.
  std::size_t BlockSize() const;
};

// Clears `stats`, adds every inside pixel of the block and chooses its mode.
void AnalyseBlock(const ImageView& image, const BlockExtent& block, BlockStats& stats);

}  // namespace iif
