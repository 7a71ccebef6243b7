// The choice of a block's mode from its counts and channel ranges alone.
//
// Every mode's size is estimated for a block of 256 codes, whatever the number
// of inside pixels; the smallest estimate wins, ties going to the palette, then
// the slices, then the range, raw coming last. Slices that are cheapest but
// wider than 16 bits give a raw block, not the next cheapest mode.
#pragma once

#include <cstdint>

#include "core/iif_format.h"

namespace iif {

enum Channel { kRed = 0, kGreen = 1, kBlue = 2 };

// What the choice reads of a block.
struct BlockCounts {
  int paletteCount;      // distinct colours, 1..256
  int sliceCount[3];     // distinct values of slices 1, 2 and 3
  std::uint8_t min[3];   // per channel, R, G, B
  std::uint8_t max[3];
};

// Estimated sizes of a block in each mode, as the mode choice compares them.
struct ModeEstimates {
  int palette;
  int slices;
  int range;
  int raw;
};

struct ModeChoice {
  int mode;               // MODE_RAW .. MODE_RANGE
  std::uint8_t codeBits;  // code width of that mode (0 for raw)
  int sliceBits[3];       // index widths of the slice tables
  int rangeBits[3];       // delta widths of the channels
};

inline constexpr int kRawEstimate = 3 * kSlotsPerBlock;  // the pixel bytes alone

constexpr int PaletteEstimate(int entries) { return 32 * WidthFor(entries) + 3 * entries + 2; }
constexpr int SlicesEstimate(const int counts[3]) {
  return 32 * (WidthFor(counts[0]) + WidthFor(counts[1]) + WidthFor(counts[2])) + counts[0] + counts[1] + counts[2] +
         4;
}
constexpr int RangeEstimate(const std::uint8_t min[3], const std::uint8_t max[3]) {
  return 32 * (WidthFor(max[0] - min[0] + 1) + WidthFor(max[1] - min[1] + 1) + WidthFor(max[2] - min[2] + 1)) + 7;
}

ModeEstimates EstimateModes(const BlockCounts& counts);
ModeChoice ChooseBlockMode(const BlockCounts& counts);

// The most colours a palette may have and still win against `bestOther`, the
// smallest of the other three estimates; 0 when no palette can.
int MostColoursThatWin(int bestOther);

// A colour count that never wins: a block whose palette was not counted,
// because its estimate exceeds another mode's, is chosen as if it had this
// many colours, which leads to the same choice among the other modes.
inline constexpr int kUncountedPalette = 256;

}  // namespace iif
