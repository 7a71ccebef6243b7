// Packing of codes into a code area and reading them back.
//
// A code area is the bit string of its codes, each most significant bit first,
// filling its units from the top bit down. Units are bytes (palette codes and
// range deltas) or 16-bit words stored low byte first (slice codes). A code may
// straddle two units; 256 codes of any width fill their area exactly.
#pragma once

#include <cassert>
#include <cstddef>
#include <cstdint>

namespace iif {

enum class Unit { Byte = 8, Word16 = 16 };

template <Unit U>
class CodePacker {
 public:
  static constexpr int kUnitBits = static_cast<int>(U);

  explicit CodePacker(std::uint8_t* area) : m_out(area) {}

  // Appends the `bits` low bits of `code` (1 <= bits <= 16).
  void Put(std::uint32_t code, int bits) {
    assert(bits >= 1 && bits <= 16 && code < (1u << bits));
    m_acc = (m_acc << bits) | code;
    m_accBits += bits;
    while (m_accBits >= kUnitBits) {
      m_accBits -= kUnitBits;
      const auto unit = static_cast<std::uint32_t>(m_acc >> m_accBits);
      if constexpr (U == Unit::Byte) {
        *m_out++ = static_cast<std::uint8_t>(unit);
      } else {
        m_out[0] = static_cast<std::uint8_t>(unit);
        m_out[1] = static_cast<std::uint8_t>(unit >> 8);
        m_out += 2;
      }
    }
  }

  // Bits waiting for their unit to be completed; 0 once an area is full.
  int PendingBits() const { return m_accBits; }
  std::uint8_t* End() const { return m_out; }

 private:
  std::uint8_t* m_out;
  std::uint64_t m_acc = 0;
  int m_accBits = 0;
};

template <Unit U>
class CodeReader {
 public:
  static constexpr int kUnitBits = static_cast<int>(U);

  // Reads codes from an area the caller has checked to be complete.
  explicit CodeReader(const std::uint8_t* area) : m_in(area) {}

  // Takes the next `bits`-bit code (1 <= bits <= 16). Reads a unit only when
  // the code needs bits of it, so no byte past the area's end is touched.
  std::uint32_t Get(int bits) {
    assert(bits >= 1 && bits <= 16);
    while (m_accBits < bits) {
      std::uint32_t unit;
      if constexpr (U == Unit::Byte) {
        unit = *m_in++;
      } else {
        unit = static_cast<std::uint32_t>(m_in[0]) | static_cast<std::uint32_t>(m_in[1]) << 8;
        m_in += 2;
      }
      m_acc = (m_acc << kUnitBits) | unit;
      m_accBits += kUnitBits;
    }
    m_accBits -= bits;
    return static_cast<std::uint32_t>(m_acc >> m_accBits) & ((1u << bits) - 1);
  }

 private:
  const std::uint8_t* m_in;
  std::uint64_t m_acc = 0;
  int m_accBits = 0;
};

using BytePacker = CodePacker<Unit::Byte>;
using WordPacker = CodePacker<Unit::Word16>;
using ByteCodeReader = CodeReader<Unit::Byte>;
using WordCodeReader = CodeReader<Unit::Word16>;

}  // namespace iif
