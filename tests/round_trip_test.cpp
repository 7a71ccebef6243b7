// Compressing and decompressing gives back the same pixels.
#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "oracle.h"
#include "test_images.h"

namespace {

using namespace testing_images;

const Content kContents[] = {Content::kNoise,    Content::kOneColour,   Content::kFewColours, Content::kGradient,
                             Content::kFewSlices, Content::kSmoothNoise, Content::kMixed};

TEST(RoundTrip, EverySizeAndContentGivesBackItsPixels) {
  // Widths 1 to 4 leave 1, 2, 3 and 0 fill bytes in a 24-bit row: 2 pixels are 6 bytes, stored in
  // 8. Sides of 15, 16 and 17 fall on either side of a full 16-pixel block.
  const std::pair<int, int> sizes[] = {{1, 1},  {2, 1},  {1, 2},   {3, 5},   {5, 3},  {4, 4},  {15, 15},
                                       {16, 16}, {17, 17}, {20, 20}, {31, 33}, {32, 32}, {33, 1}, {1, 33},
                                       {6, 40},  {47, 18}, {64, 48}, {100, 7}};
  std::set<int> modes;
  // One seed per picture: 18 sizes times 7 contents take the seeds 1 to 126, the same on each run.
  std::uint32_t randomState = 1;
  for (auto [w, h] : sizes)
    for (const Content content : kContents) {
      SCOPED_TRACE(std::to_string(w) + " x " + std::to_string(h) + ", " + oracle::NameOf(content));
      const Picture picture = ContentPicture(content, w, h, randomState++);
      const std::vector<std::uint8_t> iif = Compress(BitmapOf(picture));
      for (int mode : BlockModes(iif)) modes.insert(mode);
      const std::vector<std::uint8_t> back = Decompress(iif);
      ASSERT_EQ(PictureOf(back), picture);
    }
  // Equality works both ways: a mode that no picture reached fails here, and so does one outside
  // these four. Dropping sizes or contents can therefore break this line with the codec unchanged.
  EXPECT_EQ(modes, (std::set<int>{oracle::kRaw, oracle::kPalette, oracle::kSlices, oracle::kRange}));
}

TEST(RoundTrip, DecodedBitmapIsTheCanonicalFileOfItsPixels) {
  // A 5 x 3 image: rows of 15 bytes are stored in 16, the fill byte zero.
  const Picture picture = ContentPicture(Content::kGradient, 5, 3, 1);
  const std::vector<std::uint8_t> original = BitmapOf(picture);
  const std::vector<std::uint8_t> back = Decompress(Compress(original));
  // 54 header bytes and 3 rows of 16; asserted first because the checks below read up to byte 101.
  ASSERT_EQ(back.size(), 102u);
  EXPECT_EQ(oracle::Get32(back, 2), 102u) << "file size field";
  EXPECT_EQ(oracle::Get32(back, 10), 54u) << "pixel offset";
  EXPECT_EQ(oracle::Get32(back, 14), 40u);
  EXPECT_EQ(oracle::Get16(back, 26), 1);
  EXPECT_EQ(oracle::Get16(back, 28), 24);
  for (std::size_t i = 30; i < 54; ++i) EXPECT_EQ(back[i], 0) << "header byte " << i;
  for (int row = 0; row < 3; ++row) EXPECT_EQ(back[54 + 16 * row + 15], 0) << "fill byte of row " << row;
  // The test's own writer fills rows with 0xEE; apart from that and the
  // header it writes the same file.
  std::vector<std::uint8_t> expected = original;
  // Clears the fill at bytes 69, 85 and 101, which leaves the pixel bytes and their row order to
  // compare.
  for (int row = 0; row < 3; ++row) expected[54 + 16 * row + 15] = 0;
  EXPECT_EQ(std::vector<std::uint8_t>(back.begin() + 54, back.end()),
            std::vector<std::uint8_t>(expected.begin() + 54, expected.end()));
}

TEST(RoundTrip, EmptyImagesGiveHeaderOnlyBitmaps) {
  // The side that is not zero must survive: 0 x 5 comes back as 0 x 5, not 0 x 0.
  for (auto [w, h] : {std::pair{0, 0}, {0, 5}, {5, 0}}) {
    const std::vector<std::uint8_t> back = Decompress(Compress(BitmapOf(MakePicture(w, h, nullptr))));
    ASSERT_EQ(back.size(), 54u);
    EXPECT_EQ(static_cast<std::int32_t>(oracle::Get32(back, 18)), w);
    EXPECT_EQ(static_cast<std::int32_t>(oracle::Get32(back, 22)), h);
    EXPECT_EQ(oracle::Get32(back, 2), 54u);
  }
}

TEST(RoundTrip, ThirtyTwoBitInputKeepsColoursAndDropsTheFourthByte) {
  const Picture picture = ContentPicture(Content::kNoise, 19, 7, 2);
  const std::vector<std::uint8_t> iif = Compress(BitmapOf(picture, {.bitsPerPixel = 32, .fourthByte = 0x7F}));
  EXPECT_EQ(HeaderWord(iif, 2), 32);
  // The blocks are those of the same picture at 24 bits.
  const std::vector<std::uint8_t> iif24 = Compress(BitmapOf(picture));
  // Starting at byte 12 skips width, height and bits per pixel, the last of which differs (32
  // against 24), but still compares the payload size.
  EXPECT_EQ(std::vector<std::uint8_t>(iif.begin() + 12, iif.end()),
            std::vector<std::uint8_t>(iif24.begin() + 12, iif24.end()));
  const std::vector<std::uint8_t> back = Decompress(iif);
  EXPECT_EQ(oracle::Get16(back, 28), 32);
  EXPECT_EQ(PictureOf(back), picture);
  // Rows of 4-byte pixels need no fill, so steps of 4 from byte 57 stay on the fourth bytes across
  // rows.
  for (std::size_t i = 54 + 3; i < back.size(); i += 4) ASSERT_EQ(back[i], 0) << "fourth byte at " << i;
}

}  // namespace
