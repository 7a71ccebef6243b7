// The mode choice and the block encoder against worked examples. The counts
// of each example come from the oracle's statistics of its pixels, and are
// checked against the table; the estimates and the mode are the codec's
// choice on those counts; the codec's encoder must write a block of that mode
// and of exactly the size the choice predicts.
#include "core/mode_choice.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/block_encoder.h"
#include "core/iif_format.h"
#include "core/image_view.h"
#include "formats/bitmap_file.h"
#include "test_images.h"

namespace {

using oracle::Bytes;
using testing_images::BitmapOf;
using testing_images::Colour;
using testing_images::MakePicture;
using testing_images::Picture;

// A picture as the codec's encoder takes it: a view of its bitmap's pixels,
// from the bottom row up, and its blocks.
struct CodecPicture {
  Bytes bitmap;
  iif::ImageView image;
  iif::BlockGrid grid;

  explicit CodecPicture(const Picture& picture) : bitmap(BitmapOf(picture)), grid(picture.width, picture.height) {
    iif::BitmapImage read;
    std::vector<std::uint8_t> converted;
    std::string reason;
    EXPECT_EQ(iif::ParseBitmap(bitmap, {}, read, converted, reason), vorlane::Error::kNone) << reason;
    EXPECT_FALSE(read.converted) << "a 24-bit bitmap is encoded where it is";
    const vorlane::PixelView& view = read.pixels;
    image = {view.pixels + (view.height - 1) * view.stride, -view.stride, view.width, view.height, 3};
  }
};

// Block `index` as the codec's encoder writes it, into a buffer whose bytes
// behind the block must stay untouched.
Bytes EncodedBlock(iif::BlockEncoder& encoder, const CodecPicture& picture, std::int64_t index) {
  Bytes out(iif::kRawBlockSize + 64, 0xCC);
  const std::size_t written = encoder.EncodeBlock(picture.image, picture.grid.ExtentOf(index), out.data());
  EXPECT_LE(written, iif::kRawBlockSize);
  for (std::size_t i = written; i < out.size(); ++i) EXPECT_EQ(out[i], 0xCC) << "written past the block at " << i;
  out.resize(std::min(written, out.size()));
  return out;
}

// What the codec's choice reads, from the oracle's statistics.
iif::BlockCounts CountsOf(const oracle::BlockStatistics& s) {
  return {s.paletteCount,
          {s.sliceCount[0], s.sliceCount[1], s.sliceCount[2]},
          {s.min[0], s.min[1], s.min[2]},
          {s.max[0], s.max[1], s.max[2]}};
}

// The size of the block the choice names, by the block sizes of the format.
std::size_t PredictedSize(const iif::ModeChoice& choice, const iif::BlockCounts& counts) {
  switch (choice.mode) {
    case iif::MODE_PALETTE:
      return iif::PaletteBlockSize(counts.paletteCount);
    case iif::MODE_SLICES:
      return iif::SlicesBlockSize(counts.sliceCount[0], counts.sliceCount[1], counts.sliceCount[2]);
    case iif::MODE_RANGE:
      return iif::RangeBlockSize(choice.rangeBits[0], choice.rangeBits[1], choice.rangeBits[2]);
    default:
      return iif::kRawBlockSize;
  }
}

// A 16 x 16 picture whose slot s (grid row s / 16 from the bottom, column
// s % 16) has colour(s).
Picture BlockOf(const std::function<Colour(int slot)>& colour) {
  return MakePicture(16, 16, [&](int x, int y) { return colour(16 * (15 - y) + x); });
}

Colour Grey(int v) { return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v)}; }

struct WorkedExample {
  const char* content;
  Picture picture;
  std::size_t block;
  int palette;                   // P
  int slices[3];                 // c1, c2, c3; 0 where not pinned
  int widths[7];                 // g; b1, b2, b3; wR, wG, wB; -1 where not pinned
  iif::ModeEstimates estimates;  // -1 where not pinned
  int mode;
  int codeBits;
  std::size_t size;  // of the block, mode byte included
  Bytes head;        // the block's first bytes; none where its file is a known answer (tests/oracle)
};

