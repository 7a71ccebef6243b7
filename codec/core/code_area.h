// Whole code areas at once: the 256 codes of one width that a block stores
// per slot, packed into or read from their area.
//
// The bit string of an area is its codes one after another, each most
// significant bit first. Eight codes of `bits` bits take exactly `bits` bytes
// of that string, so an area is 32 groups of 8 codes, each packed or read
// with shifts whose amounts are fixed for the width: the templates below are
// instantiated once per width. In byte areas (palette codes, range deltas) the
// string fills the bytes in order; in word areas (slice codes) it fills 16-bit
// words stored low byte first, so string byte j is area byte j ^ 1. Exactly the
// area's 32 x bits bytes are read or written.
#pragma once

#include <bit>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <utility>

namespace iif {

namespace code_area_detail {

inline constexpr int kGroupCodes = 8;  // codes per group; a group takes `bits` bytes
inline constexpr int kGroups = 256 / kGroupCodes;

// Where byte j of the bit string lies in the area.
template <bool Words>
constexpr std::size_t AreaByte(std::size_t j) {
  return Words ? j ^ 1 : j;
}

// A group's bit string (at most 8 x 16 bits) is held left-aligned in two
// 64-bit halves, `hi` first. Code I of the group occupies string bits
// Bits * I to Bits * I + Bits - 1, which may straddle the halves. A code of
// more bits would spill into its neighbours: debug builds stop there.
template <int Bits, int I>
inline void PutCode(std::uint64_t& hi, std::uint64_t& lo, std::uint64_t code) {
  assert(code >> Bits == 0 && "a code wider than its area's width");
  constexpr int start = Bits * I;
  constexpr int end = start + Bits;
  if constexpr (end <= 64) {
    hi |= code << (64 - end);
  } else if constexpr (start >= 64) {
    lo |= code << (128 - end);
  } else {
    hi |= code >> (end - 64);
    lo |= code << (128 - end);
  }
}

template <int Bits, int I>
inline std::uint32_t GetCode(std::uint64_t hi, std::uint64_t lo) {
  constexpr int start = Bits * I;
  constexpr int end = start + Bits;
  constexpr std::uint64_t mask = (std::uint64_t{1} << Bits) - 1;
  if constexpr (end <= 64) {
    return static_cast<std::uint32_t>((hi >> (64 - end)) & mask);
  } else if constexpr (start >= 64) {
    return static_cast<std::uint32_t>((lo >> (128 - end)) & mask);
  } else {
    return static_cast<std::uint32_t>(((hi << (end - 64)) | (lo >> (128 - end))) & mask);
  }
}

template <int J>
inline std::uint8_t StringByte(std::uint64_t hi, std::uint64_t lo) {
  if constexpr (J < 8)
    return static_cast<std::uint8_t>(hi >> (56 - 8 * J));
  else
    return static_cast<std::uint8_t>(lo >> (56 - 8 * (J - 8)));
}

template <int J>
inline void AddStringByte(std::uint64_t& hi, std::uint64_t& lo, std::uint64_t byte) {
  if constexpr (J < 8)
    hi |= byte << (56 - 8 * J);
  else
    lo |= byte << (56 - 8 * (J - 8));
}

template <int Bits, bool Words, typename Code, int... I, int... J>
inline void PackGroup(std::uint8_t* area, int group, Code& code, std::integer_sequence<int, I...>,
                      std::integer_sequence<int, J...>) {
  std::uint64_t hi = 0, lo = 0;
  (PutCode<Bits, I>(hi, lo, code(kGroupCodes * group + I)), ...);
  const auto first = static_cast<std::size_t>(Bits * group);
  ((area[AreaByte<Words>(first + J)] = StringByte<J>(hi, lo)), ...);
}

template <int Bits, bool Words, typename Visit, int... I, int... J>
inline void VisitGroup(const std::uint8_t* area, int group, Visit& visit, std::integer_sequence<int, I...>,
                       std::integer_sequence<int, J...>) {
  std::uint64_t hi = 0, lo = 0;
  const auto first = static_cast<std::size_t>(Bits * group);
  (AddStringByte<J>(hi, lo, area[AreaByte<Words>(first + J)]), ...);
  (visit(kGroupCodes * group + I, GetCode<Bits, I>(hi, lo)), ...);
}

// Eight bytes in big-endian order, the first the most significant, moved as
// one word (compilers turn ByteSwap64 into a single instruction).
constexpr std::uint64_t ByteSwap64(std::uint64_t x) {
  x = (x << 32) | (x >> 32);
  x = ((x & 0x0000FFFF0000FFFFull) << 16) | ((x >> 16) & 0x0000FFFF0000FFFFull);
  return ((x & 0x00FF00FF00FF00FFull) << 8) | ((x >> 8) & 0x00FF00FF00FF00FFull);
}
inline std::uint64_t LoadBigEndian64(const std::uint8_t* p) {
  std::uint64_t v;
  std::memcpy(&v, p, 8);
  return std::endian::native == std::endian::little ? ByteSwap64(v) : v;
}
inline void StoreBigEndian64(std::uint8_t* p, std::uint64_t v) {
  if (std::endian::native == std::endian::little) v = ByteSwap64(v);
  std::memcpy(p, &v, 8);
}

// In byte areas the groups whose 8 bytes from their start lie inside the
// area are read and written 8 bytes at a time; a write runs into the next
// group, which is written after it.
template <int Bits>
inline constexpr int kWholeWordGroups = (32 * Bits - 8) / Bits + 1;

template <int Bits, typename Code, int... I>
inline void PackGroupAsWord(std::uint8_t* area, int group, Code& code, std::integer_sequence<int, I...>) {
  std::uint64_t hi = 0, lo = 0;
  (PutCode<Bits, I>(hi, lo, code(kGroupCodes * group + I)), ...);
  StoreBigEndian64(area + Bits * group, hi);
}

template <int Bits, typename Visit, int... I>
inline void VisitGroupAsWord(const std::uint8_t* area, int group, Visit& visit, std::integer_sequence<int, I...>) {
  const std::uint64_t hi = LoadBigEndian64(area + Bits * group);
  (visit(kGroupCodes * group + I, GetCode<Bits, I>(hi, 0)), ...);
}

template <int Max, typename F, int... B>
inline void WithCodeWidth(int bits, F& f, std::integer_sequence<int, B...>) {
  (void)((bits == B + 1 ? (f(std::integral_constant<int, B + 1>{}), true) : false) || ...);
}

}  // namespace code_area_detail

// Packs code(s), which is below 2^Bits (asserted), for the slots s = 0..255.
template <int Bits, bool Words, typename Code>
inline void PackCodes(std::uint8_t* area, Code&& code) {
  using namespace code_area_detail;
  int g = 0;
  if constexpr (!Words && Bits <= 8)
    for (; g < kWholeWordGroups<Bits>; ++g)
      PackGroupAsWord<Bits>(area, g, code, std::make_integer_sequence<int, kGroupCodes>{});
  for (; g < kGroups; ++g)
    PackGroup<Bits, Words>(area, g, code, std::make_integer_sequence<int, kGroupCodes>{},
                           std::make_integer_sequence<int, Bits>{});
}

// Calls visit(s, code) for the slots s = 0..255, in order.
template <int Bits, bool Words, typename Visit>
inline void VisitCodes(const std::uint8_t* area, Visit&& visit) {
  using namespace code_area_detail;
  int g = 0;
  if constexpr (!Words && Bits <= 8)
    for (; g < kWholeWordGroups<Bits>; ++g)
      VisitGroupAsWord<Bits>(area, g, visit, std::make_integer_sequence<int, kGroupCodes>{});
  for (; g < kGroups; ++g)
    VisitGroup<Bits, Words>(area, g, visit, std::make_integer_sequence<int, kGroupCodes>{},
                            std::make_integer_sequence<int, Bits>{});
}

// Calls f(std::integral_constant<int, bits>{}), for 1 <= bits <= Max, so that
// f can instantiate the templates above for the width at hand.
template <int Max, typename F>
inline void WithCodeWidth(int bits, F&& f) {
  code_area_detail::WithCodeWidth<Max>(bits, f, std::make_integer_sequence<int, Max>{});
}

// The block writer's packers; the reader visits the codes of an area with
// VisitCodes as it needs them.
// Codes of up to 8 bits into bytes (bits 1..8).
void PackByteArea(const std::uint8_t* codes, int bits, std::uint8_t* area);
// The same for the codes of one channel of pixels held as B, G, R: code s is
// codes[3 * s].
void PackChannelArea(const std::uint8_t* codes, int bits, std::uint8_t* area);
// Codes of up to 16 bits into little-endian 16-bit words (bits 1..16).
void PackWordArea(const std::uint16_t* codes, int bits, std::uint8_t* area);

}  // namespace iif
