// The oracle's known answers, each pinned once, here: the width rule, the
// slice cut, the packing of code areas and a few whole files. The codec's own
// functions, and the codec itself, are held to the same answers, so that the
// two cannot agree with each other while both drift from them.
#include "oracle.h"

#include <gtest/gtest.h>

#include <bit>
#include <string>
#include <vector>

#include "core/code_area.h"
#include "core/iif_format.h"
#include "test_images.h"

namespace {

using oracle::Bytes;
using oracle::Colour;
using oracle::Picture;

Bytes Part(const Bytes& bytes, std::size_t from, std::size_t count) {
  return Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(from),
               bytes.begin() + static_cast<std::ptrdiff_t>(from + count));
}

// The IIF file of a picture, from the oracle and from the codec.
struct Encoder {
  const char* name;
  Bytes (*compress)(const Picture&);
};
const Encoder kEncoders[] = {
    {"oracle", [](const Picture& p) { return oracle::Compress(p); }},
    {"codec", [](const Picture& p) { return testing_images::Compress(oracle::BitmapOf(p)); }},
};

// The bitmap an IIF file decodes to, from the oracle and from the codec.
struct Decoder {
  const char* name;
  Bytes (*decompress)(const Bytes&);
};
const Decoder kDecoders[] = {
    {"oracle",
     [](const Bytes& iif) {
       const oracle::IifReading reading = oracle::ReadIif(iif);
       EXPECT_EQ(reading.refusal, "");
       return reading.bitmap;
     }},
    {"codec", [](const Bytes& iif) { return testing_images::Decompress(iif); }},
};

TEST(KnownAnswers, WidthRule) {
  const struct {
    int count, bits;
  } cases[] = {{1, 1}, {2, 1}, {3, 2}, {4, 2}, {5, 3}, {8, 3}, {9, 4}, {16, 4}, {17, 5}, {128, 7}, {129, 8}, {256, 8}};
  for (const auto& c : cases) {
    EXPECT_EQ(oracle::WidthFor(c.count), c.bits) << c.count << " values";
    EXPECT_EQ(iif::WidthFor(c.count), c.bits) << c.count << " values";
  }
}

TEST(KnownAnswers, SliceCut) {
  const struct {
    Colour colour;
    std::uint8_t s1, s2, s3;
  } cases[] = {
      {{128, 0, 0}, 0x80, 0x00, 0x00}, {{0, 128, 0}, 0x10, 0x00, 0x00}, {{0, 0, 128}, 0x00, 0x00, 0x04},
      {{16, 8, 4}, 0x04, 0x88, 0x00},  {{4, 2, 1}, 0x01, 0x00, 0x90},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.colour.r) + ", " + std::to_string(c.colour.g) + ", " + std::to_string(c.colour.b));
    const oracle::Slices expected{{c.s1, c.s2, c.s3}};
    EXPECT_EQ(oracle::SliceColour(c.colour), expected);
    const iif::SliceValues v = iif::SliceColour(c.colour.r, c.colour.g, c.colour.b);
    EXPECT_EQ((oracle::Slices{{v.s[0], v.s[1], v.s[2]}}), expected);
    EXPECT_EQ(oracle::JoinSlices(c.s1, c.s2, c.s3), c.colour);
    const iif::Rgb back = iif::JoinSlices(c.s1, c.s2, c.s3);
    EXPECT_EQ((Colour{back.r, back.g, back.b}), c.colour);
  }
  // Every colour bit goes to exactly one slice bit, the same in both, and
  // joining puts it back.
  for (int bit = 0; bit < 24; ++bit) {
    SCOPED_TRACE("colour bit " + std::to_string(bit));
    const std::uint32_t rgb = 1u << bit;
    const Colour colour{static_cast<std::uint8_t>(rgb >> 16), static_cast<std::uint8_t>(rgb >> 8),
                        static_cast<std::uint8_t>(rgb)};
    const iif::SliceValues v = iif::SliceColour(colour.r, colour.g, colour.b);
    EXPECT_EQ(std::popcount(v.s[0]) + std::popcount(v.s[1]) + std::popcount(v.s[2]), 1);
    EXPECT_EQ((oracle::Slices{{v.s[0], v.s[1], v.s[2]}}), oracle::SliceColour(colour));
    const iif::Rgb back = iif::JoinSlices(v.s[0], v.s[1], v.s[2]);
    EXPECT_EQ((Colour{back.r, back.g, back.b}), colour);
    EXPECT_EQ(oracle::JoinSlices(v.s[0], v.s[1], v.s[2]), colour);
  }
}