std::vector<WorkedExample> WorkedExamples() {
  const Colour fourColours[] = {{0, 0, 0}, {255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
  const Colour fiveColours[] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 1, 1}};
  return {
      {"one colour", BlockOf([](int) { return Colour{10, 20, 30}; }), 0, 1, {1, 1, 1}, {1, 1, 1, 1, 1, 1, 1},
       {37, 103, 103, 768}, iif::MODE_PALETTE, 1, 5, {1, 0, 10, 20, 30}},
      {"a single pixel", MakePicture(1, 1, [](int, int) { return Colour{10, 20, 30}; }), 0, 1, {1, 1, 1},
       {1, 1, 1, 1, 1, 1, 1}, {37, 103, 103, 768}, iif::MODE_PALETTE, 1, 5, {}},
      {"black and white", BlockOf([](int s) { return Grey((s + s / 16) % 2 ? 255 : 0); }), 0, 2, {2, 2, 2},
       {1, 1, 1, 1, 8, 8, 8}, {40, 106, 775, 768}, iif::MODE_PALETTE, 1, 40, {1, 1, 0, 0, 0, 255, 255, 255}},
      {"black, red, green and blue", BlockOf([&](int s) { return fourColours[s % 4]; }), 0, 4, {4, 4, 4},
       {2, 2, 2, 2, 8, 8, 8}, {78, 208, 775, 768}, iif::MODE_PALETTE, 2, 78,
       {1, 3, 0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255}},
      {"16 colours with distinct slices", BlockOf([](int s) { return Grey(17 * (s % 16)); }), 0, 16, {16, 16, 16},
       {4, 4, 4, 4, 8, 8, 8}, {178, 436, 775, 768}, iif::MODE_PALETTE, 4, 178, {1, 15, 0, 0, 0, 17, 17, 17}},
      {"five colours one bit apart", BlockOf([&](int s) { return fiveColours[s % 5]; }), 0, 5, {2, 1, 4},
       {3, 1, 1, 2, 1, 1, 1}, {113, 139, 103, 768}, iif::MODE_RANGE, 3, 103, {3, 0, 1, 0, 1, 0, 1}},
      {"red and green gradients",
       BlockOf([](int s) {
         return Colour{static_cast<std::uint8_t>(100 + s % 16), static_cast<std::uint8_t>(50 + s / 16), 30};
       }),
       0, 256, {2, 15, 32}, {8, 1, 4, 5, 4, 4, 1}, {1026, 373, 295, 768}, iif::MODE_RANGE, 9, 295,
       {3, 100, 4, 50, 4, 30, 1}},
      {"64 reds from 2-bit digits",
       BlockOf([](int s) {
         const int i = s % 64;
         return Colour{static_cast<std::uint8_t>(32 * (i / 16) + 8 * (i / 4 % 4) + i % 4), 40, 60};
       }),
       0, 64, {4, 4, 4}, {6, 2, 2, 2, 7, 1, 1}, {386, 208, 295, 768}, iif::MODE_SLICES, 6, 208, {2, 3}},
      {"256 colours whose slice widths add up to 17",
       BlockOf([](int i) {
         return oracle::JoinSlices(static_cast<std::uint8_t>((i & 63) << 2), static_cast<std::uint8_t>(((i >> 2) & 63) << 2),
                                   static_cast<std::uint8_t>(i >> 3));
       }),
       0, 256, {64, 64, 32}, {8, 6, 6, 5, 8, 8, 8}, {1026, 708, 775, 768}, iif::MODE_RAW, 0, 770, {0, 255}},
      {"noise", testing_images::NoisePicture(16, 16, 99), 0, 256, {0, 0, 0}, {8, -1, -1, -1, 8, 8, 8},
       {1026, -1, 775, 768}, iif::MODE_RAW, 0, 770, {0, 255}},
      {"a 1-pixel-wide block at the right edge",
       MakePicture(17, 16,
                   [](int x, int y) {
                     return x < 16 ? Colour{0, 0, 0} : Colour{10, 20, static_cast<std::uint8_t>(30 + y)};
                   }),
       1, 16, {8, 3, 2}, {4, 3, 2, 1, 1, 1, 4}, {178, 209, 199, 768}, iif::MODE_PALETTE, 4, 178, {1, 15}},
  };
}

