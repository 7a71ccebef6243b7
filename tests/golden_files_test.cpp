// Known IIF files, byte for byte.
#include <gtest/gtest.h>

#include <vector>

#include "core/iif_format.h"
#include "test_images.h"

namespace {

using testing_images::BitmapOf;
using testing_images::BlockModes;
using testing_images::Colour;
using testing_images::Compress;
using testing_images::HeaderWord;
using testing_images::MakePicture;
using Bytes = std::vector<std::uint8_t>;

// Greys 17 apart: their slice values all differ, so a block of them is a palette.
Colour Grey(int k) {
  const auto v = static_cast<std::uint8_t>(17 * k);
  return {v, v, v};
}

Bytes Slice(const Bytes& bytes, std::size_t from, std::size_t count) {
  return Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(from),
               bytes.begin() + static_cast<std::ptrdiff_t>(from + count));
}

TEST(GoldenFiles, SinglePixelImage) {
  const Bytes iif = Compress(BitmapOf(MakePicture(1, 1, [](int, int) { return Colour{10, 20, 30}; })));
  EXPECT_EQ(iif, (Bytes{0x01, 0, 0, 0, 0x01, 0, 0, 0, 0x18, 0, 0, 0, 0x05, 0, 0, 0,  // header
                        0x01, 0x00, 0x0A, 0x14, 0x1E}));                              // one colour
}

TEST(GoldenFiles, OneColourBlockIsFiveBytes) {
  const Bytes iif = Compress(BitmapOf(MakePicture(16, 16, [](int, int) { return Colour{200, 100, 50}; })));
  EXPECT_EQ(iif, (Bytes{16, 0, 0, 0, 16, 0, 0, 0, 24, 0, 0, 0, 5, 0, 0, 0, 1, 0, 200, 100, 50}));
}

TEST(GoldenFiles, EmptyImagesAreAHeaderAlone) {
  for (auto [w, h] : {std::pair{0, 0}, {0, 7}, {9, 0}}) {
    const Bytes iif = Compress(BitmapOf(MakePicture(w, h, [](int, int) { return Colour{}; })));
    EXPECT_EQ(iif, (Bytes{static_cast<std::uint8_t>(w), 0, 0, 0, static_cast<std::uint8_t>(h), 0, 0, 0, 24, 0, 0, 0,
                          0, 0, 0, 0}))
        << w << " x " << h;
  }
}

