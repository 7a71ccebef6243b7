// The vector encoder of one block, for x86-64 processors with AVX2, BMI1,
// BMI2 and POPCNT; this file alone is compiled for them. It writes exactly
// the bytes of the portable encoder (block_encoder.cpp), by the same rule:
// the statistics the mode choice needs, counted only as far as the choice
// needs them, then the chosen layout.
//
// The block is held as 256 colour words, B | G << 8 | R << 16, one per slot;
// the channel ranges are vector minima and maxima of their bytes. A block of
// at most 4 colours is found by comparing 8 slots at a time with the colours
// seen so far, and its codes are taken from the compare masks. Otherwise the
// palette is counted in a hash table, as far as the most colours that could
// still win, looking up only the slots that repeat neither the colour before
// nor the one above; when the block already has more distinct 10-bit hash
// buckets than that (never more than its colours), the count is not made.
// Slice counts stop as soon as they show that the slices cannot be chosen.
// Codes of up to 8 bits are packed 32 at a time with multiply-adds.
//
// Everything here has internal linkage but the factory, and nothing calls an
// inline function or template of a shared header: such a function compiled
// here, with the vector instructions allowed, could be the copy the linker
// keeps for the whole program, and run on a processor without them.
#include <immintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/block_encoder_avx2.h"
#include "core/code_area.h"
#include "core/iif_format.h"
#include "core/mode_choice.h"

namespace iif {
namespace {

constexpr int kSlots = kSlotsPerBlock;
constexpr int kEdge = kBlockEdge;

// ---- the size estimates, as mode_choice.h makes them ------------------------

constexpr int Width(int count) { return count <= 2 ? 1 : 32 - __builtin_clz(static_cast<unsigned>(count - 1)); }
constexpr int PaletteCost(int entries) { return 32 * Width(entries) + 3 * entries + 2; }
constexpr int SlicesCost(const int c[3]) {
  return 32 * (Width(c[0]) + Width(c[1]) + Width(c[2])) + c[0] + c[1] + c[2] + 4;
}
constexpr int SpreadBits(int lo, int hi) { return Width(hi - lo + 1); }
constexpr int RangeCost(const std::uint8_t min[3], const std::uint8_t max[3]) {
  return 32 * (SpreadBits(min[0], max[0]) + SpreadBits(min[1], max[1]) + SpreadBits(min[2], max[2])) + 7;
}

// Bytes of a code area of `bits`-bit codes: iif_format.h's CodeAreaSize, of
// which a build without optimisation would otherwise keep a shared copy.
constexpr std::size_t AreaBytes(int bits) { return static_cast<std::size_t>(32 * bits); }
constexpr bool AreasAgree() {
  for (int bits = 0; bits <= 24; ++bits)
    if (AreaBytes(bits) != CodeAreaSize(bits)) return false;
  return true;
}
static_assert(AreasAgree(), "the code area sizes here are iif_format.h's");

constexpr bool CostsAgree() {
  for (int n = 1; n <= 256; ++n) {
    if (Width(n) != WidthFor(n) || PaletteCost(n) != PaletteEstimate(n)) return false;
    const int c[3] = {n, 257 - n, (n * 7) % 256 + 1};
    if (SlicesCost(c) != SlicesEstimate(c)) return false;
  }
  // Every spread in each channel, the three channels' spreads apart, from
  // minima at 0, at the top and between.
  for (int spread = 0; spread <= 255; ++spread) {
    std::uint8_t min[3] = {}, max[3] = {};
    for (int k = 0; k < 3; ++k) {
      const int d = (spread + 85 * k) % 256;
      const int lows[3] = {0, 255 - d, (d * 37) % (256 - d)};
      min[k] = static_cast<std::uint8_t>(lows[(spread + k) % 3]);
      max[k] = static_cast<std::uint8_t>(min[k] + d);
    }
    if (RangeCost(min, max) != RangeEstimate(min, max)) return false;
  }
  return true;
}
static_assert(CostsAgree(), "the estimates here are mode_choice.h's");

// ---- vector helpers ---------------------------------------------------------

inline __m256i Load(const void* p) { return _mm256_loadu_si256(static_cast<const __m256i*>(p)); }
inline void Store(void* p, __m256i v) { _mm256_storeu_si256(static_cast<__m256i*>(p), v); }
inline __m128i Load128(const void* p) { return _mm_loadu_si128(static_cast<const __m128i*>(p)); }
inline void Store128(void* p, __m128i v) { _mm_storeu_si128(static_cast<__m128i*>(p), v); }

// `test` ? `ifSet` : `ifClear`, as a conditional move: the compiler turns
// such conditions into branches, which cost dearly where they cannot be
// guessed.
inline std::uint32_t Select(std::uint32_t test, std::uint32_t ifSet, std::uint32_t ifClear) {
  asm("test %[t], %[t]\n\tcmovnz %[s], %[r]" : [r] "+r"(ifClear) : [t] "r"(test), [s] "r"(ifSet) : "cc");
  return ifClear;
}

// 8 bits, one per 32-bit lane: whether the lane is all ones.
inline unsigned LaneMask(__m256i v) { return static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(v))); }