TEST(ModeChoice, WorkedExamples) {
  for (const WorkedExample& ex : WorkedExamples()) {
    SCOPED_TRACE(ex.content);
    const oracle::BlockStatistics s = oracle::StatisticsOf(ex.picture, static_cast<std::int64_t>(ex.block));
    EXPECT_EQ(s.paletteCount, ex.palette);
    for (int k = 0; k < 3; ++k)
      if (ex.slices[k]) {
        EXPECT_EQ(s.sliceCount[k], ex.slices[k]) << "slice " << k + 1;
      }

    // The codec's choice on the oracle's counts.
    const iif::BlockCounts counts = CountsOf(s);
    const iif::ModeChoice choice = iif::ChooseBlockMode(counts);
    const int widths[7] = {iif::WidthFor(counts.paletteCount), choice.sliceBits[0], choice.sliceBits[1],
                           choice.sliceBits[2],                 choice.rangeBits[0], choice.rangeBits[1],
                           choice.rangeBits[2]};
    const int oracleWidths[7] = {s.paletteBits,  s.sliceBits[0], s.sliceBits[1], s.sliceBits[2],
                                 s.rangeBits[0], s.rangeBits[1], s.rangeBits[2]};
    for (int i = 0; i < 7; ++i) {
      EXPECT_EQ(widths[i], oracleWidths[i]) << "width " << i;
      if (ex.widths[i] >= 0) {
        EXPECT_EQ(widths[i], ex.widths[i]) << "width " << i;
      }
    }
    const iif::ModeEstimates e = iif::EstimateModes(counts);
    const int expected[3] = {ex.estimates.palette, ex.estimates.slices, ex.estimates.range};
    const int actual[3] = {e.palette, e.slices, e.range};
    const int oracleEstimates[3] = {s.paletteEstimate, s.slicesEstimate, s.rangeEstimate};
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(actual[i], oracleEstimates[i]) << "estimate " << i << " (palette, slices, range)";
      if (expected[i] >= 0) {
        EXPECT_EQ(actual[i], expected[i]) << "estimate " << i << " (palette, slices, range)";
      }
    }
    EXPECT_EQ(e.raw, 768);
    EXPECT_EQ(s.rawEstimate, 768);
    EXPECT_EQ(choice.mode, ex.mode);
    EXPECT_EQ(choice.codeBits, ex.codeBits);
    EXPECT_EQ(s.mode, ex.mode) << "the oracle's choice";
    EXPECT_EQ(s.codeBits, ex.codeBits) << "the oracle's choice";
  }
}

// The choice reads only the counts and the channel ranges, so the tie rules
// are pinned on counts made to order, for the codec's choice and the oracle's.
TEST(ModeChoice, TiesAndLimits) {
  struct Case {
    const char* rule;
    int palette;
    int slices[3];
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
    iif::BlockCounts counts{c.palette, {c.slices[0], c.slices[1], c.slices[2]}, {0, 0, 0}, {}};
    oracle::BlockStatistics s;
    s.paletteCount = c.palette;
    for (int k = 0; k < 3; ++k) {
      counts.max[k] = static_cast<std::uint8_t>(c.spreads[k]);
      s.sliceCount[k] = c.slices[k];
      s.min[k] = 0;
      s.max[k] = static_cast<std::uint8_t>(c.spreads[k]);
    }
    const iif::ModeChoice choice = iif::ChooseBlockMode(counts);
    EXPECT_EQ(choice.mode, c.mode);
    EXPECT_EQ(choice.codeBits, c.codeBits);
    oracle::Choose(s);
    EXPECT_EQ(s.mode, c.mode) << "the oracle's choice";
    EXPECT_EQ(s.codeBits, c.codeBits) << "the oracle's choice";
    const iif::ModeEstimates e = iif::EstimateModes(counts);
    EXPECT_EQ((std::vector<int>{e.palette, e.slices, e.range, e.raw}),
              (std::vector<int>{s.paletteEstimate, s.slicesEstimate, s.rangeEstimate, s.rawEstimate}));
  }
}

