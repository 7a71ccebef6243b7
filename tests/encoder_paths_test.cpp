// The vector block encoder against the portable one on thousands of random
// pictures: the same bytes for every block. The pictures are made to sit
// around the places where the two encoders take different roads: colour
// counts near 4, 32 and the most a palette can win with, long and short runs,
// colours of few slice values, narrow channel ranges, partial blocks at the
// right and top edges, both pixel orders and 3 or 4 bytes a pixel.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "core/block_encoder.h"
#include "core/image_view.h"
#include "oracle.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

struct RandomPicture {
  int width = 0, height = 0, bytesPerPixel = 3;
  bool redFirst = false, topDown = false;
  Bytes pixels;  // rows top to bottom, bytesPerPixel a pixel, no padding
  std::string what;

  iif::ImageView View() const {
    const std::ptrdiff_t row = static_cast<std::ptrdiff_t>(width) * bytesPerPixel;
    iif::ImageView v;
    // Row 0 of the view is the bottom row; stored top-down it steps back.
    v.row0 = topDown ? pixels.data() + (height - 1) * row : pixels.data();
    v.rowStep = topDown ? -row : row;
    v.width = width;
    v.height = height;
    v.bytesPerPixel = bytesPerPixel;
    v.redFirst = redFirst;
    return v;
  }
};

// Colour counts on both sides of the encoders' thresholds.
constexpr int kColourCounts[] = {1, 2, 3, 4, 5, 6, 8, 15, 16, 17, 31, 32, 33, 34, 48, 64, 65, 100, 128, 150, 185, 186,
                                 187, 200, 256, 4096, 4096, 4096};

RandomPicture MakeRandomPicture(std::mt19937& random) {
  const auto below = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
  RandomPicture p;
  // Mostly small pictures with partial blocks, now and then a wider one.
  p.width = 1 + below(below(2) == 0 ? 80 : 36);
  p.height = 1 + below(below(2) == 0 ? 80 : 36);
  p.bytesPerPixel = below(4) == 0 ? 4 : 3;
  p.redFirst = below(3) == 0;
  p.topDown = below(2) == 0;

  // A palette of colours: random, joined from few slice values, or within
  // narrow channel ranges.
  const int colours = kColourCounts[below(std::size(kColourCounts))];
  const int kind = below(3);
  std::vector<std::uint32_t> palette;
  if (kind == 0) {
    for (int i = 0; i < colours; ++i) palette.push_back(random() & 0xFFFFFF);
  } else if (kind == 1) {
    Bytes tables[3];
    for (Bytes& t : tables) {
      t.resize(static_cast<std::size_t>(1 + below(std::array<int, 3>{4, 24, 70}[static_cast<std::size_t>(below(3))])));
      for (auto& v : t) v = static_cast<std::uint8_t>(random());
    }
    for (int i = 0; i < colours; ++i) {
      const oracle::Colour c =
          oracle::JoinSlices(tables[0][static_cast<std::size_t>(below(static_cast<int>(tables[0].size())))],
                             tables[1][static_cast<std::size_t>(below(static_cast<int>(tables[1].size())))],
                             tables[2][static_cast<std::size_t>(below(static_cast<int>(tables[2].size())))]);
      palette.push_back(static_cast<std::uint32_t>(c.r) << 16 | c.g << 8 | c.b);
    }
  } else {
    std::uint32_t base = random() & 0xFFFFFF, spread[3];
    for (auto& s : spread) s = 1u << below(9);
    for (int i = 0; i < colours; ++i) {
      std::uint32_t c = 0;
      for (int ch = 0; ch < 3; ++ch) {
        const std::uint32_t b = base >> (8 * ch) & 0xFF;
        c |= std::min<std::uint32_t>(255, b + static_cast<std::uint32_t>(random()) % spread[ch]) << (8 * ch);
      }
      palette.push_back(c);
    }
  }

  // Pixels drawn from it, each repeating the one before with a chance
  // between none and nearly always.
  const int repeat = std::array<int, 6>{0, 0, 30, 70, 95, 100}[static_cast<std::size_t>(below(6))];
  p.pixels.resize(static_cast<std::size_t>(p.width) * static_cast<std::size_t>(p.height) *
                  static_cast<std::size_t>(p.bytesPerPixel));
  std::uint32_t colour = palette[0];
  for (std::size_t i = 0; i < p.pixels.size(); i += static_cast<std::size_t>(p.bytesPerPixel)) {
    if (below(100) >= repeat) colour = palette[static_cast<std::size_t>(below(colours))];
    for (int b = 0; b < p.bytesPerPixel; ++b) p.pixels[i + static_cast<std::size_t>(b)] = static_cast<std::uint8_t>(colour >> (8 * b));
  }
  if (p.bytesPerPixel == 4)  // the fourth bytes are not part of the colour
    for (std::size_t i = 3; i < p.pixels.size(); i += 4) p.pixels[i] = static_cast<std::uint8_t>(random());
  p.what = std::to_string(p.width) + " x " + std::to_string(p.height) + ", " + std::to_string(p.bytesPerPixel) +
           " bytes a pixel" + (p.redFirst ? ", red first" : "") + ", " + std::to_string(colours) + " colours of kind " +
           std::to_string(kind) + ", repeat " + std::to_string(repeat) + "%";
  return p;
}