inline std::uint32_t MinBytes(__m256i v) {
  __m128i m = _mm_min_epu8(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
  m = _mm_min_epu8(m, _mm_shuffle_epi32(m, 0x4E));
  m = _mm_min_epu8(m, _mm_shuffle_epi32(m, 0xB1));
  return static_cast<std::uint32_t>(_mm_cvtsi128_si32(m));
}
inline std::uint32_t MaxBytes(__m256i v) {
  __m128i m = _mm_max_epu8(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
  m = _mm_max_epu8(m, _mm_shuffle_epi32(m, 0x4E));
  m = _mm_max_epu8(m, _mm_shuffle_epi32(m, 0xB1));
  return static_cast<std::uint32_t>(_mm_cvtsi128_si32(m));
}

// Byte shuffles that turn the bytes of 4 pixels into 4 colour words, per
// 128-bit lane: 3-byte pixels from the lane's first byte, or (the upper lane
// of the second load of a row) from its fifth; 4-byte pixels.
#define IIF_WORDS(a, b, c) a, b, c, -1
#define IIF_LANE3(o, r) \
  IIF_WORDS(o + 2 * r, o + 1, o + 2 - 2 * r), IIF_WORDS(o + 3 + 2 * r, o + 4, o + 5 - 2 * r), \
  IIF_WORDS(o + 6 + 2 * r, o + 7, o + 8 - 2 * r), IIF_WORDS(o + 9 + 2 * r, o + 10, o + 11 - 2 * r)
#define IIF_LANE4(r) \
  IIF_WORDS(2 * r, 1, 2 - 2 * r), IIF_WORDS(4 + 2 * r, 5, 6 - 2 * r), IIF_WORDS(8 + 2 * r, 9, 10 - 2 * r), \
  IIF_WORDS(12 + 2 * r, 13, 14 - 2 * r)
alignas(32) constexpr std::int8_t kRow3First[2][32] = {{IIF_LANE3(0, 0), IIF_LANE3(0, 0)},
                                                       {IIF_LANE3(0, 1), IIF_LANE3(0, 1)}};
alignas(32) constexpr std::int8_t kRow3Second[2][32] = {{IIF_LANE3(0, 0), IIF_LANE3(4, 0)},
                                                        {IIF_LANE3(0, 1), IIF_LANE3(4, 1)}};
alignas(32) constexpr std::int8_t kRow4[2][32] = {{IIF_LANE4(0), IIF_LANE4(0)}, {IIF_LANE4(1), IIF_LANE4(1)}};
#undef IIF_LANE4
#undef IIF_LANE3
#undef IIF_WORDS

// The bytes of a row of 3-byte pixels that repeat the first: its 48 bytes
// in three parts of 16.
alignas(16) constexpr std::int8_t kRepeatPixel[3][16] = {{0, 1, 2, 0, 1, 2, 0, 1, 2, 0, 1, 2, 0, 1, 2, 0},
                                                         {1, 2, 0, 1, 2, 0, 1, 2, 0, 1, 2, 0, 1, 2, 0, 1},
                                                         {2, 0, 1, 2, 0, 1, 2, 0, 1, 2, 0, 1, 2, 0, 1, 2}};

// Colour words back to B, G, R (raw blocks) and to R, G, B (palette
// entries): 12 bytes per lane.
alignas(16) constexpr std::int8_t kWordsToBgr[16] = {0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1};
alignas(16) constexpr std::int8_t kWordsToRgb[16] = {2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1};

// ---- code areas of bytes ----------------------------------------------------

// Per 128-bit lane, two groups of 8 codes of W bits, each packed into the
// low 8W bits of its 64-bit half with the first code highest: the shuffle
// that puts the 2W bytes of the bit string first, in string order.
template <int W>
struct GroupBytes {
  alignas(32) std::int8_t shuffle[32] = {};
  constexpr GroupBytes() {
    for (int lane = 0; lane < 2; ++lane)
      for (int j = 0; j < 16; ++j) {
        const int half = j / W, k = j % W;
        shuffle[16 * lane + j] = static_cast<std::int8_t>(half < 2 ? 8 * half + W - 1 - k : -1);
      }
  }
};
template <int W>
constexpr GroupBytes<W> kGroupBytes{};

// 256 codes below 2^W, one per byte, into their area of 32 W bytes: pairs,
// quads and groups of 8 codes joined by multiply-adds and shifts, 32 codes at
// a time.
template <int W>
void PackByteCodes(const std::uint8_t* codes, std::uint8_t* area) {
  if constexpr (W == 8) {
    std::memcpy(area, codes, kSlots);
  } else {
    // 16-byte stores overlap into the next group; the area gets its bytes alone.
    alignas(32) std::uint8_t staging[32 * W + 16];
    const __m256i pairs = _mm256_set1_epi16(static_cast<short>((1 << 8) | (1 << W)));
    const __m256i quads = _mm256_set1_epi32((1 << 16) | (1 << (2 * W)));
    const __m256i shuffle = Load(kGroupBytes<W>.shuffle);
    for (int g = 0; g < 8; ++g) {
      const __m256i c = Load(codes + 32 * g);
      const __m256i p = _mm256_maddubs_epi16(pairs, c);  // c[2i] << W | c[2i + 1]
      const __m256i q = _mm256_madd_epi16(p, quads);     // 4 codes in 4W bits
      const __m256i o = _mm256_or_si256(_mm256_srli_epi64(_mm256_slli_epi64(q, 32), 32 - 4 * W), _mm256_srli_epi64(q, 32));
      const __m256i bytes = _mm256_shuffle_epi8(o, shuffle);
      Store128(staging + 4 * W * g, _mm256_castsi256_si128(bytes));
      Store128(staging + 4 * W * g + 2 * W, _mm256_extracti128_si256(bytes, 1));
    }
    std::memcpy(area, staging, 32 * W);
  }
}

using BytePacker = void (*)(const std::uint8_t*, std::uint8_t*);
constexpr BytePacker kBytePackers[9] = {nullptr,          PackByteCodes<1>, PackByteCodes<2>,
                                        PackByteCodes<3>, PackByteCodes<4>, PackByteCodes<5>,
                                        PackByteCodes<6>, PackByteCodes<7>, PackByteCodes<8>};

// The 4-bit nibbles of compare masks (bit t for slot t) as codes: reversed,
// for 1-bit codes; spread to the even bits from the top, for 2-bit codes.
alignas(16) constexpr std::uint8_t kReversedNibble[16] = {0x0, 0x8, 0x4, 0xC, 0x2, 0xA, 0x6, 0xE,
                                                         0x1, 0x9, 0x5, 0xD, 0x3, 0xB, 0x7, 0xF};
struct SpreadNibbles {
  alignas(16) std::uint8_t low[16] = {};   // bit t to bit 6 - 2t
  alignas(16) std::uint8_t high[16] = {};  // bit t to bit 7 - 2t
  constexpr SpreadNibbles() {
    for (int n = 0; n < 16; ++n)
      for (int t = 0; t < 4; ++t)
        if (n >> t & 1) {
          low[n] = static_cast<std::uint8_t>(low[n] | 1 << (6 - 2 * t));
          high[n] = static_cast<std::uint8_t>(high[n] | 1 << (7 - 2 * t));
        }
  }
};
constexpr SpreadNibbles kSpread{};

inline __m256i Bits256(const std::uint64_t b[4]) {
  return _mm256_set_epi64x(static_cast<long long>(b[3]), static_cast<long long>(b[2]), static_cast<long long>(b[1]),
                           static_cast<long long>(b[0]));
}

// ---- slices -----------------------------------------------------------------

// The three slice values of a colour word, as SliceColour cuts them: slice 1
// in bits 0-7, slice 2 in bits 8-15, slice 3 in bits 16-23. Every bit of the
// result is a bit of the word moved by one of six shifts.
constexpr std::uint32_t SlicesOfWord(std::uint32_t w) {
  return ((w >> 16) & 0xE0) | ((w >> 11) & 0x18) | ((w >> 5) & 0xC000) | (w & 0x3C07) | ((w << 5) & 0xE00300) |
         ((w << 11) & 0x1F0000);
}
inline __m256i SlicesOf8(__m256i w) {
  const auto part = [&](__m256i moved, int mask) { return _mm256_and_si256(moved, _mm256_set1_epi32(mask)); };
  return _mm256_or_si256(
      _mm256_or_si256(_mm256_or_si256(part(_mm256_srli_epi32(w, 16), 0xE0), part(_mm256_srli_epi32(w, 11), 0x18)),
                      _mm256_or_si256(part(_mm256_srli_epi32(w, 5), 0xC000), part(w, 0x3C07))),
      _mm256_or_si256(part(_mm256_slli_epi32(w, 5), 0xE00300), part(_mm256_slli_epi32(w, 11), 0x1F0000)));
}

// Sets of slice values as 256 bits: the set of value v alone, and the size
// of a set.
struct SliceBits {
  alignas(32) std::uint8_t of[256][32] = {};
  constexpr SliceBits() {
    for (int v = 0; v < 256; ++v) of[v][v >> 3] = static_cast<std::uint8_t>(1 << (v & 7));
  }
};
constexpr SliceBits kSliceBits{};

inline __m256i With(__m256i set, std::uint32_t value) { return _mm256_or_si256(set, Load(kSliceBits.of[value])); }
inline int SizeOf(__m256i set) {
  const __m128i lo = _mm256_castsi256_si128(set), hi = _mm256_extracti128_si256(set, 1);
  return static_cast<int>(_mm_popcnt_u64(static_cast<std::uint64_t>(_mm_cvtsi128_si64(lo))) +
                          _mm_popcnt_u64(static_cast<std::uint64_t>(_mm_extract_epi64(lo, 1))) +
                          _mm_popcnt_u64(static_cast<std::uint64_t>(_mm_cvtsi128_si64(hi))) +
                          _mm_popcnt_u64(static_cast<std::uint64_t>(_mm_extract_epi64(hi, 1))));
}

constexpr bool SlicesAgree() {
  for (int v = 0; v < 256; v += 3)
    for (int u = 0; u < 256; u += 5) {
      const int r = v, g = u, b = (v * 11 + u) & 0xFF;
      const SliceValues s = SliceColour(static_cast<std::uint8_t>(r), static_cast<std::uint8_t>(g),
                                        static_cast<std::uint8_t>(b));
      const std::uint32_t w = static_cast<std::uint32_t>(b | g << 8 | r << 16);
      if (SlicesOfWord(w) != (std::uint32_t{s.s[0]} | std::uint32_t{s.s[1]} << 8 | std::uint32_t{s.s[2]} << 16))
        return false;
    }
  return true;
}
static_assert(SlicesAgree(), "the slice cut here is SliceColour's");

// Grid rows in an order that spreads them over the block, so that counts of
// distinct values grow sooner than row by row.
constexpr int kSpreadRows[kEdge] = {0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15};

constexpr std::uint32_t kHashMultiplier = 0x9E3779B1u;
constexpr int kHashBits = 11;
// A colour's 10-bit bucket is the top 10 bits of its 11-bit hash.
constexpr int kBucketBits = 10;

class Avx2BlockEncoder final : public BlockEncoder {
 public:
  Avx2BlockEncoder() {
    std::memset(m_colourTable, 0, sizeof m_colourTable);
    std::memset(m_buckets, 0, sizeof m_buckets);
    std::memset(m_sliceStamps, 0, sizeof m_sliceStamps);
    std::memset(m_colours, 0, sizeof m_colours);
    std::memset(m_lostAbove, 0, sizeof m_lostAbove);
  }

  std::size_t EncodeBlock(const ImageView& image, const BlockExtent& block, std::uint8_t* out) override;

 private:
  static constexpr int kColourSlots = 1 << kHashBits;
  static constexpr std::uint32_t kGenerations = 256;
  static constexpr int kFewColours = 4;

  // The stages are kept out of line, once per block each, so that a
  // profile shows what each costs.
  [[gnu::noinline]] void GatherFull(const ImageView& image, const BlockExtent& block);
  [[gnu::noinline]] void GatherEdge(const ImageView& image, const BlockExtent& block);
  void SurveyRanges();
  [[gnu::noinline]] int ScanFewColours();
  [[gnu::noinline]] std::size_t WriteFewPalette(int colours, std::uint8_t* out) const;
  [[gnu::noinline]] bool MoreBucketsThan(int most);
  [[gnu::noinline]] int FindLookUps();
  [[gnu::noinline]] int CountColours(int most);
  [[gnu::noinline]] void FillCodes();
  std::uint32_t NextSliceStamp();
  [[gnu::noinline]] bool CountPaletteSlices(int colours, int counts[3], int stopAt);
  [[gnu::noinline]] bool CountPixelSlices(int counts[3], int rangeOrRaw, bool rawOnly);
  [[gnu::noinline]] std::size_t WritePalette(int colours, std::uint8_t* out) const;
  [[gnu::noinline]] std::size_t WriteSlices(const std::uint32_t* values, int count, const std::uint8_t* index,
                                            const ModeChoice& choice, const BlockCounts& counts, std::uint8_t* out);
  [[gnu::noinline]] std::size_t WriteRange(const ModeChoice& choice, const BlockCounts& counts,
                                           const BlockExtent& block, std::uint8_t* out);
  [[gnu::noinline]] std::size_t WriteRaw(const ImageView& image, const BlockExtent& block, std::uint8_t* out);
  void ClearOutsideWords(const BlockExtent& block, std::uint32_t value);

  alignas(32) std::uint32_t m_words[kSlots];
  std::uint32_t m_minWord = 0, m_maxWord = 0;  // per byte, over the block
  bool m_fullBgr = false;                      // the block is whole, of 3-byte B, G, R pixels
  // Few colours: the compare masks of code bits 0 and 1, bit s for slot s.
  std::uint64_t m_lowBits[4], m_highBits[4];
  // Bit s for slot s: its colour is that of the slot above it; it is that
  // of neither the slot above nor the slot before, so that it is looked up.
  std::uint64_t m_sameAbove[4], m_lookUps[4];
  // Colour hash table: palette position << 32 | key.
  std::uint64_t m_colourTable[kColourSlots];
  std::uint32_t m_generation = 0;
  alignas(32) std::uint32_t m_hashes[kSlots];  // the slots' colour hashes
  alignas(32) std::uint32_t m_colours[kSlots + 8];  // palette in order of first use; room to read 8 at a time
  alignas(32) std::uint8_t m_codes[kSlots + 32];     // palette position of every slot; room for a run's stores
  // Distinct 10-bit hash buckets, stamped per block.
  std::uint32_t m_buckets[1 << kBucketBits];
  std::uint32_t m_bucketStamp = 0;
  // Whether the palette of the block to the left and of the last block in
  // each column lost, for the choice to try the bound: neighbouring blocks
  // tend to be alike.
  enum class PaletteOutcome : std::uint8_t { kWon, kLost, kUnknown };
  PaletteOutcome m_leftOutcome = PaletteOutcome::kUnknown;
  bool m_leftHadMore = false;  // the block before had more than 4 colours
  int m_leftX = -1, m_leftRow = -1;
  // Bit per column of blocks; columns further right share the bits of those
  // a multiple of kColumnBits to their left.
  static constexpr int kColumnBits = 1 << 17;
  std::uint64_t m_lostAbove[kColumnBits / 64];
  std::uint64_t& LostAboveWord(int column) { return m_lostAbove[(column & (kColumnBits - 1)) / 64]; }
  void NotePalette(const BlockExtent& block, PaletteOutcome outcome);
  // Distinct slice values, stamped per count.
  std::uint32_t m_sliceStamps[3][256];
  std::uint32_t m_sliceStamp = 0;
  alignas(32) std::uint32_t m_slices[kSlots];  // packed slice values per slot, or per palette colour
  std::uint8_t m_slicePosition[3][256];
  std::uint8_t m_sliceTable[3][256];
  std::uint16_t m_sliceCodes[kSlots];
  alignas(32) std::uint8_t m_deltas[3][kSlots];  // range deltas per channel, R, G, B
};

// ---- the block's words and ranges ---------------------------------------------

void Avx2BlockEncoder::GatherFull(const ImageView& image, const BlockExtent& block) {
  const int r = image.redFirst ? 1 : 0;
  const std::uint8_t* first =
      image.row0 + static_cast<std::ptrdiff_t>(block.blockRow - (kEdge - 1)) * image.rowStep +
      static_cast<std::ptrdiff_t>(block.blockX) * image.bytesPerPixel;
  __m256i lo = _mm256_set1_epi8(-1), hi = _mm256_setzero_si256();
  if (image.bytesPerPixel == 3) {
    // Rows that repeat the first pixel (many blocks of screenshots and
    // drawings are one colour) are compared with it and given its word
    // without being taken apart.
    const __m128i pixel = Load128(first);
    const __m128i repeat0 = _mm_shuffle_epi8(pixel, Load128(kRepeatPixel[0]));
    const __m128i repeat1 = _mm_shuffle_epi8(pixel, Load128(kRepeatPixel[1]));
    const __m128i repeat2 = _mm_shuffle_epi8(pixel, Load128(kRepeatPixel[2]));
    int y = 0;
    for (; y < kEdge; ++y) {
      const std::uint8_t* p = first + static_cast<std::ptrdiff_t>(y) * image.rowStep;
      const __m128i same = _mm_and_si128(_mm_and_si128(_mm_cmpeq_epi8(Load128(p), repeat0),
                                                       _mm_cmpeq_epi8(Load128(p + 16), repeat1)),
                                         _mm_cmpeq_epi8(Load128(p + 32), repeat2));
      if (_mm_movemask_epi8(same) != 0xFFFF) break;
    }
    const __m128i toWords = Load128(kRow3First[r]);
    const auto word = static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_shuffle_epi8(pixel, toWords)));
    if (y == kEdge) {
      m_minWord = m_maxWord = word;
      return;
    }
    const __m256i words = _mm256_set1_epi32(static_cast<int>(word));
    for (int x = 0; x < y; ++x) {
      Store(m_words + 16 * x, words);
      Store(m_words + 16 * x + 8, words);
    }
    if (y > 0) lo = hi = words;
    const __m256i s0 = Load(kRow3First[r]), s1 = Load(kRow3Second[r]);
    for (; y < kEdge; ++y) {
      const std::uint8_t* p = first + static_cast<std::ptrdiff_t>(y) * image.rowStep;
      const __m256i a = _mm256_inserti128_si256(_mm256_castsi128_si256(Load128(p)), Load128(p + 12), 1);
      const __m256i b = _mm256_inserti128_si256(_mm256_castsi128_si256(Load128(p + 24)), Load128(p + 32), 1);
      const __m256i w0 = _mm256_shuffle_epi8(a, s0), w1 = _mm256_shuffle_epi8(b, s1);
      Store(m_words + 16 * y, w0);
      Store(m_words + 16 * y + 8, w1);
      lo = _mm256_min_epu8(lo, _mm256_min_epu8(w0, w1));
      hi = _mm256_max_epu8(hi, _mm256_max_epu8(w0, w1));
    }
  } else {
    const __m256i s = Load(kRow4[r]);
    for (int y = 0; y < kEdge; ++y) {
      const std::uint8_t* p = first + static_cast<std::ptrdiff_t>(y) * image.rowStep;
      const __m256i w0 = _mm256_shuffle_epi8(Load(p), s), w1 = _mm256_shuffle_epi8(Load(p + 32), s);
      Store(m_words + 16 * y, w0);
      Store(m_words + 16 * y + 8, w1);
      lo = _mm256_min_epu8(lo, _mm256_min_epu8(w0, w1));
      hi = _mm256_max_epu8(hi, _mm256_max_epu8(w0, w1));
    }
  }
  m_minWord = MinBytes(lo);
  m_maxWord = MaxBytes(hi);
}