// The codec's encoder writes each worked example's block in the mode the
// choice names and in exactly the size the choice predicts, byte for byte the
// oracle's block; so does the whole-image path.
TEST(BlockEncoder, PredictedSizeIsTheSizeWritten) {
  std::vector<int> seen;
  const auto encoder = iif::MakeBlockEncoder(iif::DefaultEncoderPath());
  for (const WorkedExample& ex : WorkedExamples()) {
    SCOPED_TRACE(ex.content);
    const auto index = static_cast<std::int64_t>(ex.block);
    const oracle::BlockStatistics s = oracle::StatisticsOf(ex.picture, index);
    const iif::BlockCounts counts = CountsOf(s);
    const iif::ModeChoice choice = iif::ChooseBlockMode(counts);
    const std::size_t predicted = PredictedSize(choice, counts);
    EXPECT_EQ(predicted, ex.size);
    EXPECT_EQ(s.blockSize, ex.size) << "the oracle's size";

    const CodecPicture picture(ex.picture);
    const Bytes block = EncodedBlock(*encoder, picture, index);
    ASSERT_FALSE(block.empty());
    EXPECT_EQ(block.size(), predicted);
    EXPECT_EQ(block[0], choice.mode);
    EXPECT_EQ(Bytes(block.begin(), block.begin() + static_cast<std::ptrdiff_t>(std::min(ex.head.size(), block.size()))),
              ex.head);
    EXPECT_EQ(block, oracle::EncodeBlock(ex.picture, index));

    // The whole image through CBlockCodec: the same block in the file.
    const Bytes iif = testing_images::Compress(picture.bitmap);
    const oracle::IifReading read = oracle::ReadIif(iif, false);
    ASSERT_EQ(read.refusal, "");
    ASSERT_GT(read.blocks.size(), ex.block);
    EXPECT_EQ(read.blocks[ex.block].mode, choice.mode);
    EXPECT_EQ(read.blocks[ex.block].size, predicted);
    seen.push_back(choice.mode);
  }
  for (int mode : {iif::MODE_RAW, iif::MODE_PALETTE, iif::MODE_SLICES, iif::MODE_RANGE})
    EXPECT_NE(std::find(seen.begin(), seen.end(), mode), seen.end()) << "mode " << mode;
}

