// The vector decoder of one block, for x86-64 processors with AVX2, BMI1,
// BMI2 and POPCNT; this file and the vector encoder's alone are compiled for
// them. It writes exactly the pixels of the portable decoder
// (block_reader.cpp, DecodeBlock), which it calls for every block it does not
// take itself: blocks that are not wholly inside the image, raw, single-colour
// and slices blocks.
//
// Range and palette blocks go through planes: the 256 codes of a width are
// unpacked to 256 bytes, 16 at a time (one grid row: 2 x width bytes of the
// area), each code's two bytes shuffled into a 16-bit lane, moved to the top
// by a multiply and down by the width. A range block's three planes are its
// deltas plus the channel's minimum (wrapping, as bytes do); a palette of at
// most 16 entries is looked up by a shuffle per colour byte, of at most 32 by
// two and a blend. The planes are
// interleaved by shuffles into the image's byte order, two grid rows at a
// time, and stored straight into the image's rows. Larger palettes are looked
// up as colour words, a row at a time.
//
// Everything here has internal linkage but DecodeBlockAvx2, and nothing calls
// an inline function or template of a shared header: such a function compiled
// here, with the vector instructions allowed, could be the copy the linker
// keeps for the whole program, and run on a processor without them. The
// format's constants are copies, held to iif_format.h's by static_assert.
#include <immintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/block_decoder_avx2.h"
#include "core/iif_format.h"