void Avx2BlockEncoder::GatherEdge(const ImageView& image, const BlockExtent& block) {
  // Slots outside the image take the colour of the first inside pixel, as in
  // the portable encoder.
  const int bpp = image.bytesPerPixel;
  const int blue = image.redFirst ? 2 : 0;
  const auto rowAt = [&](int y) {
    return image.row0 + static_cast<std::ptrdiff_t>(block.blockRow - (kEdge - 1) + y) * image.rowStep +
           static_cast<std::ptrdiff_t>(block.blockX) * bpp;
  };
  const auto wordAt = [&](const std::uint8_t* p) {
    return std::uint32_t{p[blue]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2 - blue]} << 16;
  };
  const std::uint32_t first = wordAt(rowAt(block.firstRow));
  for (int y = 0; y < kEdge; ++y) {
    std::uint32_t* w = m_words + kEdge * y;
    if (y < block.firstRow) {
      for (int x = 0; x < kEdge; ++x) w[x] = first;
      continue;
    }
    const std::uint8_t* p = rowAt(y);
    for (int x = 0; x < kEdge; ++x) w[x] = x < block.columns ? wordAt(p + x * bpp) : first;
  }
  SurveyRanges();
}

void Avx2BlockEncoder::SurveyRanges() {
  __m256i lo = _mm256_set1_epi8(-1), hi = _mm256_setzero_si256();
  for (int i = 0; i < kSlots; i += 8) {
    const __m256i w = Load(m_words + i);
    lo = _mm256_min_epu8(lo, w);
    hi = _mm256_max_epu8(hi, w);
  }
  m_minWord = MinBytes(lo);
  m_maxWord = MaxBytes(hi);
}

