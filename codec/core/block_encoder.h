// The codec's encoders of one block: from the block's pixels to its bytes,
// computing only what the mode choice and the chosen mode need.
//
// There are two, which write the same bytes for every block: the portable
// encoder below, plain C++, and on x86-64 a vector encoder
// (block_encoder_avx2.cpp) for processors with AVX2, BMI1, BMI2 and POPCNT.
// A codec takes the best one the processor runs, once; the environment
// variable IIF_ENCODER=portable makes it take the portable one, so that the
// tests and the benchmark can hold the two against each other.
//
// The portable encoder. The channel ranges come first and give the range estimate. A block of up
// to 4 colours, always a palette block, is found by comparing each pixel with
// the colours seen so far. Otherwise the palette is counted in a hash table,
// but only up to the most colours that could still win. If the block has no
// more colours than that, the slice values are counted on the palette's
// colours rather than on the pixels, and the slice tables are built from them
// too: in order of first use they are the same. If it has more, the distinct
// values of each slice are counted pixel by pixel, and since the counts so far
// are lower bounds of the final ones, the count stops as soon as they show
// that the slices cannot be the cheapest either. Look-ups take constant time
// and no branch on what they find; the hash table's keys carry the block's
// generation number, so it is never cleared between blocks.
//
// Slots outside the image are given the colour of the block's first inside
// pixel. That changes no table, count or range, and in palette and slices
// blocks it gives them code 0, as the layout wants; raw and range blocks set
// their bytes and deltas to 0 afterwards.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "core/image_view.h"
#include "core/iif_format.h"
#include "core/mode_choice.h"

namespace iif {

enum class EncoderPath { kPortable, kAvx2 };

class BlockEncoder {
 public:
  // Out of line, as the destructor: the vector encoder's file, compiled for
  // AVX2, must not hold a copy of anything another file may call.
  BlockEncoder();
  virtual ~BlockEncoder();

  // Writes the block to `out`, which has room for kRawBlockSize bytes, and
  // returns its size. No byte behind the block is written.
  virtual std::size_t EncodeBlock(const ImageView& image, const BlockExtent& block, std::uint8_t* out) = 0;
};

// Whether this build and this processor run the path.
bool EncoderPathAvailable(EncoderPath path);
// The path codecs take: the fastest available, unless IIF_ENCODER names
// another available one ("portable", "avx2"). Decided once per process.
EncoderPath DefaultEncoderPath();
const char* NameOf(EncoderPath path);
// An encoder of that path, or of the portable one where it is not available.
std::unique_ptr<BlockEncoder> MakeBlockEncoder(EncoderPath path);

class PortableBlockEncoder final : public BlockEncoder {
 public:
  PortableBlockEncoder();

  std::size_t EncodeBlock(const ImageView& image, const BlockExtent& block, std::uint8_t* out) override;

 private:
  static constexpr int kColourSlots = 2048;  // hash table of a palette of at most 186 colours
  static constexpr std::uint32_t kNoColour = 0xFFFFFFFF;  // no colour word has 32 bits
  static constexpr std::uint32_t kFewColours = 4;  // always a palette block

  void Gather(const ImageView& image, const BlockExtent& block);
  void SurveyRanges(BlockCounts& counts) const;
  // The block's colours, in order of first use, with each slot's palette
  // position, if there are at most `most` (CountFewColours: at most
  // kFewColours); else 0.
  int CountFewColours();
  int CountColours(int most);
  void CountSlices(std::uint32_t slices, int counts[3]);
  // The distinct slice values of the palette's colours: those of the block.
  void CountPaletteSlices(int colours, BlockCounts& counts);
  // The distinct slice values of the pixels; true when counted to the end,
  // false when stopped because the slices cost more than `rangeOrRaw`.
  bool CountPixelSlices(BlockCounts& counts, int rangeOrRaw);
  void ClearOutsideSlots(const BlockExtent& block, std::uint8_t* perSlot, int bytesPerSlot) const;
  // The position of value v in slice table k, given at its first use.
  std::uint32_t SlicePosition(int k, std::uint32_t v, int filled[3]);

  std::size_t WritePalette(int colours, std::uint8_t* out);
  std::size_t WriteSlicesFromPalette(int colours, const ModeChoice& choice, const BlockCounts& counts,
                                     std::uint8_t* out);
  std::size_t WriteSlicesFromPixels(const ModeChoice& choice, const BlockCounts& counts, std::uint8_t* out);
  std::size_t WriteRange(const ModeChoice& choice, const BlockCounts& counts, const BlockExtent& block,
                         std::uint8_t* out);
  std::size_t WriteRaw(const BlockExtent& block, std::uint8_t* out);

  // The 256 slots as B, G, R, and room to read a 4-byte word at the last one.
  alignas(16) std::uint8_t m_pixels[3 * kSlotsPerBlock + 4];
  // Colour hash table: generation << 24 | colour, and palette position.
  static constexpr std::uint32_t kGenerations = 256;
  std::uint32_t m_colourKeys[kColourSlots];
  std::uint8_t m_colourPositions[kColourSlots];
  std::uint32_t m_generation = 0;  // of the block being counted, 1..255
  std::uint32_t m_colours[kSlotsPerBlock + 1];  // palette, as colour words, in order of first use
  std::uint8_t m_palette[kSlotsPerBlock][3];     // the same as R, G, B
  std::uint8_t m_paletteCodes[kSlotsPerBlock];
  // Per slice and value: 0 absent, 1 present, 2 given its table position.
  std::uint8_t m_sliceSeen[3][256];
  std::uint8_t m_slicePosition[3][256];
  std::uint8_t m_sliceTable[3][256];
  std::uint16_t m_sliceCodes[kSlotsPerBlock];
  alignas(16) std::uint8_t m_deltas[3 * kSlotsPerBlock];  // range deltas held as the pixels, B, G, R
};

}  // namespace iif