// Codes packed into a code area, the string of their bits most significant
// first: bytes fill from their top bit, 16-bit words too and are stored low
// byte first.
TEST(KnownAnswers, CodeAreas) {
  const struct {
    const char* what;
    int bits;
    bool words;
    std::vector<std::uint32_t> codes;  // the first codes of the area; the others are 0
    Bytes bytes;                       // the area's first bytes; the others are 0
  } cases[] = {
      // 101 011 110 001: the first byte takes two codes and the leading bits of the third.
      {"3-bit codes in bytes", 3, false, {5, 3, 6, 1}, {0xAF, 0x10}},
      {"12-bit codes in words", 12, true, {0xABC, 0x123, 0x456, 0x789}, {0xC1, 0xAB, 0x45, 0x23, 0x89, 0x67}},
      {"8-bit codes are whole bytes", 8, false, {0x12, 0xFE, 0x00}, {0x12, 0xFE, 0x00}},
      {"16-bit codes are whole words", 16, true, {0xBEEF, 0x0102}, {0xEF, 0xBE, 0x02, 0x01}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The oracle: the codes alone fill exactly these bytes, and read back.
    EXPECT_EQ(oracle::CodeArea(c.codes, c.bits, c.words), c.bytes);
    for (std::size_t i = 0; i < c.codes.size(); ++i)
      EXPECT_EQ(oracle::CodeAt(c.bytes, static_cast<int>(i), c.bits, c.words), c.codes[i]) << "code " << i;

    // The codec: a whole area of 256 codes, packed and read back.
    std::vector<std::uint32_t> codes(256, 0);
    std::copy(c.codes.begin(), c.codes.end(), codes.begin());
    Bytes expected(32 * static_cast<std::size_t>(c.bits), 0);
    std::copy(c.bytes.begin(), c.bytes.end(), expected.begin());
    EXPECT_EQ(oracle::CodeArea(codes, c.bits, c.words), expected);
    Bytes area(expected.size(), 0xEE);
    if (c.words) {
      const std::vector<std::uint16_t> words(codes.begin(), codes.end());
      iif::PackWordArea(words.data(), c.bits, area.data());
      EXPECT_EQ(area, expected);
      EXPECT_EQ(testing_images::CodesOf(expected.data(), c.bits, true), codes);
    } else {
      const std::vector<std::uint8_t> bytes(codes.begin(), codes.end());
      iif::PackByteArea(bytes.data(), c.bits, area.data());
      EXPECT_EQ(area, expected);
      EXPECT_EQ(testing_images::CodesOf(expected.data(), c.bits, false), codes);
    }
  }
}

Colour Grey(int v) {
  const auto g = static_cast<std::uint8_t>(v);
  return {g, g, g};
}

TEST(KnownAnswers, SmallFilesByteForByte) {
  const struct {
    const char* what;
    Picture picture;
    Bytes file;
  } cases[] = {
      {"a single pixel", oracle::MakePicture(1, 1, [](int, int) { return Colour{10, 20, 30}; }),
       {0x01, 0, 0, 0, 0x01, 0, 0, 0, 0x18, 0, 0, 0, 0x05, 0, 0, 0,  // header
        0x01, 0x00, 0x0A, 0x14, 0x1E}},                              // one colour
      {"one colour, a block of five bytes", oracle::MakePicture(16, 16, [](int, int) { return Colour{200, 100, 50}; }),
       {16, 0, 0, 0, 16, 0, 0, 0, 24, 0, 0, 0, 5, 0, 0, 0, 1, 0, 200, 100, 50}},
      {"no pixels, 0 x 0", oracle::MakePicture(0, 0, nullptr), {0, 0, 0, 0, 0, 0, 0, 0, 24, 0, 0, 0, 0, 0, 0, 0}},
      {"no pixels, 0 x 7", oracle::MakePicture(0, 7, nullptr), {0, 0, 0, 0, 7, 0, 0, 0, 24, 0, 0, 0, 0, 0, 0, 0}},
      {"no pixels, 9 x 0", oracle::MakePicture(9, 0, nullptr), {9, 0, 0, 0, 0, 0, 0, 0, 24, 0, 0, 0, 0, 0, 0, 0}},
      // Four blocks of one colour each: red 10 in the top-left block, 11 in
      // the top-right one, 12 and 13 in the row of blocks below.
      {"17 x 17, blocks from the top row down",
       oracle::MakePicture(17, 17,
                           [](int x, int y) {
                             return Colour{static_cast<std::uint8_t>(10 + (x >= 16 ? 1 : 0) + (y >= 16 ? 2 : 0)), 0, 0};
                           }),
       {17, 0, 0, 0, 17, 0, 0, 0, 24, 0, 0, 0, 20, 0, 0, 0,  //
        1, 0, 10, 0, 0, 1, 0, 11, 0, 0, 1, 0, 12, 0, 0, 1, 0, 13, 0, 0}},
      // Two colours: 1-bit codes, the left half of each row 0, the right 1.
      {"two colours, a block of forty bytes",
       oracle::MakePicture(16, 16, [](int x, int) { return x < 8 ? Colour{0, 0, 0} : Colour{255, 255, 255}; }),
       [] {
         Bytes f{16, 0, 0, 0, 16, 0, 0, 0, 24, 0, 0, 0, 40, 0, 0, 0, 1, 1, 0, 0, 0, 255, 255, 255};
         for (int i = 0; i < 32; ++i) f.push_back(i % 2 ? 0xFF : 0x00);
         return f;
       }()},
      // The two-block example of docs/format.md: one picture row, grid row
      // 15 of each block; five colours one bit apart give a range block of
      // 1-bit deltas (areas R, G, B), two colours a palette of 1-bit codes.
      {"32 x 1, a range block and a palette block",
       oracle::MakePicture(32, 1,
                           [](int x, int) {
                             const Colour five[] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 1, 1}};
                             return x < 16 ? five[x % 5] : x % 4 < 2 ? Colour{200, 100, 50} : Colour{255, 255, 255};
                           }),
       [] {
         Bytes f{32, 0, 0, 0, 1, 0, 0, 0, 24, 0, 0, 0, 143, 0, 0, 0, 3, 0, 1, 0, 1, 0, 1};
         // Slots 0..239 lie below the picture: 30 bytes of code 0, then slots 240..255.
         const auto area = [&f](std::uint8_t a, std::uint8_t b) {
           f.insert(f.end(), 30, 0);
           f.push_back(a);
           f.push_back(b);
         };
         area(0x4A, 0x52);
         area(0x29, 0x4A);
         area(0x18, 0xC6);
         f.insert(f.end(), {1, 1, 200, 100, 50, 255, 255, 255});
         area(0x33, 0x33);
         return f;
       }()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (const Encoder& e : kEncoders) EXPECT_EQ(e.compress(c.picture), c.file) << e.name;
    const Bytes bitmap = oracle::CanonicalBitmap(c.picture, 24);
    for (const Decoder& d : kDecoders) EXPECT_EQ(d.decompress(c.file), bitmap) << d.name;
    EXPECT_EQ(oracle::ReadIif(c.file).picture, c.picture);
  }
}