// ---- blocks of at most 4 colours ---------------------------------------------

// The colours so far are compared with 8 slots at a time; a slot that matches
// none is a new colour, in order of first use. Returns the number of colours,
// or 0 once a fifth appears. The colour-2 and -3 masks give code bit 0, the
// colour-2 and -4 masks (numbered from 1) code bit 1.
int Avx2BlockEncoder::ScanFewColours() {
  const __m256i ones = _mm256_set1_epi32(-1);
  __m256i c0 = _mm256_set1_epi32(static_cast<int>(m_words[0])), c1 = ones, c2 = ones, c3 = ones;
  int count = 1;
  std::uint64_t low = 0, high = 0;
  for (int i = 0; i < kSlots / 8; ++i) {
    const __m256i v = Load(m_words + 8 * i);
    __m256i e1 = _mm256_cmpeq_epi32(v, c1), e2 = _mm256_cmpeq_epi32(v, c2), e3 = _mm256_cmpeq_epi32(v, c3);
    const __m256i any = _mm256_or_si256(_mm256_or_si256(_mm256_cmpeq_epi32(v, c0), e1), _mm256_or_si256(e2, e3));
    if (!_mm256_testc_si256(any, ones)) {
      unsigned seen = LaneMask(any);
      do {
        if (count == 4) return 0;
        const std::uint32_t c = m_words[8 * i + __builtin_ctz(~seen)];
        const __m256i cv = _mm256_set1_epi32(static_cast<int>(c));
        const __m256i e = _mm256_cmpeq_epi32(v, cv);
        m_colours[count] = c;
        if (count == 1) {
          c1 = cv;
          e1 = e;
        } else if (count == 2) {
          c2 = cv;
          e2 = e;
        } else {
          c3 = cv;
          e3 = e;
        }
        ++count;
        seen |= LaneMask(e);
      } while (seen != 0xFF);
    }
    low |= std::uint64_t{LaneMask(_mm256_or_si256(e1, e3))} << (8 * (i & 7));
    high |= std::uint64_t{LaneMask(_mm256_or_si256(e2, e3))} << (8 * (i & 7));
    if ((i & 7) == 7) {
      m_lowBits[i >> 3] = low;
      m_highBits[i >> 3] = high;
      low = high = 0;
    }
  }
  m_colours[0] = m_words[0];
  return count;
}