TEST(EncoderPaths, VectorWritesThePortableBytesOnRandomPictures) {
  if (!iif::EncoderPathAvailable(iif::EncoderPath::kAvx2)) GTEST_SKIP() << "no vector encoder on this build or processor";
  // It names both paths itself: the run with the portable one forced would
  // repeat it.
  if (const char* asked = std::getenv("IIF_ENCODER"); asked && std::string(asked) == "portable")
    GTEST_SKIP() << "runs in the suite without IIF_ENCODER";
  const auto vector = iif::MakeBlockEncoder(iif::EncoderPath::kAvx2);
  const auto portable = iif::MakeBlockEncoder(iif::EncoderPath::kPortable);
  std::mt19937 random(20261222);
  int blocks = 0, differing = 0;
  int modes[4] = {};
  for (int n = 0; n < 6000 && differing < 5; ++n) {
    const RandomPicture p = MakeRandomPicture(random);
    const iif::ImageView view = p.View();
    const iif::BlockGrid grid(p.width, p.height);
    for (std::int64_t b = 0; b < grid.count; ++b, ++blocks) {
      Bytes a(iif::kRawBlockSize + 32, 0xCC), c(iif::kRawBlockSize + 32, 0xCC);
      const std::size_t sizeA = portable->EncodeBlock(view, grid.ExtentOf(b), a.data());
      const std::size_t sizeC = vector->EncodeBlock(view, grid.ExtentOf(b), c.data());
      ASSERT_LE(sizeC, iif::kRawBlockSize);
      EXPECT_TRUE(std::all_of(c.begin() + static_cast<std::ptrdiff_t>(sizeC), c.end(), [](auto v) { return v == 0xCC; }))
          << "written past the block; picture " << n << ": " << p.what << ", block " << b;
      a.resize(sizeA);
      c.resize(sizeC);
      if (a != c) {
        ++differing;
        ADD_FAILURE() << "picture " << n << ": " << p.what << ", block " << b << ": portable mode " << int{a[0]}
                      << ", " << sizeA << " bytes; vector mode " << int{c[0]} << ", " << sizeC << " bytes";
      }
      if (a[0] < 4) ++modes[a[0]];
    }
  }
  // The pictures reach every mode, many times.
  for (int m = 0; m < 4; ++m) EXPECT_GT(modes[m], 200) << "mode " << m;
  EXPECT_GT(blocks, 30000);
  std::printf("%d blocks: raw %d, palette %d, slices %d, range %d\n", blocks, modes[0], modes[1], modes[2], modes[3]);
}

// The vector encoder remembers a bit for each column of blocks; a picture of
// more columns than it has bits (wider than 2^21 pixels: the format allows
// it while the payload fits) gives the same bytes as the portable one.
TEST(EncoderPaths, VectorWritesThePortableBytesOnAPictureWiderThanItsColumnBits) {
  if (!iif::EncoderPathAvailable(iif::EncoderPath::kAvx2)) GTEST_SKIP() << "no vector encoder on this build or processor";
  if (const char* asked = std::getenv("IIF_ENCODER"); asked && std::string(asked) == "portable")
    GTEST_SKIP() << "runs in the suite without IIF_ENCODER";
  RandomPicture p;
  p.width = (1 << 21) + 4000;
  p.height = 1;
  p.pixels.resize(static_cast<std::size_t>(p.width) * 3);
  // Stretches of noise (whose palettes lose) between stretches of few colours.
  std::mt19937 random(2097152);
  for (std::size_t i = 0; i < p.pixels.size(); ++i)
    p.pixels[i] = static_cast<std::uint8_t>((i / 3000) % 2 ? random() : (i / 48) % 3 * 40);
  const iif::ImageView view = p.View();
  const iif::BlockGrid grid(p.width, p.height);
  const auto vector = iif::MakeBlockEncoder(iif::EncoderPath::kAvx2);
  const auto portable = iif::MakeBlockEncoder(iif::EncoderPath::kPortable);
  Bytes a(iif::kRawBlockSize), c(iif::kRawBlockSize);
  int differing = 0;
  for (std::int64_t b = 0; b < grid.count && differing < 5; ++b) {
    const std::size_t sizeA = portable->EncodeBlock(view, grid.ExtentOf(b), a.data());
    const std::size_t sizeC = vector->EncodeBlock(view, grid.ExtentOf(b), c.data());
    if (sizeA != sizeC || !std::equal(a.begin(), a.begin() + static_cast<std::ptrdiff_t>(sizeA), c.begin())) {
      ++differing;
      ADD_FAILURE() << "block " << b << ": portable " << sizeA << " bytes, vector " << sizeC;
    }
  }
}

// The codecs' path: the vector one where it runs, the portable one when
// IIF_ENCODER says so (as the second run of the tests does).
TEST(EncoderPaths, TheSwitchChoosesThePath) {
  const char* asked = std::getenv("IIF_ENCODER");
  if (asked && std::string(asked) == "portable")
    EXPECT_EQ(iif::DefaultEncoderPath(), iif::EncoderPath::kPortable);
  else if (iif::EncoderPathAvailable(iif::EncoderPath::kAvx2))
    EXPECT_EQ(iif::DefaultEncoderPath(), iif::EncoderPath::kAvx2);
  else
    EXPECT_EQ(iif::DefaultEncoderPath(), iif::EncoderPath::kPortable);
  std::printf("codecs take the %s block encoder\n", iif::NameOf(iif::DefaultEncoderPath()));
}

}  // namespace
