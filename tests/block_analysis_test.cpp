// Block statistics and the mode choice, against worked examples.
#include "core/block_analysis.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "files/bitmap_file.h"
#include "core/block_writer.h"
#include "test_images.h"

namespace {

using iif::BlockStats;
using testing_images::BitmapOf;
using testing_images::Colour;
using testing_images::MakePicture;
using testing_images::Picture;

// The statistics of block `index` (in file order) of a picture.
struct AnalysedBlock {
  // Has to live as long as image, which goes on being read after the constructor, by later
  // AnalyseBlock and WriteBlock calls.
  std::vector<std::uint8_t> bitmap;
  iif::ImageView image;
  BlockStats stats{};
  std::vector<iif::BlockExtent> blocks;

  explicit AnalysedBlock(const Picture& picture, std::size_t index = 0) : bitmap(BitmapOf(picture)) {
    vorlane::PixelView view;
    std::string reason;
    // EXPECT rather than ASSERT, because GoogleTest's fatal assertions cannot be used in a
    // constructor.
    EXPECT_EQ(iif::ParseBitmap(bitmap, view, reason), iif::BitmapError::kNone);
    // Row 0 of an ImageView is the bottom row, while the parsed view starts at the top. So the
    // image begins at the last row and steps back by one stride: with 20 rows, row 0 is at pixels
    // + 19 * stride.
    image = {view.pixels + (view.height - 1) * view.stride, -view.stride, view.width, view.height, 3};
    iif::ForEachBlock(image.width, image.height, [&](const iif::BlockExtent& b) { blocks.push_back(b); });
    // An index past the last block makes at() throw, so a wrong index in a test shows up as a
    // failure.
    iif::AnalyseBlock(image, blocks.at(index), stats);
  }
};

// A 16 x 16 picture whose slot s (grid row s / 16 from the bottom, column
// s % 16) has colour(s).
Picture BlockOf(const std::function<Colour(int slot)>& colour) {
  // Flips y, since pictures count rows from the top and slots from the bottom: (0, 15) is slot 0,
  // (15, 15) is slot 15, (0, 14) is slot 16 and (15, 0) is slot 255.
  return MakePicture(16, 16, [&](int x, int y) { return colour(16 * (15 - y) + x); });
}

Colour Grey(int v) { return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v)}; }

// Builds a colour from the slice values it should have, so an example can set its slice counts
// directly. Arguments have to fit a byte, as the casts drop higher bits.
Colour FromSlices(int s1, int s2, int s3) {
  const iif::Rgb c = iif::JoinSlices(static_cast<std::uint8_t>(s1), static_cast<std::uint8_t>(s2),
                                     static_cast<std::uint8_t>(s3));
  return {c.r, c.g, c.b};
}

struct WorkedExample {
  const char* content;
  Picture picture;
  std::size_t block;
  int palette;                 // P
  // Zero can mean "not pinned" because a block holds at least one pixel and so has at least one
  // value in each slice.
  int slices[3];               // c1, c2, c3; 0 where not pinned
  int widths[7];               // g; b1, b2, b3; wR, wG, wB; -1 where not pinned
  iif::ModeEstimates estimates;  // -1 where not pinned
  int mode;
  // Bits of code per pixel in the chosen mode: g for palette, b1 + b2 + b3 for slices, wR + wG +
  // wB for range, 0 for raw.
  int codeBits;
};