std::size_t Avx2BlockEncoder::WriteFewPalette(int colours, std::uint8_t* out) const {
  out[0] = MODE_PALETTE;
  out[1] = static_cast<std::uint8_t>(colours - 1);
  std::uint8_t* p = out + 2;
  for (int i = 0; i < colours; ++i, p += 3) {
    const std::uint32_t c = m_colours[i];
    p[0] = static_cast<std::uint8_t>(c >> 16);
    p[1] = static_cast<std::uint8_t>(c >> 8);
    p[2] = static_cast<std::uint8_t>(c);
  }
  const __m256i nibble = _mm256_set1_epi8(0x0F);
  const __m256i low = Bits256(m_lowBits);
  const __m256i lowLo = _mm256_and_si256(low, nibble), lowHi = _mm256_and_si256(_mm256_srli_epi16(low, 4), nibble);
  if (colours == 2) {
    // Byte j of the masks holds slots 8j..8j+7 from bit 0; the area wants them from bit 7.
    const __m256i reversed = _mm256_broadcastsi128_si256(Load128(kReversedNibble));
    const __m256i area = _mm256_or_si256(_mm256_slli_epi16(_mm256_shuffle_epi8(reversed, lowLo), 4),
                                         _mm256_shuffle_epi8(reversed, lowHi));
    Store(p, area);
    return 2 + 3 * 2 + AreaBytes(1);
  }
  const __m256i high = Bits256(m_highBits);
  const __m256i highLo = _mm256_and_si256(high, nibble), highHi = _mm256_and_si256(_mm256_srli_epi16(high, 4), nibble);
  const __m256i spreadLow = _mm256_broadcastsi128_si256(Load128(kSpread.low));
  const __m256i spreadHigh = _mm256_broadcastsi128_si256(Load128(kSpread.high));
  // Area byte 2j holds slots 8j..8j+3, byte 2j + 1 slots 8j+4..8j+7.
  const __m256i first =
      _mm256_or_si256(_mm256_shuffle_epi8(spreadLow, lowLo), _mm256_shuffle_epi8(spreadHigh, highLo));
  const __m256i second =
      _mm256_or_si256(_mm256_shuffle_epi8(spreadLow, lowHi), _mm256_shuffle_epi8(spreadHigh, highHi));
  const __m256i a = _mm256_unpacklo_epi8(first, second), b = _mm256_unpackhi_epi8(first, second);
  Store(p, _mm256_permute2x128_si256(a, b, 0x20));
  Store(p + 32, _mm256_permute2x128_si256(a, b, 0x31));
  return 2 + 3 * static_cast<std::size_t>(colours) + AreaBytes(2);
}

// ---- the palette ------------------------------------------------------------

// A lower bound of the number of colours: distinct 10-bit hash buckets, from
// the hashes FindLookUps made. True once it is above `most`.
bool Avx2BlockEncoder::MoreBucketsThan(int most) {
  if (++m_bucketStamp == 0) {
    std::memset(m_buckets, 0, sizeof m_buckets);
    m_bucketStamp = 1;
  }
  const std::uint32_t stamp = m_bucketStamp;
  int buckets = 0;
  for (int k = 0; k < kEdge; ++k) {
    const std::uint32_t* row = m_hashes + kEdge * kSpreadRows[k];
    for (int x = 0; x < kEdge; ++x) {
      std::uint32_t& b = m_buckets[row[x] >> (kHashBits - kBucketBits)];
      buckets += b != stamp;
      b = stamp;
    }
    if (buckets > most) return true;
  }
  return false;
}

// The slots whose colour differs from both the slot before and the slot
// above, slot 0 among them, and the slots that repeat the colour above.
// Returns how many of the first: every colour is first used at one of them,
// so there are no more colours than that. Also makes every slot's hash for
// CountColours and starts the block's generation of the hash table: its keys
// are the colours with the generation number in their top byte, so that
// entries of earlier blocks read as empty without being cleared.
int Avx2BlockEncoder::FindLookUps() {
  if (++m_generation == kGenerations) {
    std::memset(m_colourTable, 0, sizeof m_colourTable);
    m_generation = 1;
  }
  const __m256i multiplier = _mm256_set1_epi32(static_cast<int>(kHashMultiplier));
  const __m256i before = _mm256_setr_epi32(7, 0, 1, 2, 3, 4, 5, 6);
  int lookUps = 0;
  for (int j = 0; j < 4; ++j) {
    std::uint64_t samePrevious = 0, sameAbove = 0;
    for (int i = 0; i < 8; ++i) {
      const int s = 64 * j + 8 * i;
      const __m256i v = Load(m_words + s);
      const __m256i previous = s == 0 ? _mm256_permutevar8x32_epi32(v, before) : Load(m_words + s - 1);
      samePrevious |= std::uint64_t{LaneMask(_mm256_cmpeq_epi32(v, previous))} << (8 * i);
      if (s >= kEdge) sameAbove |= std::uint64_t{LaneMask(_mm256_cmpeq_epi32(v, Load(m_words + s - kEdge)))} << (8 * i);
      Store(m_hashes + s, _mm256_srli_epi32(_mm256_mullo_epi32(v, multiplier), 32 - kHashBits));
    }
    if (j == 0) samePrevious &= ~std::uint64_t{1};
    m_sameAbove[j] = sameAbove;
    m_lookUps[j] = ~(samePrevious | sameAbove);
    lookUps += static_cast<int>(_mm_popcnt_u64(m_lookUps[j]));
  }
  return lookUps;
}

