// The IIF file format in one place: its constants, the width rule, the size
// of every kind of block and the cut of a colour into slices.
//
// An IIF file is a 16-byte header (width, height, bits per pixel, payload size:
// four signed 32-bit little-endian words) followed by the payload, the blocks
// back to back. Blocks of 16 x 16 pixels follow each other from the top row of
// blocks of the picture downward, left to right within a row. Inside a block
// the 256 slots are numbered 16 * grid row + grid column, grid row 0 being the
// lowest row of the block; slots outside the image keep their place in every
// code area with code 0.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

namespace iif {

inline constexpr int kBlockEdge = 16;        // a block is 16 x 16 pixels
inline constexpr int kSlotsPerBlock = 256;   // slots of a block, inside or not
inline constexpr std::size_t kHeaderSize = 16;  // four 32-bit header words

// Mode bytes: the first byte of every block.
inline constexpr std::uint8_t MODE_RAW = 0;      // count byte 255, then 256 x (B, G, R)
inline constexpr std::uint8_t MODE_PALETTE = 1;  // count byte, n x (R, G, B), codes of width(n) bits
inline constexpr std::uint8_t MODE_SLICES = 2;   // three slice tables, codes in 16-bit words
inline constexpr std::uint8_t MODE_RANGE = 3;    // min and width per channel, three delta areas

// A count byte holds a table's number of entries less one; behind mode byte 0
// or 1, the count byte 255 marks a raw block.
inline constexpr int kRawCountByte = 255;
inline constexpr std::size_t kRawBlockSize = 2 + 3 * kSlotsPerBlock;  // 770
inline constexpr std::size_t kSingleColourBlockSize = 5;  // mode, count 0, R, G, B

// Widest codes a decoder's working areas take.
inline constexpr int kMaxSliceCodeBits = 16;
inline constexpr int kMaxRangeBits = 8;

// Width rule: the smallest number of bits, at least 1, that numbers `count`
// different values (1..256 gives 1..8).
constexpr int WidthFor(int count) {
  return count <= 2 ? 1 : std::bit_width(static_cast<unsigned>(count - 1));
}

// Bytes taken by a code area of 256 codes of `bits` bits each.
constexpr std::size_t CodeAreaSize(int bits) { return static_cast<std::size_t>(32 * bits); }

// Block sizes in bytes, mode byte included.
constexpr std::size_t PaletteBlockSize(int entries) {
  if (entries == 1) return kSingleColourBlockSize;
  if (entries == 256) return kRawBlockSize;
  return 2 + 3 * static_cast<std::size_t>(entries) + CodeAreaSize(WidthFor(entries));
}
constexpr std::size_t SlicesBlockSize(int c1, int c2, int c3) {
  return 4 + static_cast<std::size_t>(c1 + c2 + c3) +
         CodeAreaSize(WidthFor(c1) + WidthFor(c2) + WidthFor(c3));
}
constexpr std::size_t RangeBlockSize(int wR, int wG, int wB) {
  return 7 + CodeAreaSize(wR + wG + wB);
}

// The three slice values of a colour, each holding 8 of its 24 bits:
//   slice 1 = R7 R6 R5 G7 G6 B2 B1 B0
//   slice 2 = R4 R3 G5 G4 G3 G2 B4 B3
//   slice 3 = R2 R1 R0 G1 G0 B7 B6 B5
struct SliceValues {
  std::uint8_t s[3];
};

constexpr SliceValues SliceColour(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  return {{static_cast<std::uint8_t>((r & 0xE0) | ((g >> 3) & 0x18) | (b & 0x07)),
           static_cast<std::uint8_t>(((r << 3) & 0xC0) | (g & 0x3C) | ((b >> 3) & 0x03)),
           static_cast<std::uint8_t>(((r << 5) & 0xE0) | ((g & 0x03) << 3) | (b >> 5))}};
}

// The inverse of SliceColour: the colour as R, G, B.
struct Rgb {
  std::uint8_t r, g, b;
};
constexpr Rgb JoinSlices(std::uint8_t s1, std::uint8_t s2, std::uint8_t s3) {
  return {static_cast<std::uint8_t>((s1 & 0xE0) | ((s2 >> 3) & 0x18) | (s3 >> 5)),
          static_cast<std::uint8_t>(((s1 << 3) & 0xC0) | (s2 & 0x3C) | ((s3 >> 3) & 0x03)),
          static_cast<std::uint8_t>(((s3 << 5) & 0xE0) | ((s2 << 3) & 0x18) | (s1 & 0x07))};
}

// Number of blocks along an edge of `pixels` pixels (none for 0 or less).
constexpr std::int64_t BlocksAlong(std::int64_t pixels) {
  return pixels <= 0 ? 0 : (pixels + kBlockEdge - 1) / kBlockEdge;
}

// The payload size is a signed 32-bit word.
inline constexpr std::int64_t kMaxPayloadSize = INT32_MAX;

// Little-endian words as both files store them.
inline std::uint32_t LoadU32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}
inline std::int32_t LoadI32(const std::uint8_t* p) { return static_cast<std::int32_t>(LoadU32(p)); }
inline std::uint16_t LoadU16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}
inline void StoreU32(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
  p[2] = static_cast<std::uint8_t>(v >> 16);
  p[3] = static_cast<std::uint8_t>(v >> 24);
}
inline void StoreU16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}

}  // namespace iif
