// Packing the 256 codes of a block's code areas, a width at a time.
#include "core/code_area.h"

#include <cassert>

namespace iif {

void PackByteArea(const std::uint8_t* codes, int bits, std::uint8_t* area) {
  assert(bits >= 1 && bits <= 8);
  WithCodeWidth<8>(bits, [&](auto width) { PackCodes<width, false>(area, [&](int s) { return codes[s]; }); });
}

void PackChannelArea(const std::uint8_t* codes, int bits, std::uint8_t* area) {
  assert(bits >= 1 && bits <= 8);
  WithCodeWidth<8>(bits, [&](auto width) { PackCodes<width, false>(area, [&](int s) { return codes[3 * s]; }); });
}

void PackWordArea(const std::uint16_t* codes, int bits, std::uint8_t* area) {
  assert(bits >= 1 && bits <= 16);
  WithCodeWidth<16>(bits, [&](auto width) { PackCodes<width, true>(area, [&](int s) { return codes[s]; }); });
}

}  // namespace iif