// The colours in order of first use and every slot's palette position, if
// there are at most `most` colours; else 0. Only the slots FindLookUps chose
// are looked up in the hash table; the others repeat the colour above or
// before them and are given its position afterwards. A colour's key is its
// word with the block's generation in the top byte. For a table entry's key
// k, x = k ^ key is 0 when the entry holds the colour, at least 2^24 when it
// holds nothing of this block, and in between when it holds another colour
// of this block. Every look-up writes the entry it ended at, a known
// colour's unchanged: the store's address is then known before the load's
// result, so that a later look-up of the same slot waits for the store
// instead of reading the slot too early and being replayed. The palette's
// words keep the generation in their top byte, which neither the palette
// nor the slices read.
int Avx2BlockEncoder::CountColours(int most) {
  std::uint32_t count = 0;
  for (int j = 0; j < 4; ++j) {
    const std::uint32_t* words = m_words + 64 * j;
    const std::uint32_t generation = m_generation << 24;
    const std::uint32_t* hashes = m_hashes + 64 * j;
    std::uint8_t* codes = m_codes + 64 * j;
    for (std::uint64_t slots = m_lookUps[j]; slots; slots &= slots - 1) {
      const std::uint64_t s = _tzcnt_u64(slots);
      const std::uint32_t key = words[s] | generation;
      std::uint32_t h = hashes[s];
      std::uint64_t entry = m_colourTable[h];
      std::uint32_t x = static_cast<std::uint32_t>(entry) ^ key;
      if (__builtin_expect(x - 1 < 0xFFFFFF, 0)) {
        do {
          h = (h + 1) & (kColourSlots - 1);
          entry = m_colourTable[h];
          x = static_cast<std::uint32_t>(entry) ^ key;
        } while (x - 1 < 0xFFFFFF);
      }
      // Whether the colour is new cannot be guessed: selects, not branches.
      const std::uint32_t position = Select(x, count, static_cast<std::uint32_t>(entry >> 32));
      codes[s] = static_cast<std::uint8_t>(position);
      m_colourTable[h] = std::uint64_t{position} << 32 | key;
      m_colours[count] = key;
      count += x != 0;
    }
    if (static_cast<int>(count) > most) return 0;
  }
  FillCodes();
  return static_cast<int>(count);
}

// The positions of the slots that were not looked up, a grid row at a time:
// those that repeat the colour above take the code above; then each of the
// rest, which repeat the colour before, takes the code of the last slot of
// the row at or before it that has one (found as a running maximum of their
// places), or with none the last code of the row before.
void Avx2BlockEncoder::FillCodes() {
  const __m128i places = _mm_setr_epi8(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16);
  const __m128i bit = _mm_setr_epi8(1, 2, 4, 8, 16, 32, 64, -128, 1, 2, 4, 8, 16, 32, 64, -128);
  const __m128i spread = _mm_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1);
  const __m128i one = _mm_set1_epi8(1);
  const __m128i zero = _mm_setzero_si128();
  const auto bytesOf = [&](std::uint64_t mask) {  // 16 bits to 16 bytes of all ones or zero
    const __m128i bits = _mm_shuffle_epi8(_mm_cvtsi32_si128(static_cast<int>(mask & 0xFFFF)), spread);
    return _mm_cmpeq_epi8(_mm_and_si128(bits, bit), bit);
  };
  __m128i above = zero;
  for (int y = 0; y < kEdge; ++y) {
    const int shift = 16 * (y & 3);
    const __m128i sameAbove = bytesOf(m_sameAbove[y >> 2] >> shift);
    const __m128i known = _mm_or_si128(bytesOf(m_lookUps[y >> 2] >> shift), sameAbove);
    const __m128i codes = _mm_blendv_epi8(Load128(m_codes + kEdge * y), above, sameAbove);
    __m128i at = _mm_and_si128(known, places);
    at = _mm_max_epu8(at, _mm_slli_si128(at, 1));
    at = _mm_max_epu8(at, _mm_slli_si128(at, 2));
    at = _mm_max_epu8(at, _mm_slli_si128(at, 4));
    at = _mm_max_epu8(at, _mm_slli_si128(at, 8));
    // A place of 0 (nothing known yet in the row) indexes byte 255, which the
    // shuffle gives as 0.
    const __m128i picked = _mm_shuffle_epi8(codes, _mm_sub_epi8(at, one));
    const __m128i carry = _mm_shuffle_epi8(above, _mm_set1_epi8(15));
    const __m128i row = _mm_or_si128(picked, _mm_and_si128(_mm_cmpeq_epi8(at, zero), carry));
    Store128(m_codes + kEdge * y, row);
    above = row;
  }
}

std::size_t Avx2BlockEncoder::WritePalette(int colours, std::uint8_t* out) const {
  out[0] = MODE_PALETTE;
  out[1] = static_cast<std::uint8_t>(colours - 1);
  // Four entries at a time; the last store runs into the code area, which
  // is written after it (at least 96 bytes for more than 4 colours).
  const __m128i toRgb = Load128(kWordsToRgb);
  std::uint8_t* table = out + 2;
  for (int i = 0; i < colours; i += 4) Store128(table + 3 * i, _mm_shuffle_epi8(Load128(m_colours + i), toRgb));
  const int bits = Width(colours);
  kBytePackers[bits](m_codes, table + 3 * colours);
  return 2 + 3 * static_cast<std::size_t>(colours) + AreaBytes(bits);
}

// ---- slices -----------------------------------------------------------------

std::uint32_t Avx2BlockEncoder::NextSliceStamp() {
  if (++m_sliceStamp == 0) {
    std::memset(m_sliceStamps, 0, sizeof m_sliceStamps);
    m_sliceStamp = 1;
  }
  return m_sliceStamp;
}

// The distinct slice values of the palette's colours, which are those of the
// block. Stops, returning false, once the slices estimate reaches `stopAt`.
bool Avx2BlockEncoder::CountPaletteSlices(int colours, int counts[3], int stopAt) {
  for (int i = 0; i < colours; i += 8) Store(m_slices + i, SlicesOf8(Load(m_colours + i)));
  __m256i a = _mm256_setzero_si256(), b = a, c = a;
  for (int i = 0; i < colours;) {
    for (const int end = i + 16 < colours ? i + 16 : colours; i < end; ++i) {
      const std::uint32_t v = m_slices[i];
      a = With(a, v & 0xFF);
      b = With(b, (v >> 8) & 0xFF);
      c = With(c, v >> 16);
    }
    counts[0] = SizeOf(a);
    counts[1] = SizeOf(b);
    counts[2] = SizeOf(c);
    if (SlicesCost(counts) >= stopAt) return false;
  }
  return true;
}