// The bottom-right block of a 20 x 20 picture has 4 rows and 4 columns
// inside. Its tables list the inside pixels' values in order of first use,
// the slots taken from the bottom row of the block up; every outside slot
// has code 0.
TEST(BlockEncoder, TablesKeepFirstUseOrderAndOutsideSlotsHaveCodeZero) {
  // The j-th inside slot of the block.
  const auto insideIndex = [](int x, int y) { return 4 * (19 - y) + (x - 16); };
  const std::uint8_t s1[2] = {0x20, 0xE5}, s2[2] = {0x44, 0x9B}, s3[4] = {0x11, 0x62, 0xA7, 0xFC};
  struct Case {
    const char* what;
    Picture picture;
    int mode;
    Bytes tables;                        // what lies between the mode byte and the codes
    std::function<int(int j)> codeOf;    // the code of the j-th inside slot
  } cases[] = {
      {"16 greys: a palette", MakePicture(20, 20, [](int x, int y) { return Grey(10 * x + y); }), iif::MODE_PALETTE,
       [&] {
         Bytes t{15};
         for (int y = 19; y >= 16; --y)
           for (int x = 16; x < 20; ++x)
             for (int i = 0; i < 3; ++i) t.push_back(static_cast<std::uint8_t>(10 * x + y));
         return t;
       }(),
       [](int j) { return j; }},
      // Slice values picked by the bits of j: tables of 2, 2 and 4 entries.
      {"16 colours of few slice values: slices",
       MakePicture(20, 20,
                   [&](int x, int y) {
                     if (x < 16 || y < 16) return Grey(10 * x + y);
                     const int j = insideIndex(x, y);
                     return oracle::JoinSlices(s1[j % 2], s2[j / 2 % 2], s3[j / 4]);
                   }),
       iif::MODE_SLICES, Bytes{1, s1[0], s1[1], 1, s2[0], s2[1], 3, s3[0], s3[1], s3[2], s3[3]},
       [](int j) { return (j % 2) << 3 | (j / 2 % 2) << 2 | j / 4; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const CodecPicture picture(c.picture);
    const auto encoder = iif::MakeBlockEncoder(iif::DefaultEncoderPath());
    const Bytes block = EncodedBlock(*encoder, picture, 3);
    ASSERT_FALSE(block.empty());
    EXPECT_EQ(block[0], c.mode);
    ASSERT_GT(block.size(), 1 + c.tables.size());
    EXPECT_EQ(Bytes(block.begin() + 1, block.begin() + 1 + static_cast<std::ptrdiff_t>(c.tables.size())), c.tables);
    const std::span<const std::uint8_t> codes(block.data() + 1 + c.tables.size(), block.size() - 1 - c.tables.size());
    const bool words = c.mode == iif::MODE_SLICES;
    const int bits = 4;
    ASSERT_EQ(codes.size(), 32u * bits);
    for (int s = 0; s < 256; ++s) {
      const int x = 16 + s % 16, y = 16 + 15 - s / 16;
      const bool inside = x < 20 && y < 20;
      EXPECT_EQ(oracle::CodeAt(codes, s, bits, words), inside ? static_cast<std::uint32_t>(c.codeOf(insideIndex(x, y))) : 0u)
          << "slot " << s;
    }
    EXPECT_EQ(block, oracle::EncodeBlock(c.picture, 3));
  }
}

// One encoder for one block after another: nothing of a block's tables is
// left for the next.
TEST(BlockEncoder, EveryBlockStartsWithEmptyTables) {
  // Noise, then one colour; then two blocks of few slice values, two of few
  // colours and two of smooth noise, each after another of its kind.
  const oracle::Content kinds[] = {oracle::Content::kNoise,      oracle::Content::kOneColour,
                                   oracle::Content::kFewSlices,  oracle::Content::kFewSlices,
                                   oracle::Content::kFewColours, oracle::Content::kFewColours,
                                   oracle::Content::kSmoothNoise, oracle::Content::kSmoothNoise};
  std::vector<Picture> areas;
  std::uint32_t randomState = 5;
  for (const oracle::Content kind : kinds) areas.push_back(oracle::ContentPicture(kind, 16, 16, randomState++));
  areas[1] = MakePicture(16, 16, [](int, int) { return Colour{1, 2, 3}; });
  const Picture picture = MakePicture(16 * static_cast<int>(areas.size()), 16,
                                      [&](int x, int y) { return areas[static_cast<std::size_t>(x / 16)].At(x % 16, y); });
  const CodecPicture codec(picture);
  const auto encoder = iif::MakeBlockEncoder(iif::DefaultEncoderPath());
  EXPECT_EQ(oracle::StatisticsOf(picture, 0).paletteCount, 256);
  EXPECT_EQ(EncodedBlock(*encoder, codec, 0)[0], iif::MODE_RAW);
  EXPECT_EQ(EncodedBlock(*encoder, codec, 1), (Bytes{1, 0, 1, 2, 3})) << "one colour after noise";
  for (std::int64_t b = 2; b < codec.grid.count; ++b) {
    SCOPED_TRACE("block " + std::to_string(b) + ", " + oracle::NameOf(kinds[b]));
    EXPECT_EQ(EncodedBlock(*encoder, codec, b), oracle::EncodeBlock(picture, b));
  }
}

}  // namespace