TEST(GoldenFiles, BlocksRunFromTheTopRowDownAndSlotsFromTheBottomRowUp) {
  // 17 x 17 picture: every pixel distinct within its block, so each block's
  // palette lists its inside slots in slot order.
  const auto colour = [](int x, int y) {
    if (x == 16 || y == 16) return Grey(x == 16 ? y : x);  // 16 greys: palettes
    const int i = 16 * x + y;  // scattered over every channel: a raw block
    return Colour{static_cast<std::uint8_t>(i * 97), static_cast<std::uint8_t>(i * 53 + 17),
                  static_cast<std::uint8_t>(i * 193 + 5)};
  };
  const Bytes iif = Compress(BitmapOf(MakePicture(17, 17, colour)));
  EXPECT_EQ(HeaderWord(iif, 0), 17);
  EXPECT_EQ(HeaderWord(iif, 1), 17);
  ASSERT_EQ(BlockModes(iif).size(), 4u);
  // Block 0 covers picture rows 0..15 (bitmap rows 1..16), columns 0..15,
  // stored raw; slot 0 is its bottom-left pixel.
  std::size_t pos = iif::kHeaderSize;
  ASSERT_EQ(iif[pos], iif::MODE_RAW);
  ASSERT_EQ(iif[pos + 1], 255);
  const Colour slot0 = colour(0, 15), slot255 = colour(15, 0);
  EXPECT_EQ(Slice(iif, pos + 2, 3), (Bytes{slot0.b, slot0.g, slot0.r})) << "slot 0 is picture pixel (0, 15)";
  EXPECT_EQ(Slice(iif, pos + 2 + 3 * 255, 3), (Bytes{slot255.b, slot255.g, slot255.r}))
      << "slot 255 is picture pixel (15, 0)";
  pos += iif::kRawBlockSize;
  // Block 1: column 16 of picture rows 0..15, 16 greys in slot order.
  ASSERT_EQ(iif[pos], iif::MODE_PALETTE);
  ASSERT_EQ(iif[pos + 1], 15);
  for (int r = 0; r < 16; ++r)
    EXPECT_EQ(Slice(iif, pos + 2 + 3 * r, 3), Bytes(3, Grey(15 - r).r)) << r;
  // Codes of 4 bits: the inside slot of grid row r is slot 16 r and has code
  // r; the 15 outside slots of every row have code 0.
  const std::size_t codes = pos + 2 + 48;
  for (int r = 0; r < 16; ++r) {
    EXPECT_EQ(iif[codes + 8 * r], r << 4) << r;
    for (int i = 1; i < 8; ++i) EXPECT_EQ(iif[codes + 8 * r + i], 0) << r;
  }
  pos += iif::PaletteBlockSize(16);
  // Block 2: picture row 16, columns 0..15, in grid row 15 (slots 240..255).
  ASSERT_EQ(iif[pos], iif::MODE_PALETTE);
  ASSERT_EQ(iif[pos + 1], 15);
  for (int c = 0; c < 16; ++c)
    EXPECT_EQ(Slice(iif, pos + 2 + 3 * c, 3), Bytes(3, Grey(c).r)) << c;
  const std::size_t rowCodes = pos + 2 + 48;
  for (int i = 0; i < 120; ++i) ASSERT_EQ(iif[rowCodes + i], 0) << "outside grid rows 0..14";
  EXPECT_EQ(Slice(iif, rowCodes + 120, 8), (Bytes{0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}));
  pos += iif::PaletteBlockSize(16);
  // Block 3: the single pixel (16, 16).
  EXPECT_EQ(Slice(iif, pos, 5), (Bytes{1, 0, Grey(16).r, Grey(16).g, Grey(16).b}));
  EXPECT_EQ(pos + 5, iif.size());
  EXPECT_EQ(HeaderWord(iif, 3), static_cast<std::int32_t>(iif.size() - iif::kHeaderSize));
}

TEST(GoldenFiles, RawBlockWithOutsideSlotsKeepsItsFullSizeWithZeroTriples) {
  // 16 x 12 of noise: one raw block whose grid rows 0..3 lie below the image.
  const testing_images::Picture picture = testing_images::NoisePicture(16, 12, 3);
  const Bytes iif = Compress(BitmapOf(picture));
  ASSERT_EQ(BlockModes(iif), std::vector<int>{iif::MODE_RAW});
  ASSERT_EQ(iif.size(), iif::kHeaderSize + 770);
  const std::size_t triples = iif::kHeaderSize + 2;
  for (int i = 0; i < 3 * 64; ++i) ASSERT_EQ(iif[triples + i], 0) << "outside slot byte " << i;
  // Slot 64 is the bottom-left pixel of the picture, as B, G, R.
  const Colour bottomLeft = picture.At(0, 11);
  EXPECT_EQ(Slice(iif, triples + 3 * 64, 3), (Bytes{bottomLeft.b, bottomLeft.g, bottomLeft.r}));
}

TEST(GoldenFiles, TwoColourPaletteBlockIsFortyBytes) {
  const Bytes iif = Compress(
      BitmapOf(MakePicture(16, 16, [](int x, int) { return x < 8 ? Colour{0, 0, 0} : Colour{255, 255, 255}; })));
  ASSERT_EQ(iif.size(), iif::kHeaderSize + 40);
  const Bytes block = Slice(iif, iif::kHeaderSize, 40);
  EXPECT_EQ(Slice(block, 0, 8), (Bytes{1, 1, 0, 0, 0, 255, 255, 255}));
  for (int i = 0; i < 32; ++i) EXPECT_EQ(block[8 + i], i % 2 ? 0xFF : 0x00) << i;
}

}  // namespace