// The distinct slice values of the pixels, rows in spread order, each row's
// values computed while the one before is counted. Stops, returning false,
// once the slices cost more than `rangeOrRaw`, or, when raw is the only other
// choice (`rawOnly`), once their codes are wider than 16 bits: either way
// they cannot be chosen.
bool Avx2BlockEncoder::CountPixelSlices(int counts[3], int rangeOrRaw, bool rawOnly) {
  // Per row, each slot's packed slice values; a value's set in kSliceBits
  // (32 bytes a value) is found from them by shifts and masks, which cost
  // less than loading each value's place by itself.
  alignas(32) std::uint32_t values[2][kEdge];
  const auto rowValues = [&](int k) {
    const std::uint32_t* row = m_words + kEdge * kSpreadRows[k];
    Store(values[k & 1], SlicesOf8(Load(row)));
    Store(values[k & 1] + 8, SlicesOf8(Load(row + 8)));
  };
  const std::uint8_t* sets = &kSliceBits.of[0][0];
  constexpr std::uint32_t kSet = 0xFF << 5;
  rowValues(0);
  __m256i a = _mm256_setzero_si256(), b = a, c = a;
  for (int k = 0; k < kEdge; ++k) {
    if (k + 1 < kEdge) rowValues(k + 1);
    const std::uint32_t* row = values[k & 1];
    for (int x = 0; x < kEdge; ++x) {
      const std::uint32_t v = row[x];
      a = _mm256_or_si256(a, Load(sets + ((v << 5) & kSet)));
      b = _mm256_or_si256(b, Load(sets + ((v >> 3) & kSet)));
      c = _mm256_or_si256(c, Load(sets + ((v >> 11) & kSet)));
    }
    counts[0] = SizeOf(a);
    counts[1] = SizeOf(b);
    counts[2] = SizeOf(c);
    if (SlicesCost(counts) > rangeOrRaw) return false;
    if (rawOnly && Width(counts[0]) + Width(counts[1]) + Width(counts[2]) > kMaxSliceCodeBits) return false;
  }
  return true;
}

// Slice tables in order of first use of `values` (the packed slices of the
// palette's colours, or of the slots), and every slot's code: that of
// values[index[s]], or of values[s] without an index.
std::size_t Avx2BlockEncoder::WriteSlices(const std::uint32_t* values, int count, const std::uint8_t* index,
                                          const ModeChoice& choice, const BlockCounts& counts, std::uint8_t* out) {
  const std::uint32_t stamp = NextSliceStamp();
  const int b2 = choice.sliceBits[1], b3 = choice.sliceBits[2];
  int filled[3] = {0, 0, 0};
  std::uint16_t valueCodes[kSlots];
  for (int i = 0; i < count; ++i) {
    const std::uint32_t v = values[i];
    std::uint32_t position[3];
    for (int k = 0; k < 3; ++k) {
      const std::uint32_t value = (v >> (8 * k)) & 0xFF;
      if (m_sliceStamps[k][value] != stamp) {
        m_sliceStamps[k][value] = stamp;
        m_slicePosition[k][value] = static_cast<std::uint8_t>(filled[k]);
        m_sliceTable[k][filled[k]++] = static_cast<std::uint8_t>(value);
      }
      position[k] = m_slicePosition[k][value];
    }
    valueCodes[i] = static_cast<std::uint16_t>(position[0] << (b2 + b3) | position[1] << b3 | position[2]);
  }
  for (int s = 0; s < kSlots; ++s) m_sliceCodes[s] = valueCodes[index ? index[s] : s];
  std::uint8_t* p = out;
  *p++ = MODE_SLICES;
  for (int k = 0; k < 3; ++k) {
    *p++ = static_cast<std::uint8_t>(counts.sliceCount[k] - 1);
    std::memcpy(p, m_sliceTable[k], static_cast<std::size_t>(counts.sliceCount[k]));
    p += counts.sliceCount[k];
  }
  PackWordArea(m_sliceCodes, choice.codeBits, p);
  return static_cast<std::size_t>(p - out) + AreaBytes(choice.codeBits);
}

// ---- range and raw ----------------------------------------------------------

void Avx2BlockEncoder::ClearOutsideWords(const BlockExtent& block, std::uint32_t value) {
  for (int y = 0; y < kEdge; ++y)
    for (int x = y < block.firstRow ? 0 : block.columns; x < kEdge; ++x) m_words[kEdge * y + x] = value;
}

std::size_t Avx2BlockEncoder::WriteRange(const ModeChoice& choice, const BlockCounts& counts, const BlockExtent& block,
                                         std::uint8_t* out) {
  // Outside slots take the minimum, whose deltas are 0.
  if (!(block.firstRow == 0 && block.columns == kEdge)) ClearOutsideWords(block, m_minWord);
  // Per lane, the bytes of 4 words as 4 blue, 4 green, 4 red; across lanes,
  // 8 slots of each channel in one 64-bit half.
  alignas(32) static constexpr std::int8_t kChannels[32] = {0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, -1, -1, -1, -1,
                                                            0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, -1, -1, -1, -1};
  const __m256i channels = Load(kChannels);
  const __m256i halves = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
  const __m256i min = _mm256_set1_epi32(static_cast<int>(m_minWord));
  const auto eight = [&](int s) {
    return _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(_mm256_sub_epi8(Load(m_words + s), min), channels), halves);
  };
  for (int s = 0; s < kSlots; s += 32) {
    const __m256i a = eight(s), b = eight(s + 8), c = eight(s + 16), d = eight(s + 24);
    const __m256i abLow = _mm256_unpacklo_epi64(a, b), abHigh = _mm256_unpackhi_epi64(a, b);
    const __m256i cdLow = _mm256_unpacklo_epi64(c, d), cdHigh = _mm256_unpackhi_epi64(c, d);
    Store(m_deltas[kBlue] + s, _mm256_permute2x128_si256(abLow, cdLow, 0x20));
    Store(m_deltas[kRed] + s, _mm256_permute2x128_si256(abLow, cdLow, 0x31));
    Store(m_deltas[kGreen] + s, _mm256_permute2x128_si256(abHigh, cdHigh, 0x20));
  }
  std::uint8_t* p = out;
  *p++ = MODE_RANGE;
  for (int k = 0; k < 3; ++k) {
    *p++ = counts.min[k];
    *p++ = static_cast<std::uint8_t>(choice.rangeBits[k]);
  }
  for (int k = 0; k < 3; ++k) {
    kBytePackers[choice.rangeBits[k]](m_deltas[k], p);
    p += AreaBytes(choice.rangeBits[k]);
  }
  return static_cast<std::size_t>(p - out);
}

