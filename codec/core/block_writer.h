// Writing blocks in the layout of their mode.
//
// The layout functions take a block's parts ready-made (the pixels of its 256
// slots, its tables, the code of every slot, 0 for outside slots), write the
// whole block and return its size; not a byte is written behind it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace iif {

// MODE_RAW: the 768 bytes of the slots, B, G, R each, 0 for outside slots.
std::size_t WriteRawBlock(const std::uint8_t* triples, std::uint8_t* out);

// MODE_PALETTE: `count` entries of R, G, B and, unless there is one entry
// only, one code per slot of WidthFor(count) bits.
std::size_t WritePaletteBlock(const std::uint8_t (*entries)[3], int count, const std::uint8_t* codes,
                              std::uint8_t* out);

// MODE_SLICES: three tables and one code per slot of bits[0] + bits[1] +
// bits[2] (at most 16) bits.
std::size_t WriteSlicesBlock(const std::uint8_t* const tables[3], const int counts[3], const int bits[3],
                             const std::uint16_t* codes, std::uint8_t* out);

// MODE_RANGE: per channel (R, G, B) the minimum and the width (1..8), and
// the deltas of the slots held as the pixels are, B, G, R for each slot (0 for
// outside slots).
std::size_t WriteRangeBlock(const std::uint8_t min[3], const int bits[3], const std::uint8_t* slotDeltas,
                            std::uint8_t* out);

}  // namespace iif
