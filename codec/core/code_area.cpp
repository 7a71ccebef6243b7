// Packing and unpacking the 256 codes of a block's code areas, a width at a time.
#include "core/code_area.h"

#include <cassert>

namespace iif {

void PackByteArea(const std::uint8_t* codes, int bits, std::uint8_t* area) {
  assert(bits >= 1 && bits <= 8);
  WithCodeWidth<8>(bits, [&](auto width) { PackCodes<width, false>(area, [&](int s) { return codes[s]; }); });
}

void UnpackByteArea(const std::uint8_t* area, int bits, std::uint8_t* codes) {
  assert(bits >= 1 && bits <= 8);
  WithCodeWidth<8>(bits, [&](auto width) {
    VisitCodes<width, false>(area, [&](int s, std::uint32_t code) { codes[s] = static_cast<std::uint8_t>(code); });
  });
}

void PackChannelArea(const std::uint8_t* codes, int bits, std::uint8_t* area) {
  assert(bits >= 1 && bits <= 8);
  WithCodeWidth<8>(bits, [&](auto width) { PackCodes<width, false>(area, [&](int s) { return codes[3 * s]; }); });
}

void UnpackChannelArea(const std::uint8_t* area, int bits, std::uint8_t* codes) {
  assert(bits >= 1 && bits <= 8);
  WithCodeWidth<8>(bits, [&](auto width) {
    VisitCodes<width, false>(area,
                             [&](int s, std::uint32_t code) { codes[3 * s] = static_cast<std::uint8_t>(code); });
  });
}

void PackWordArea(const std::uint16_t* codes, int bits, std::uint8_t* area) {
  assert(bits >= 1 && bits <= 16);
  WithCodeWidth<16>(bits, [&](auto width) { PackCodes<width, true>(area, [&](int s) { return codes[s]; }); });
}

void UnpackWordArea(const std::uint8_t* area, int bits, std::uint16_t* codes) {
  assert(bits >= 1 && bits <= 16);
  WithCodeWidth<16>(bits, [&](auto width) {
    VisitCodes<width, true>(area, [&](int s, std::uint32_t code) { codes[s] = static_cast<std::uint16_t>(code); });
  });
}

}  // namespace iif