// The estimates are bytes for 256 slots, 32 for each code bit. Palette is 2 + 3P + 32g, slices 4 +
// c1 + c2 + c3 + 32(b1 + b2 + b3), range 7 + 32(wR + wG + wB). The five colours give 2 + 15 + 96 =
// 113, 4 + 7 + 128 = 139 and 7 + 96 = 103, so range wins. A new row must follow the same sums.
std::vector<WorkedExample> WorkedExamples() {
  const Colour fourColours[] = {{0, 0, 0}, {255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
  const Colour fiveColours[] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 1, 1}};
  return {
      {"one colour", BlockOf([](int) { return Colour{10, 20, 30}; }), 0, 1, {1, 1, 1},
       {1, 1, 1, 1, 1, 1, 1}, {37, 103, 103, 768}, iif::MODE_PALETTE, 1},
      {"a single pixel", MakePicture(1, 1, [](int, int) { return Colour{10, 20, 30}; }), 0, 1, {1, 1, 1},
       {1, 1, 1, 1, 1, 1, 1}, {37, 103, 103, 768}, iif::MODE_PALETTE, 1},
      {"black and white", BlockOf([](int s) { return Grey((s + s / 16) % 2 ? 255 : 0); }), 0, 2, {2, 2, 2},
       {1, 1, 1, 1, 8, 8, 8}, {40, 106, 775, 768}, iif::MODE_PALETTE, 1},
      {"black, red, green and blue", BlockOf([&](int s) { return fourColours[s % 4]; }), 0, 4, {4, 4, 4},
       {2, 2, 2, 2, 8, 8, 8}, {78, 208, 775, 768}, iif::MODE_PALETTE, 2},
      {"16 colours with distinct slices", BlockOf([](int s) { return Grey(17 * (s % 16)); }), 0, 16,
       {16, 16, 16}, {4, 4, 4, 4, 8, 8, 8}, {178, 436, 775, 768}, iif::MODE_PALETTE, 4},
      {"five colours one bit apart", BlockOf([&](int s) { return fiveColours[s % 5]; }), 0, 5, {2, 1, 4},
       {3, 1, 1, 2, 1, 1, 1}, {113, 139, 103, 768}, iif::MODE_RANGE, 3},
      {"red and green gradients",
       BlockOf([](int s) {
         // Red and green each span 15, which takes 4 bits, and the constant blue still takes 1: 7
         // + 32 * 9 = 295.
         return Colour{static_cast<std::uint8_t>(100 + s % 16), static_cast<std::uint8_t>(50 + s / 16), 30};
       }),
       0, 256, {2, 15, 32}, {8, 1, 4, 5, 4, 4, 1}, {1026, 373, 295, 768}, iif::MODE_RANGE, 9},
      {"64 reds from 2-bit digits",
       BlockOf([](int s) {
         // The six varying bits of red split two to a slice, giving four values in each. Red runs
         // from 0 to 96 + 24 + 3 = 123, so a range code needs 7 + 1 + 1 bits against 6 for slices.
         const int i = s % 64;
         return Colour{static_cast<std::uint8_t>(32 * (i / 16) + 8 * (i / 4 % 4) + i % 4), 40, 60};
       }),
       0, 64, {4, 4, 4}, {6, 2, 2, 2, 7, 1, 1}, {386, 208, 295, 768}, iif::MODE_SLICES, 6},
      {"256 colours whose slice widths add up to 17",
       BlockOf([](int i) { return FromSlices((i & 63) << 2, ((i >> 2) & 63) << 2, i >> 3); }), 0, 256,
       {64, 64, 32}, {8, 6, 6, 5, 8, 8, 8}, {1026, 708, 775, 768}, iif::MODE_RAW, 0},
      {"noise", testing_images::NoisePicture(16, 16, 99), 0, 256, {0, 0, 0}, {8, -1, -1, -1, 8, 8, 8},
       {1026, -1, 775, 768}, iif::MODE_RAW, 0},
      {"a 1-pixel-wide block at the right edge",
       MakePicture(17, 16, [](int x, int y) {
         // Only column 16 belongs to block 1, so its 16 pixels have 16 colours. The estimates
         // still charge for all 256 slots: 2 + 48 + 128 = 178.
         return x < 16 ? Colour{0, 0, 0} : Colour{10, 20, static_cast<std::uint8_t>(30 + y)};
       }),
       1, 16, {8, 3, 2}, {4, 3, 2, 1, 1, 1, 4}, {178, 209, 199, 768}, iif::MODE_PALETTE, 4},
  };
}

TEST(BlockAnalysis, WorkedExamples) {
  for (const WorkedExample& ex : WorkedExamples()) {
    SCOPED_TRACE(ex.content);
    AnalysedBlock block(ex.picture, ex.block);
    const BlockStats& s = block.stats;
    EXPECT_EQ(s.m_paletteCount, ex.palette);
    for (int k = 0; k < 3; ++k)
      if (ex.slices[k]) {
        EXPECT_EQ(s.m_sliceCount[k], ex.slices[k]) << "slice " << k + 1;
      }
    // Same order as WorkedExample::widths. The palette's code width comes from WidthFor, the other
    // six from the statistics.
    const int widths[7] = {iif::WidthFor(s.m_paletteCount), s.m_sliceBits[0], s.m_sliceBits[1], s.m_sliceBits[2],
                           s.m_rangeBits[0], s.m_rangeBits[1], s.m_rangeBits[2]};
    for (int i = 0; i < 7; ++i)
      if (ex.widths[i] >= 0) {
        EXPECT_EQ(widths[i], ex.widths[i]) << "width " << i;
      }
    const iif::ModeEstimates e = s.Estimates();
    const int expected[3] = {ex.estimates.palette, ex.estimates.slices, ex.estimates.range};
    const int actual[3] = {e.palette, e.slices, e.range};
    for (int i = 0; i < 3; ++i) {
      if (expected[i] >= 0) {
        EXPECT_EQ(actual[i], expected[i]) << "estimate " << i << " (palette, slices, range)";
      }
    }
    // 256 slots of 3 bytes, whatever part of the block lies inside the picture; the 1 x 1 example
    // expects it too.
    EXPECT_EQ(e.raw, 768);
    EXPECT_EQ(s.m_mode, ex.mode);
    EXPECT_EQ(s.m_codeBits, ex.codeBits);
  }
}

