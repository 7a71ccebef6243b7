// The byte layout of each block mode, written from a block's ready-made parts.
#include "core/block_writer.h"

#include <cassert>
#include <cstring>

#include "core/code_area.h"
#include "core/iif_format.h"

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
  // Counts 1..255 are stored as 0..254; 256 would give the byte that marks a raw block.
  out[1] = static_cast<std::uint8_t>(count - 1);
  const std::size_t tableSize = 3 * static_cast<std::size_t>(count);
  std::memcpy(out + 2, entries, tableSize);
  // A lone entry needs no codes, so the array is not read here.
  if (count == 1) return kSingleColourBlockSize;
  const int bits = WidthFor(count);
  // Codes must be below 2^bits: packing ORs them in unmasked, so a larger one could spill into the
  // code before it.
  PackByteArea(codes, bits, out + 2 + tableSize);
  return 2 + tableSize + CodeAreaSize(bits);
}

std::size_t WriteSlicesBlock(const std::uint8_t* const tables[3], const int counts[3], const int bits[3],
                             const std::uint16_t* codes, std::uint8_t* out) {
  std::uint8_t* p = out;
  *p++ = MODE_SLICES;
  // Each table directly follows its own count byte, so where the next starts depends on the counts
  // before it.
  for (int k = 0; k < 3; ++k) {
    *p++ = static_cast<std::uint8_t>(counts[k] - 1);
    std::memcpy(p, tables[k], static_cast<std::size_t>(counts[k]));
    p += counts[k];
  }
  const int codeBits = bits[0] + bits[1] + bits[2];
  // The three widths share one 16-bit code: 5, 6 and 5 just fit and take 512 bytes.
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
    // Each channel fills its own area from every third byte, red from 2, 5, 8 and on; widths 3, 2
    // and 4 make 7 + 96 + 64 + 128 = 295 bytes.
    PackChannelArea(slotDeltas + (2 - k), bits[k], p);
    p += CodeAreaSize(bits[k]);
  }
  return static_cast<std::size_t>(p - out);
}

}  // namespace iif