namespace iif {
namespace {

constexpr int kEdge = 16;
constexpr int kSlots = 256;
constexpr int kMaxBits = 8;                  // widest palette codes and range deltas
constexpr int kPaletteEntriesAt = 2;         // entries behind the mode and count bytes
constexpr int kRangeAreasAt = 7;             // areas behind the mode byte and three (min, width)
constexpr std::uint8_t kModeRaw = 0, kModePalette = 1, kModeRange = 3;
constexpr int kShuffledEntries = 16;         // palettes looked up by shuffles

static_assert(kEdge == kBlockEdge && kSlots == kSlotsPerBlock && kMaxBits == kMaxRangeBits);
static_assert(kModeRaw == MODE_RAW && kModePalette == MODE_PALETTE && kModeRange == MODE_RANGE);
static_assert(RangeBlockSize(0, 0, 0) == kRangeAreasAt);
static_assert(PaletteBlockSize(2) == kPaletteEntriesAt + 2 * 3 + 32 * 1);

constexpr int AreaBytes(int bits) { return 32 * bits; }
constexpr int Width(int count) { return count <= 2 ? 1 : 32 - __builtin_clz(static_cast<unsigned>(count - 1)); }
constexpr bool FormatAgrees() {
  for (int bits = 0; bits <= kMaxBits; ++bits)
    if (static_cast<std::size_t>(AreaBytes(bits)) != CodeAreaSize(bits)) return false;
  for (int n = 1; n <= 256; ++n)
    if (Width(n) != WidthFor(n)) return false;
  return true;
}
static_assert(FormatAgrees(), "the widths and area sizes here are iif_format.h's");
static_assert(Width(kShuffledEntries) == 4 && Width(2 * kShuffledEntries) == 5,
              "codes of shuffled palettes index one or two 16-byte tables");

inline __m256i Load(const void* p) { return _mm256_loadu_si256(static_cast<const __m256i*>(p)); }
inline void Store(void* p, __m256i v) { _mm256_storeu_si256(static_cast<__m256i*>(p), v); }
inline __m128i Load128(const void* p) { return _mm_loadu_si128(static_cast<const __m128i*>(p)); }
inline void Store128(void* p, __m128i v) { _mm_storeu_si128(static_cast<__m128i*>(p), v); }

// ---- codes to bytes ---------------------------------------------------------

// For codes of `bits` bits, 1..7, code i of a grid row (string bit bits * i
// of the row's 2 x bits bytes): the shuffle that puts its first byte in the
// high half of 16-bit lane i and the byte after in the low half, and the
// multiplier 2^(bit within the first byte) that moves the code to the top of
// the lane. Both halves of the vector see the same 16 bytes.
struct UnpackTable {
  alignas(32) std::uint8_t shuffle[32];
  alignas(32) std::uint16_t multiplier[16];
};
struct UnpackTables {
  UnpackTable width[kMaxBits];  // by the width, 1..7
};
constexpr UnpackTables kUnpack = [] {
  UnpackTables tables{};
  for (int bits = 1; bits < kMaxBits; ++bits)
    for (int i = 0; i < 16; ++i) {
      const int bit = bits * i;
      tables.width[bits].shuffle[2 * i] = static_cast<std::uint8_t>(bit / 8 + 1);
      tables.width[bits].shuffle[2 * i + 1] = static_cast<std::uint8_t>(bit / 8);
      tables.width[bits].multiplier[i] = static_cast<std::uint16_t>(1u << (bit % 8));
    }
  return tables;
}();

// The codes of grid row `row` of an area of `bits`-bit codes (1..7), as
// 16-bit lanes. The 16 bytes read lie inside the area: near its end they are
// its last 16, and the shuffle looks further along them.
inline __m256i RowCodes(const std::uint8_t* area, int bits, int row, __m256i shuffle, __m256i multiplier,
                        __m128i down) {
  const int start = 2 * bits * row;
  const int last = AreaBytes(bits) - 16;
  const int from = start < last ? start : last;
  const __m256i bytes = _mm256_broadcastsi128_si256(Load128(area + from));
  const __m256i lanes =
      _mm256_shuffle_epi8(bytes, _mm256_add_epi8(shuffle, _mm256_set1_epi8(static_cast<char>(start - from))));
  return _mm256_srl_epi16(_mm256_mullo_epi16(lanes, multiplier), down);
}

// The 256 codes of `bits` bits (1..8) of `area`, each plus `add` (mod 256),
// as the bytes of `plane`.
void UnpackCodes(const std::uint8_t* area, int bits, std::uint8_t add, std::uint8_t* plane) {
  const __m256i offset = _mm256_set1_epi8(static_cast<char>(add));
  if (bits == kMaxBits) {
    for (int i = 0; i < kSlots; i += 32) Store(plane + i, _mm256_add_epi8(Load(area + i), offset));
    return;
  }
  const UnpackTable& table = kUnpack.width[bits];
  const __m256i shuffle = Load(table.shuffle);
  const __m256i multiplier = Load(table.multiplier);
  const __m128i down = _mm_cvtsi32_si128(16 - bits);
  for (int row = 0; row < kEdge; row += 2) {
    const __m256i a = RowCodes(area, bits, row, shuffle, multiplier, down);
    const __m256i b = RowCodes(area, bits, row + 1, shuffle, multiplier, down);
    // Packed per 128-bit half: a0-7 b0-7 | a8-15 b8-15, put back in order.
    const __m256i packed = _mm256_permute4x64_epi64(_mm256_packus_epi16(a, b), 0xD8);
    Store(plane + kEdge * row, _mm256_add_epi8(packed, offset));
  }
}

// ---- planes to pixels -------------------------------------------------------

// The shuffles that take output bytes 16 t .. 16 t + 15 of a grid row of
// pixels of `Bpp` bytes from plane q (its byte j being pixel j's byte q);
// bytes of other planes, and the fourth byte, are cleared (0x80).
template <int Bpp>
struct InterleaveTable {
  alignas(32) std::uint8_t shuffle[Bpp][3][32];
};
template <int Bpp>
constexpr auto kInterleave = [] {
  InterleaveTable<Bpp> table{};
  for (int t = 0; t < Bpp; ++t)
    for (int q = 0; q < 3; ++q)
      for (int p = 0; p < 32; ++p) {
        const int at = 16 * t + p % 16;
        table.shuffle[t][q][p] = at % Bpp == q ? static_cast<std::uint8_t>(at / Bpp) : std::uint8_t{0x80};
      }
  return table;
}();

// Grid rows `row` and `row` + 1 of pixels whose first, second and third bytes
// are the 16-byte rows of `first`, `second`, `third` (a grid row in each
// 128-bit half), stored at `low` and `high`.
template <int Bpp>
inline void StoreRows(__m256i first, __m256i second, __m256i third, std::uint8_t* low, std::uint8_t* high) {
  const InterleaveTable<Bpp>& table = kInterleave<Bpp>;
  for (int t = 0; t < Bpp; ++t) {
    const __m256i part = _mm256_or_si256(
        _mm256_or_si256(_mm256_shuffle_epi8(first, Load(table.shuffle[t][0])),
                        _mm256_shuffle_epi8(second, Load(table.shuffle[t][1]))),
        _mm256_shuffle_epi8(third, Load(table.shuffle[t][2])));
    Store128(low + 16 * t, _mm256_castsi256_si128(part));
    Store128(high + 16 * t, _mm256_extracti128_si256(part, 1));
  }
}

// The first byte of grid row `row` of a block wholly inside the image.
inline std::uint8_t* RowStart(const MutableImageView& image, const BlockExtent& extent, int row) {
  const std::ptrdiff_t y = extent.blockRow - (kEdge - 1) + row;
  return image.row0 + y * image.rowStep + static_cast<std::ptrdiff_t>(extent.blockX) * image.bytesPerPixel;
}

// Pixels from three planes (slot order) of their first, second and third bytes.
template <int Bpp>
void StorePlanes(const std::uint8_t* first, const std::uint8_t* second, const std::uint8_t* third,
                 const MutableImageView& image, const BlockExtent& extent) {
  for (int row = 0; row < kEdge; row += 2) {
    const int at = kEdge * row;
    StoreRows<Bpp>(Load(first + at), Load(second + at), Load(third + at), RowStart(image, extent, row),
                   RowStart(image, extent, row + 1));
  }
}

// ---- the modes --------------------------------------------------------------

template <int Bpp>
void DecodeRange(const std::uint8_t* block, const BlockLayout& layout, const MutableImageView& image,
                 const BlockExtent& extent) {
  alignas(32) std::uint8_t planes[3][kSlots];  // R, G, B
  const std::uint8_t* area = block + kRangeAreasAt;
  for (int k = 0; k < 3; ++k) {
    const int bits = layout.rangeBits[k];
    if (bits == 0)
      std::memset(planes[k], layout.min[k], kSlots);  // no area: the minimum everywhere
    else
      UnpackCodes(area, bits, layout.min[k], planes[k]);
    area += AreaBytes(bits);
  }
  if (image.redFirst)
    StorePlanes<Bpp>(planes[0], planes[1], planes[2], image, extent);
  else
    StorePlanes<Bpp>(planes[2], planes[1], planes[0], image, extent);
}

// A palette of at most 16 entries (Halves 1) or 32 (Halves 2) looked up by
// shuffles of 16 bytes per colour byte: codes of 4 bits index the first
// half; of 5 bits, their fifth bit chooses the half.
template <int Bpp, int Halves>
void DecodeShuffledPalette(const std::uint8_t* block, int entries, const std::uint8_t* codes,
                           const MutableImageView& image, const BlockExtent& extent) {
  // Each colour byte's entries; codes at or past the entry count give 0.
  alignas(16) std::uint8_t lookup[3][kShuffledEntries * Halves] = {};  // R, G, B
  const std::uint8_t* e = block + kPaletteEntriesAt;
  for (int i = 0; i < entries; ++i, e += 3)
    for (int k = 0; k < 3; ++k) lookup[k][i] = e[k];
  const int firstByte = image.redFirst ? 0 : 2;
  const int order[3] = {firstByte, 1, 2 - firstByte};
  __m256i table[3][Halves];
  for (int q = 0; q < 3; ++q)
    for (int h = 0; h < Halves; ++h)
      table[q][h] = _mm256_broadcastsi128_si256(Load128(lookup[order[q]] + kShuffledEntries * h));
  const auto look = [&](int q, __m256i code) {
    if constexpr (Halves == 1) {
      return _mm256_shuffle_epi8(table[q][0], code);
    } else {
      const __m256i upper = _mm256_cmpgt_epi8(code, _mm256_set1_epi8(kShuffledEntries - 1));
      return _mm256_blendv_epi8(_mm256_shuffle_epi8(table[q][0], code), _mm256_shuffle_epi8(table[q][1], code),
                                upper);
    }
  };
  for (int row = 0; row < kEdge; row += 2) {
    const __m256i code = Load(codes + kEdge * row);
    StoreRows<Bpp>(look(0, code), look(1, code), look(2, code), RowStart(image, extent, row),
                   RowStart(image, extent, row + 1));
  }
}

template <int Bpp>
void DecodeLookedUpPalette(const std::uint8_t* block, int entries, const std::uint8_t* codes,
                           const MutableImageView& image, const BlockExtent& extent) {
  // Colour words in the image's order, the first byte lowest; codes at or
  // past the entry count give 0. An entry is R, G, B; the word of its four
  // bytes is R | G << 8 | B << 16 and a fourth byte, behind the last entry
  // the first of the code area.
  std::uint32_t colours[kSlots];
  const std::uint8_t* e = block + kPaletteEntriesAt;
  for (int i = 0; i < entries; ++i, e += 3) {
    std::uint32_t w;
    std::memcpy(&w, e, 4);
    colours[i] = image.redFirst ? w & 0xFFFFFF : __builtin_bswap32(w) >> 8;
  }
  for (int i = entries, end = 1 << Width(entries); i < end; ++i) colours[i] = 0;
  for (int row = 0; row < kEdge; ++row) {
    std::uint8_t* out = RowStart(image, extent, row);
    const std::uint8_t* code = codes + kEdge * row;
    if constexpr (Bpp == 4) {
      for (int c = 0; c < kEdge; ++c) std::memcpy(out + 4 * c, &colours[code[c]], 4);
    } else {
      // Each word's fourth byte is the next pixel's, rewritten after; the
      // last pixel's word is stored as its three bytes, so that nothing past
      // the block's row is touched. (Built aside and copied, the row's
      // loads would wait for the words' stores to retire.)
      for (int c = 0; c < kEdge - 1; ++c) std::memcpy(out + 3 * c, &colours[code[c]], 4);
      const std::uint32_t last = colours[code[kEdge - 1]];
      std::memcpy(out + 3 * (kEdge - 1), &last, 2);
      out[3 * kEdge - 1] = static_cast<std::uint8_t>(last >> 16);
    }
  }
}

template <int Bpp>
void DecodePalette(const std::uint8_t* block, int entries, const MutableImageView& image, const BlockExtent& extent) {
  alignas(32) std::uint8_t codes[kSlots];
  UnpackCodes(block + kPaletteEntriesAt + 3 * entries, Width(entries), 0, codes);
  if (entries <= kShuffledEntries)
    DecodeShuffledPalette<Bpp, 1>(block, entries, codes, image, extent);
  else if (entries <= 2 * kShuffledEntries)
    DecodeShuffledPalette<Bpp, 2>(block, entries, codes, image, extent);
  else
    DecodeLookedUpPalette<Bpp>(block, entries, codes, image, extent);
}

template <int Bpp>
bool DecodeWhole(const std::uint8_t* block, const BlockLayout& layout, const MutableImageView& image,
                 const BlockExtent& extent) {
  switch (layout.mode) {
    case kModeRaw:
    case kModePalette:
      if (layout.entries < 2 || layout.entries >= kSlots) return false;
      DecodePalette<Bpp>(block, layout.entries, image, extent);
      return true;
    case kModeRange:
      DecodeRange<Bpp>(block, layout, image, extent);
      return true;
    default:
      return false;
  }
}

}  // namespace

void DecodeBlockAvx2(const std::uint8_t* block, const BlockLayout& layout, const MutableImageView& image,
                     const BlockExtent& extent) {
  const bool whole = extent.firstRow == 0 && extent.columns == kEdge;
  if (whole && image.bytesPerPixel == 3 && DecodeWhole<3>(block, layout, image, extent)) return;
  if (whole && image.bytesPerPixel == 4 && DecodeWhole<4>(block, layout, image, extent)) return;
  DecodeBlock(block, layout, image, extent);
}

}  // namespace iif