std::size_t Avx2BlockEncoder::WriteRaw(const ImageView& image, const BlockExtent& block, std::uint8_t* out) {
  out[0] = MODE_RAW;
  out[1] = kRawCountByte;
  std::uint8_t* p = out + 2;
  if (m_fullBgr) {
    // The rows as they are.
    const std::uint8_t* first = image.row0 +
                                static_cast<std::ptrdiff_t>(block.blockRow - (kEdge - 1)) * image.rowStep +
                                static_cast<std::ptrdiff_t>(block.blockX) * 3;
    for (int y = 0; y < kEdge; ++y) {
      const std::uint8_t* row = first + static_cast<std::ptrdiff_t>(y) * image.rowStep;
      Store(p + 48 * y, Load(row));
      Store128(p + 48 * y + 32, Load128(row + 32));
    }
    return kRawBlockSize;
  }
  if (!(block.firstRow == 0 && block.columns == kEdge)) ClearOutsideWords(block, 0);
  const __m128i toBgr = Load128(kWordsToBgr);
  for (int s = 0; s < kSlots - 4; s += 4) Store128(p + 3 * s, _mm_shuffle_epi8(Load128(m_words + s), toBgr));
  alignas(16) std::uint8_t last[16];
  Store128(last, _mm_shuffle_epi8(Load128(m_words + kSlots - 4), toBgr));
  std::memcpy(p + 3 * (kSlots - 4), last, 12);
  return kRawBlockSize;
}

// ---- the block --------------------------------------------------------------

void Avx2BlockEncoder::NotePalette(const BlockExtent& block, PaletteOutcome outcome) {
  m_leftOutcome = outcome;
  m_leftX = block.blockX;
  m_leftRow = block.blockRow;
  const int column = block.blockX / kEdge;
  const std::uint64_t bit = std::uint64_t{1} << (column % 64);
  std::uint64_t& lost = LostAboveWord(column);
  lost = outcome == PaletteOutcome::kLost ? lost | bit : lost & ~bit;
}

std::size_t Avx2BlockEncoder::EncodeBlock(const ImageView& image, const BlockExtent& block, std::uint8_t* out) {
  const bool full = block.firstRow == 0 && block.columns == kEdge;
  if (full)
    GatherFull(image, block);
  else
    GatherEdge(image, block);
  m_fullBgr = full && image.bytesPerPixel == 3 && !image.redFirst;
  if (m_minWord == m_maxWord) {
    NotePalette(block, PaletteOutcome::kUnknown);
    m_leftHadMore = false;
    out[0] = MODE_PALETTE;
    out[1] = 0;
    out[2] = static_cast<std::uint8_t>(m_minWord >> 16);
    out[3] = static_cast<std::uint8_t>(m_minWord >> 8);
    out[4] = static_cast<std::uint8_t>(m_minWord);
    return kSingleColourBlockSize;
  }
  BlockCounts counts{};
  for (int k = 0; k < 3; ++k) {
    const int shift = 8 * (2 - k);  // R, G, B are bytes 2, 1, 0 of a word
    counts.min[k] = static_cast<std::uint8_t>(m_minWord >> shift);
    counts.max[k] = static_cast<std::uint8_t>(m_maxWord >> shift);
  }
  const int range = RangeCost(counts.min, counts.max);
  const int rangeOrRaw = range < kRawEstimate ? range : kRawEstimate;

  // A palette of more colours than `most` costs more than range or raw.
  const int most = MostColoursThatWin(rangeOrRaw);

  // Up to 4 colours the palette is cheaper than any other mode. The scan for
  // them is skipped after a block that had more (blocks of many colours come
  // together), where the count below finds such a palette too and writes the
  // same bytes; not where no more than 4 colours can win, as nothing else
  // would count them.
  if (most <= kFewColours || !m_leftHadMore) {
    const int few = ScanFewColours();
    m_leftHadMore = few == 0;
    if (few > 0) {
      NotePalette(block, PaletteOutcome::kUnknown);
      return WriteFewPalette(few, out);
    }
  }
  int colours = 0;
  if (most > kFewColours) {
    // A block has no more colours than look-ups, so the bound on the colours
    // is tried only when there are more look-ups than `most`, and only where
    // it is likely to spare the count: when the palette of the block to the
    // left lost (or is not known), or that of the block above.
    const int lookUps = FindLookUps();
    bool loses = false;
    if (lookUps > most) {
      const int column = block.blockX / kEdge;
      const bool leftKnown = block.blockX == m_leftX + kEdge && block.blockRow == m_leftRow &&
                             m_leftOutcome != PaletteOutcome::kUnknown;
      if (!leftKnown || m_leftOutcome == PaletteOutcome::kLost || (LostAboveWord(column) >> (column % 64) & 1))
        loses = MoreBucketsThan(most);
    }
    if (!loses) colours = CountColours(most);
    m_leftHadMore = !(colours > 0 && colours <= kFewColours);
    const PaletteOutcome outcome = colours > 0 ? PaletteOutcome::kWon : PaletteOutcome::kLost;
    NotePalette(block, lookUps > most ? outcome : PaletteOutcome::kUnknown);
  } else {
    NotePalette(block, PaletteOutcome::kUnknown);
  }
  if (colours > 0) {
    counts.paletteCount = colours;
    // Slices that cost at least as much as the palette lose to it.
    if (!CountPaletteSlices(colours, counts.sliceCount, PaletteCost(colours))) return WritePalette(colours, out);
    const ModeChoice choice = ChooseBlockMode(counts);
    switch (choice.mode) {
      case MODE_PALETTE:
        return WritePalette(colours, out);
      case MODE_SLICES:
        return WriteSlices(m_slices, colours, m_codes, choice, counts, out);
      case MODE_RANGE:
        return WriteRange(choice, counts, block, out);
      default:
        return WriteRaw(image, block, out);
    }
  }

  // The palette loses, and so do slices whose count stopped early: the
  // counts stand for estimates above the cheapest, which is all the choice
  // reads of them.
  counts.paletteCount = kUncountedPalette;
  const bool sliceCountsFinal = CountPixelSlices(counts.sliceCount, rangeOrRaw, range > kRawEstimate);
  const ModeChoice choice = ChooseBlockMode(counts);
  switch (choice.mode) {
    case MODE_SLICES:
      (void)sliceCountsFinal;
      for (int s = 0; s < kSlots; ++s) m_slices[s] = SlicesOfWord(m_words[s]);
      return WriteSlices(m_slices, kSlots, nullptr, choice, counts, out);
    case MODE_RANGE:
      return WriteRange(choice, counts, block, out);
    default:
      return WriteRaw(image, block, out);
  }
}

}  // namespace

BlockEncoder* NewAvx2BlockEncoder() { return new Avx2BlockEncoder; }

}  // namespace iif
