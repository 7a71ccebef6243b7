// The mode of a block chosen from its counts and ranges by the size estimates and the tie rules.
#include "core/mode_choice.h"

#include <algorithm>

namespace iif {

ModeEstimates EstimateModes(const BlockCounts& c) {
  return {PaletteEstimate(c.paletteCount), SlicesEstimate(c.sliceCount), RangeEstimate(c.min, c.max), kRawEstimate};
}

ModeChoice ChooseBlockMode(const BlockCounts& c) {
  ModeChoice choice{};
  for (int k = 0; k < 3; ++k) {
    choice.sliceBits[k] = WidthFor(c.sliceCount[k]);
    choice.rangeBits[k] = WidthFor(c.max[k] - c.min[k] + 1);
  }
  const int sliceBits = choice.sliceBits[0] + choice.sliceBits[1] + choice.sliceBits[2];
  const ModeEstimates e = EstimateModes(c);
  const int best = std::min({e.palette, e.slices, e.range, e.raw});

  // Ties go to the palette, then the slices, then the range; raw comes last.
  // Slices too wide for a 16-bit word give a raw block, not the next cheapest.
  if (e.palette == best) {
    choice.mode = MODE_PALETTE;
    choice.codeBits = static_cast<std::uint8_t>(WidthFor(c.paletteCount));
  } else if (e.slices == best) {
    if (sliceBits <= kMaxSliceCodeBits) {
      choice.mode = MODE_SLICES;
      choice.codeBits = static_cast<std::uint8_t>(sliceBits);
    } else {
      choice.mode = MODE_RAW;
      choice.codeBits = 0;
    }
  } else if (e.range == best) {
    choice.mode = MODE_RANGE;
    choice.codeBits = static_cast<std::uint8_t>(choice.rangeBits[0] + choice.rangeBits[1] + choice.rangeBits[2]);
  } else {
    choice.mode = MODE_RAW;
    choice.codeBits = 0;
  }
  return choice;
}

int MostColoursThatWin(int bestOther) {
  // The estimate grows with the count, so the widest width that still fits
  // gives the answer; within a width the count is what the bytes left allow.
  for (int bits = 8; bits >= 1; --bits) {
    const int fewest = bits == 1 ? 1 : (1 << (bits - 1)) + 1;
    const int room = bestOther - 2 - 32 * bits;
    if (room < 3 * fewest) continue;
    return std::min(room / 3, 1 << bits);
  }
  return 0;
}

}  // namespace iif