// What the single pixel's file decodes to, header and all.
TEST(KnownAnswers, SinglePixelBitmap) {
  const Bytes iif{1, 0, 0, 0, 1, 0, 0, 0, 24, 0, 0, 0, 5, 0, 0, 0, 1, 0, 10, 20, 30};
  const Bytes bitmap{'B', 'M', 58, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0,  // file header
                     40, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 24, 0,  // info header: 1 x 1, one plane, 24 bits
                     0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                     30, 20, 10, 0};  // B, G, R and the row's fill byte
  EXPECT_EQ(oracle::CanonicalBitmap(oracle::MakePicture(1, 1, [](int, int) { return Colour{10, 20, 30}; }), 24),
            bitmap);
  for (const Decoder& d : kDecoders) EXPECT_EQ(d.decompress(iif), bitmap) << d.name;
}

TEST(KnownAnswers, SlotsRunFromTheBottomRowOfTheBlockUp) {
  // 17 x 17 picture: every pixel distinct within its block, so each block's
  // palette lists its inside slots in slot order.
  const auto colour = [](int x, int y) {
    if (x == 16 || y == 16) return Grey(17 * (x == 16 ? y : x));  // 16 greys 17 apart, all slices distinct: palettes
    const int i = 16 * x + y;  // scattered over every channel: a raw block
    return Colour{static_cast<std::uint8_t>(i * 97), static_cast<std::uint8_t>(i * 53 + 17),
                  static_cast<std::uint8_t>(i * 193 + 5)};
  };
  const Picture picture = oracle::MakePicture(17, 17, colour);
  for (const Encoder& e : kEncoders) {
    SCOPED_TRACE(e.name);
    const Bytes iif = e.compress(picture);
    ASSERT_EQ(testing_images::BlockModes(iif).size(), 4u);
    // Block 0 covers picture rows 0..15, columns 0..15, stored raw; slot 0
    // is its bottom-left pixel.
    std::size_t pos = iif::kHeaderSize;
    ASSERT_EQ(iif[pos], iif::MODE_RAW);
    ASSERT_EQ(iif[pos + 1], 255);
    const Colour slot0 = colour(0, 15), slot255 = colour(15, 0);
    EXPECT_EQ(Part(iif, pos + 2, 3), (Bytes{slot0.b, slot0.g, slot0.r})) << "slot 0 is picture pixel (0, 15)";
    EXPECT_EQ(Part(iif, pos + 2 + 3 * 255, 3), (Bytes{slot255.b, slot255.g, slot255.r}))
        << "slot 255 is picture pixel (15, 0)";
    pos += iif::kRawBlockSize;
    // Block 1: column 16 of picture rows 0..15, 16 greys in slot order.
    ASSERT_EQ(iif[pos], iif::MODE_PALETTE);
    ASSERT_EQ(iif[pos + 1], 15);
    for (int r = 0; r < 16; ++r) EXPECT_EQ(Part(iif, pos + 2 + 3 * r, 3), Bytes(3, Grey(17 * (15 - r)).r)) << r;
    // Codes of 4 bits: the inside slot of grid row r is slot 16 r and has
    // code r; the 15 outside slots of every row have code 0.
    const std::size_t codes = pos + 2 + 48;
    for (int r = 0; r < 16; ++r) {
      EXPECT_EQ(iif[codes + 8 * r], r << 4) << r;
      for (int i = 1; i < 8; ++i) EXPECT_EQ(iif[codes + 8 * r + i], 0) << r;
    }
    pos += iif::PaletteBlockSize(16);
    // Block 2: picture row 16, columns 0..15, in grid row 15 (slots 240..255).
    ASSERT_EQ(iif[pos], iif::MODE_PALETTE);
    ASSERT_EQ(iif[pos + 1], 15);
    for (int c = 0; c < 16; ++c) EXPECT_EQ(Part(iif, pos + 2 + 3 * c, 3), Bytes(3, Grey(17 * c).r)) << c;
    const std::size_t rowCodes = pos + 2 + 48;
    for (int i = 0; i < 120; ++i) ASSERT_EQ(iif[rowCodes + i], 0) << "outside grid rows 0..14";
    EXPECT_EQ(Part(iif, rowCodes + 120, 8), (Bytes{0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}));
    pos += iif::PaletteBlockSize(16);
    // Block 3: the single pixel (16, 16).
    EXPECT_EQ(Part(iif, pos, 5), (Bytes{1, 0, Grey(17 * 16).r, Grey(17 * 16).g, Grey(17 * 16).b}));
    EXPECT_EQ(pos + 5, iif.size());
    EXPECT_EQ(testing_images::HeaderWord(iif, 3), static_cast<std::int32_t>(iif.size() - iif::kHeaderSize));
  }
}

TEST(KnownAnswers, RawBlockWithOutsideSlotsKeepsItsFullSizeWithZeroTriples) {
  // 16 x 12 of noise: one raw block whose grid rows 0..3 lie below the picture.
  const Picture picture = oracle::NoisePicture(16, 12, 3);
  for (const Encoder& e : kEncoders) {
    SCOPED_TRACE(e.name);
    const Bytes iif = e.compress(picture);
    ASSERT_EQ(testing_images::BlockModes(iif), std::vector<int>{iif::MODE_RAW});
    ASSERT_EQ(iif.size(), iif::kHeaderSize + 770);
    const std::size_t triples = iif::kHeaderSize + 2;
    for (int i = 0; i < 3 * 64; ++i) ASSERT_EQ(iif[triples + i], 0) << "outside slot byte " << i;
    // Slot 64 is the bottom-left pixel of the picture, as B, G, R.
    const Colour bottomLeft = picture.At(0, 11);
    EXPECT_EQ(Part(iif, triples + 3 * 64, 3), (Bytes{bottomLeft.b, bottomLeft.g, bottomLeft.r}));
  }
}

}  // namespace
