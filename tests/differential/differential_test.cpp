// The codec against the oracle: the same IIF bytes from the same pixels, the
// same bitmap from the same IIF file, and the same verdict on damaged files.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "core/code_area.h"
#include "core/mode_choice.h"
#include "files/block_codec.h"
#include "oracle.h"
#include "test_images.h"
#include "vorlane/iif.hpp"

namespace {

using oracle::Bytes;
using oracle::Content;

struct Size {
  int width, height;
};

// Whole blocks, edges of every width and height, single rows and columns.
const Size kSizes[] = {{1, 1},  {16, 16}, {17, 17}, {15, 33}, {33, 15}, {1, 40},
                       {40, 1}, {31, 47}, {64, 48}, {100, 7}, {130, 90}};

const Content kContents[] = {Content::kNoise,     Content::kOneColour,   Content::kFewColours,
                             Content::kGradient,  Content::kFewSlices,   Content::kSmoothNoise,
                             Content::kMixed};

// The bitmap the oracle reads out of an IIF file; empty when it refuses the
// file.
Bytes OracleBitmap(const Bytes& iif, bool& accepted) {
  const oracle::IifReading reading = oracle::ReadIif(iif);
  accepted = reading.refusal.empty();
  return reading.bitmap;
}

struct Layout {
  const char* name;
  oracle::BitmapLayout layout;
};
const Layout kLayouts[] = {{"24-bit", {}},
                           {"24-bit top-down", {.topDown = true}},
                           {"32-bit", {.bitsPerPixel = 32, .fourthByte = 0x5A}}};

TEST(Differential, CompressesAndDecompressesLikeTheOracle) {
  std::set<int> modes;
  std::uint32_t randomState = 1;
  CBlockCodec codec;
  for (const Content content : kContents)
    for (const Size size : kSizes) {
      const oracle::Picture picture = oracle::ContentPicture(content, size.width, size.height, randomState++);
      for (const Layout& l : kLayouts) {
        SCOPED_TRACE(oracle::NameOf(content) + ", " + std::to_string(size.width) + " x " +
                     std::to_string(size.height) + ", " + l.name);
        std::vector<int> blockModes;
        const Bytes expected = oracle::Compress(picture, l.layout.bitsPerPixel, &blockModes);
        modes.insert(blockModes.begin(), blockModes.end());
        Bytes iif;
        ASSERT_TRUE(codec.CompressBytes(oracle::BitmapOf(picture, l.layout), iif)) << codec.LastMessage();
        ASSERT_EQ(iif, expected);

        bool accepted = false;
        const Bytes expectedBitmap = OracleBitmap(expected, accepted);
        ASSERT_TRUE(accepted);
        Bytes bitmap;
        ASSERT_TRUE(codec.DecompressBytes(expected, bitmap)) << codec.LastMessage();
        ASSERT_EQ(bitmap, expectedBitmap);
      }
    }
  EXPECT_EQ(modes, (std::set<int>{0, 1, 2, 3})) << "the pictures should give blocks of every mode";
}

TEST(Differential, ColourCountsAroundEveryThreshold) {
  // One picture per count, so that a block holds exactly that many colours
  // wherever the random positions put them.
  CBlockCodec codec;
  std::vector<int> counts;
  for (int colours = 1; colours <= 24; ++colours) counts.push_back(colours);
  for (int colours = 31; colours <= 256; colours += 7) counts.push_back(colours);
  for (int colours : {32, 33, 64, 65, 128, 129, 169, 170, 171, 172, 255, 256}) counts.push_back(colours);
  for (int colours : counts) {
    SCOPED_TRACE(colours);
    const oracle::Picture picture = oracle::ContentPicture(Content::kFewColours, 48, 32, 1000u + colours, colours);
    Bytes iif;
    ASSERT_TRUE(codec.CompressBytes(oracle::BitmapOf(picture), iif));
    ASSERT_EQ(iif, oracle::Compress(picture));
  }
}

// Small valid files of every mode, damaged one byte at a time at random: both
// refuse, or both give the same bitmap.
TEST(Differential, DamagedFilesAreDecodedOrRefusedAlike) {
  std::vector<Bytes> files;
  std::uint32_t randomState = 77;
  for (const Content content : kContents)
    files.push_back(oracle::Compress(oracle::ContentPicture(content, 37, 21, randomState++)));
  std::mt19937 random(2024);
  CBlockCodec codec;
  int refused = 0, decoded = 0;
  for (const Bytes& file : files)
    for (int trial = 0; trial < 300; ++trial) {
      Bytes damaged = file;
      const std::size_t at = 16 + random() % (damaged.size() - 16);  // the header stays, so sizes stay small
      switch (trial % 3) {
        case 0: damaged[at] = static_cast<std::uint8_t>(random()); break;
        case 1: damaged[at] ^= static_cast<std::uint8_t>(1u << (random() % 8)); break;
        case 2: damaged.resize(at); break;
      }
      SCOPED_TRACE("trial " + std::to_string(trial) + ", byte " + std::to_string(at));
      bool expectOk = false;
      const Bytes expected = OracleBitmap(damaged, expectOk);
      Bytes bitmap;
      ASSERT_EQ(codec.DecompressBytes(damaged, bitmap), expectOk) << codec.LastMessage();
      ASSERT_EQ(bitmap, expected);
      ++(expectOk ? decoded : refused);
    }
  EXPECT_GT(refused, 100);
  EXPECT_GT(decoded, 100);
}

// Every block mode decoded into every pixel order, whole and cut blocks at
// the right and top edges, rows from the top or the bottom with bytes behind
// them: the colours the oracle reads, a fourth byte 0, and the bytes between
// the rows untouched. The last block is also given an undefined mode byte,
// whose pixels decode black.
TEST(Differential, EveryBlockModeIntoEveryPixelOrder) {
  struct Order {
    vorlane::ChannelOrder order;
    bool redFirst;
    int bytesPerPixel;
  };
  const Order kOrders[] = {{vorlane::ChannelOrder::kBgr, false, 3},
                           {vorlane::ChannelOrder::kRgb, true, 3},
                           {vorlane::ChannelOrder::kBgrx, false, 4},
                           {vorlane::ChannelOrder::kRgbx, true, 4}};
  constexpr std::uint8_t kFiller = 0xEE;
  std::uint32_t randomState = 300;
  std::set<int> modes;
  vorlane::Codec codec;
  for (const Content content : kContents)
    for (const Size size : kSizes) {
      std::vector<int> blockModes;
      Bytes whole = oracle::Compress(oracle::ContentPicture(content, size.width, size.height, randomState++), 24,
                                     &blockModes);
      modes.insert(blockModes.begin(), blockModes.end());
      Bytes undefinedLast = whole;
      undefinedLast[16 + oracle::ReadIif(whole, false).blocks.back().offset] = 0x7F;
      for (const Bytes* file : {&whole, &undefinedLast}) {
        const oracle::IifReading reading = oracle::ReadIif(*file);
        ASSERT_EQ(reading.refusal, "");
        for (const Order& o : kOrders)
          for (const bool bottomUp : {false, true})
            for (const int threads : {1, 3}) {
              SCOPED_TRACE(oracle::NameOf(content) + ", " + std::to_string(size.width) + " x " +
                           std::to_string(size.height) + (file == &whole ? "" : ", last block undefined") +
                           ", " + std::to_string(o.bytesPerPixel) + " bytes" + (o.redFirst ? " red first" : "") +
                           (bottomUp ? ", bottom-up" : "") + ", " + std::to_string(threads) + " threads");
              const std::ptrdiff_t rowBytes = size.width * o.bytesPerPixel + 5;
              Bytes memory(static_cast<std::size_t>(rowBytes * size.height), kFiller);
              std::uint8_t* top = memory.data() + (bottomUp ? (size.height - 1) * rowBytes : 0);
              const vorlane::MutablePixelView view{top, size.width, size.height, bottomUp ? -rowBytes : rowBytes,
                                                   o.order};
              ASSERT_EQ(codec.Decode(*file, view, {.threads = threads}), vorlane::Error::kNone)
                  << codec.LastMessage();
              Bytes expected(memory.size(), kFiller);
              for (int y = 0; y < size.height; ++y)
                for (int x = 0; x < size.width; ++x) {
                  const oracle::Colour c = reading.picture.At(x, y);
                  std::uint8_t* p = expected.data() + (top - memory.data()) + y * view.stride + x * o.bytesPerPixel;
                  p[0] = o.redFirst ? c.r : c.b;
                  p[1] = c.g;
                  p[2] = o.redFirst ? c.b : c.r;
                  if (o.bytesPerPixel == 4) p[3] = 0;
                }
              const auto first = std::mismatch(memory.begin(), memory.end(), expected.begin()).first;
              ASSERT_EQ(first, memory.end()) << "byte " << (first - memory.begin()) << " of the buffer, "
                                             << rowBytes << " a row";
            }
      }
    }
  EXPECT_EQ(modes, (std::set<int>{0, 1, 2, 3})) << "the pictures should give blocks of every mode";
}

// The encoder skips counting the palette when it cannot be the cheapest; the
// bound it uses is the largest count whose estimate is still no more than
// the cheapest of the others.
TEST(Differential, MostColoursThatWinIsTheLargestWinningCount) {
  for (int bestOther = 0; bestOther <= 800; ++bestOther) {
    int most = 0;
    for (int p = 1; p <= 256; ++p)
      if (iif::PaletteEstimate(p) <= bestOther) most = p;
    ASSERT_EQ(iif::MostColoursThatWin(bestOther), most) << bestOther;
  }
}

// Whole code areas, packed and read back by the width-specific routines,
// against the bit strings built one bit at a time.
TEST(Differential, CodeAreasOfEveryWidth) {
  std::mt19937 random(9);
  for (int bits = 1; bits <= 16; ++bits) {
    SCOPED_TRACE(bits);
    std::vector<std::uint32_t> codes(256);
    for (auto& c : codes) c = static_cast<std::uint32_t>(random() & ((1u << bits) - 1));
    Bytes area(32 * static_cast<std::size_t>(bits), 0xEE);

    std::vector<std::uint16_t> words(codes.begin(), codes.end());
    iif::PackWordArea(words.data(), bits, area.data());
    ASSERT_EQ(area, oracle::CodeArea(codes, bits, true));
    ASSERT_EQ(testing_images::CodesOf(area.data(), bits, true), codes);
    if (bits > 8) continue;

    std::vector<std::uint8_t> bytes(codes.begin(), codes.end());
    iif::PackByteArea(bytes.data(), bits, area.data());
    ASSERT_EQ(area, oracle::CodeArea(codes, bits, false));
    ASSERT_EQ(testing_images::CodesOf(area.data(), bits, false), codes);
    // One channel of pixels: every third byte.
    std::vector<std::uint8_t> channel(3 * 256, 0x11);
    for (int s = 0; s < 256; ++s) channel[3 * static_cast<std::size_t>(s)] = bytes[static_cast<std::size_t>(s)];
    iif::PackChannelArea(channel.data(), bits, area.data());
    ASSERT_EQ(area, oracle::CodeArea(codes, bits, false));
  }
}

}  // namespace