// The choice reads only the counts and the channel ranges, so the tie rules
// are pinned on statistics made to order.
TEST(BlockAnalysis, ModeChoiceTiesAndLimits) {
  // Each row sits on a boundary of the choice. The cheapest estimate wins, and ties go to palette,
  // slices, range, then raw. Slices that win with codes over 16 bits give raw, not the runner-up:
  // counts 33, 33, 17 need 6 + 6 + 5 = 17 bits and cost 631, below the palette's 708, yet the
  // block is raw.
  struct Case {
    const char* rule;
    int palette;
    int slices[3];
    // Largest minus smallest value of each channel. 127 fits 7 bits and 128 needs 8.
    int spreads[3];
    int mode;
    int codeBits;
  } cases[] = {
      {"a palette estimate of exactly 768 beats raw", 170, {200, 200, 200}, {255, 255, 255}, iif::MODE_PALETTE, 8},
      {"171 colours never make a palette block", 171, {200, 200, 200}, {255, 255, 255}, iif::MODE_RAW, 0},
      {"a slices estimate of exactly 768 in 16 bits beats raw", 256, {220, 16, 16}, {255, 255, 255},
       iif::MODE_SLICES, 16},
      {"cheapest slices 17 bits wide give raw, not the palette below 768", 150, {33, 33, 17}, {255, 255, 15},
       iif::MODE_RAW, 0},
      {"palette and slices tie: palette", 17, {13, 2, 2}, {255, 255, 255}, iif::MODE_PALETTE, 5},
      {"slices and range tie: slices", 64, {31, 2, 2}, {15, 3, 3}, iif::MODE_SLICES, 7},
      {"slices and range tie with slices 18 bits wide: raw", 256, {33, 33, 33}, {255, 255, 31}, iif::MODE_RAW, 0},
      {"range alone cheapest", 200, {200, 200, 200}, {15, 15, 15}, iif::MODE_RANGE, 12},
      {"three full channels cost more than raw", 256, {256, 256, 256}, {128, 128, 128}, iif::MODE_RAW, 0},
      {"spread 127 takes 7 bits", 256, {256, 256, 256}, {127, 1, 2}, iif::MODE_RANGE, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rule);
    BlockStats s{};
    s.Clear();
    s.m_paletteCount = c.palette;
    for (int k = 0; k < 3; ++k) {
      s.m_sliceCount[k] = c.slices[k];
      // With the minimum at 0, the maximum is the spread itself.
      s.m_min[k] = 0;
      s.m_max[k] = static_cast<std::uint8_t>(c.spreads[k]);
    }
    // No widths were filled in above, so they have to be derived from the counts and ranges during
    // the choice.
    s.ChooseMode();
    EXPECT_EQ(s.m_mode, c.mode);
    EXPECT_EQ(s.m_codeBits, c.codeBits);
  }
}

TEST(BlockAnalysis, SliceValuesSplitTheColourBits) {
  struct Case {
    Colour colour;
    std::uint8_t s1, s2, s3;
  } cases[] = {
      {{128, 0, 0}, 0x80, 0x00, 0x00}, {{0, 128, 0}, 0x10, 0x00, 0x00}, {{0, 0, 128}, 0x00, 0x00, 0x04},
      {{16, 8, 4}, 0x04, 0x88, 0x00},  {{4, 2, 1}, 0x01, 0x00, 0x90},
  };
  for (const Case& c : cases) {
    const iif::SliceValues s = iif::SliceColour(c.colour.r, c.colour.g, c.colour.b);
    EXPECT_EQ(s.s[0], c.s1);
    EXPECT_EQ(s.s[1], c.s2);
    EXPECT_EQ(s.s[2], c.s3);
  }
  // Joining is the exact inverse for every colour bit.
  for (int bit = 0; bit < 24; ++bit) {
    // Red is in bits 16 to 23, green in 8 to 15 and blue in 0 to 7, so the loop sets each bit of
    // each channel once, alone.
    const std::uint32_t rgb = 1u << bit;
    const auto r = static_cast<std::uint8_t>(rgb >> 16), g = static_cast<std::uint8_t>(rgb >> 8),
               b = static_cast<std::uint8_t>(rgb);
    const iif::SliceValues s = iif::SliceColour(r, g, b);
    const iif::Rgb back = iif::JoinSlices(s.s[0], s.s[1], s.s[2]);
    EXPECT_EQ(back.r, r);
    EXPECT_EQ(back.g, g);
    EXPECT_EQ(back.b, b);
    // One bit in gives one bit out, in a single slice. Together with the exact way back, this
    // means no two colour bits share a place.
    EXPECT_EQ(__builtin_popcount(s.s[0]) + __builtin_popcount(s.s[1]) + __builtin_popcount(s.s[2]), 1);
  }
}

TEST(BlockAnalysis, TablesKeepFirstUseOrderAndEdgeBlocksListOnlyInsidePixels) {
  // 20 x 20: the bottom-right block has 4 rows and 4 columns inside.
  const Picture picture = MakePicture(20, 20, [](int x, int y) { return Grey(10 * x + y); });
  // Blocks are numbered from the top left, so index 3 of this 2 x 2 grid is the bottom-right one.
  AnalysedBlock block(picture, 3);
  const BlockStats& s = block.stats;
  EXPECT_EQ(s.m_pixelIndexCount, 16);
  for (int k = 0; k < 3; ++k) EXPECT_EQ(s.m_sliceIndexCount[k], 16);
  // Slot order: from the bottom row of the block up, left to right.
  int j = 0;
  // j counts inside pixels only, so the block's second row starts at j = 4, not at slot 16. The
  // values run from 179 at (16, 19) to 206 at (19, 16), and none repeats because y varies by less
  // than 10.
  for (int y = 19; y >= 16; --y)
    for (int x = 16; x < 20; ++x, ++j) {
      const std::uint8_t v = static_cast<std::uint8_t>(10 * x + y);
      EXPECT_EQ(s.m_palette[s.m_pixelIndex[j]][0], v) << "pixel " << j;
      EXPECT_EQ(s.m_pixelIndex[j], j) << "all 16 colours differ, so positions follow first use";
    }
  // Entries behind the 16 listed ones must be zero.
  for (int i = 16; i < 256; ++i) {
    EXPECT_EQ(s.m_pixelIndex[i], 0) << i;
    for (int k = 0; k < 3; ++k) EXPECT_EQ(s.m_sliceIndex[k][i], 0) << i;
  }
}

TEST(BlockAnalysis, EveryBlockStartsWithEmptyTables) {
  // Noise first, then a block of one colour analysed into the same statistics.
  Picture picture = testing_images::NoisePicture(32, 16, 5);
  // Overwrites the right-hand block only; block 0 stays noise and fills the palette with 256
  // colours.
  for (int y = 0; y < 16; ++y)
    for (int x = 16; x < 32; ++x) picture.At(x, y) = {1, 2, 3};
  AnalysedBlock block(picture, 0);
  EXPECT_EQ(block.stats.m_paletteCount, 256);
  // Reuses the same statistics on purpose: colours or slice values left from the noise would raise
  // the counts above 1.
  iif::AnalyseBlock(block.image, block.blocks[1], block.stats);
  EXPECT_EQ(block.stats.m_paletteCount, 1);
  for (int k = 0; k < 3; ++k) EXPECT_EQ(block.stats.m_sliceCount[k], 1);
  EXPECT_EQ(block.stats.m_mode, iif::MODE_PALETTE);
}

TEST(BlockAnalysis, PredictedSizeIsTheSizeWritten) {
  std::vector<int> seen;
  for (const WorkedExample& ex : WorkedExamples()) {
    SCOPED_TRACE(ex.content);
    AnalysedBlock block(ex.picture, ex.block);
    // The 64 extra bytes of 0xCC are a guard zone that shows a write beyond the predicted size.
    std::vector<std::uint8_t> out(block.stats.BlockSize() + 64, 0xCC);
    // The extent must be the one the statistics were made from, as the writer is given both.
    const std::size_t written = iif::WriteBlock(block.stats, block.image, block.blocks[ex.block], out.data());
    EXPECT_EQ(written, block.stats.BlockSize());
    EXPECT_EQ(out[0], block.stats.m_mode);
    for (std::size_t i = written; i < out.size(); ++i) ASSERT_EQ(out[i], 0xCC) << "written past the block";
    seen.push_back(block.stats.m_mode);
  }
  // Keeps the examples honest: if a changed table no longer reached one of the four modes, its
  // size would go unchecked without notice.
  for (int mode : {iif::MODE_RAW, iif::MODE_PALETTE, iif::MODE_SLICES, iif::MODE_RANGE})
    EXPECT_NE(std::find(seen.begin(), seen.end(), mode), seen.end()) << "mode " << mode;
}

}  // namespace
