// Which bitmaps are read, and how: header versions, pixel offsets, row
// order, and the refusals.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "files/block_codec.h"
#include "oracle.h"
#include "test_images.h"

namespace {

using namespace testing_images;
using Bytes = std::vector<std::uint8_t>;

// The products all fit a byte, so the casts lose nothing: at most 20 * 12 = 240, 17 * 14 = 238 and
// 31 * 5 = 155. The three channels follow different formulas, so swapped channels, mirrored rows
// or shifted columns change the picture. At 24 bits the width of 21 makes rows of 63 bytes, which
// need one fill byte; tests below rely on that.
Picture Sample() {
  return MakePicture(21, 18, [](int x, int y) {
    return Colour{static_cast<std::uint8_t>(x * 12), static_cast<std::uint8_t>(y * 14), static_cast<std::uint8_t>((x ^ y) * 5)};
  });
}

TEST(BitmapInput, EveryLayoutOfOnePictureGivesTheSameFile) {
  // Compressed bytes are compared, not decoded pictures, so header size, gap or row order must
  // leave no trace in the output.
  const Bytes reference = Compress(BitmapOf(Sample()));
  struct Case {
    const char* layout;
    BitmapLayout bitmap;
  } cases[] = {
      {"108-byte info header", {.infoHeaderSize = 108}},
      {"124-byte info header", {.infoHeaderSize = 124}},
      {"colour table before the pixels", {.gapBytes = 1024}},
      {"top-down rows", {.topDown = true}},
      {"top-down rows, 124-byte header", {.topDown = true, .infoHeaderSize = 124}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.layout);
    EXPECT_EQ(Compress(BitmapOf(Sample(), c.bitmap)), reference);
  }
}

TEST(BitmapInput, ThirtyTwoBitBitFieldsWithPlainMasksAreRead) {
  // Bit fields: B, G, R, A masks as image editors write them.
  const Bytes bitmap = BitmapOf(Sample(), {.bitsPerPixel = 32, .infoHeaderSize = 124, .compression = 3, .fourthByte = 0xFF});
  // The round trip must equal the three-channel sample, so the 0xFF in each pixel's fourth byte
  // may neither cause a refusal nor reach the colours.
  EXPECT_EQ(PictureOf(Decompress(Compress(bitmap))), Sample());
}

// Whether a fourth byte is alpha is the header's to say: a bit-field alpha
// mask, which sits at byte 66 whether it is inside a long info header or
// behind a 40-byte one with four masks. Only transparency is refused.
TEST(BitmapInput, FourthChannelIsAlphaOnlyWhereTheHeaderHasAnAlphaMask) {
  using iif::FourthChannel;
  // Values of the header's compression field. In the cases below, 3 goes with three masks behind a
  // 40-byte header and 6 with four, the fourth being alpha.
  const std::uint32_t kBitFields = 3, kAlphaBitFields = 6;
  struct Case {
    const char* what;
    BitmapLayout layout;          // the fourth byte of every pixel but the last in the file
    std::uint8_t lastFourthByte;  // of the last pixel in the file
    FourthChannel expected;
  } cases[] = {
      {"24 bits", {}, 0, FourthChannel::kNone},
      {"plain, zeros", {.bitsPerPixel = 32}, 0, FourthChannel::kEmpty},
      {"plain, one byte set", {.bitsPerPixel = 32}, 0x80, FourthChannel::kNonZero},
      {"plain with an unused alpha mask", {.bitsPerPixel = 32, .infoHeaderSize = 124}, 0x80, FourthChannel::kNonZero},
      {"three masks behind a 40-byte header",
       {.bitsPerPixel = 32, .compression = kBitFields, .masksBehindHeader = 3, .fourthByte = 0xFF}, 0x80,
       FourthChannel::kNonZero},
      {"alpha mask in a 124-byte header, opaque",
       {.bitsPerPixel = 32, .infoHeaderSize = 124, .compression = kBitFields, .fourthByte = 0xFF}, 0xFF,
       FourthChannel::kOpaque},
      {"alpha mask in a 124-byte header, one pixel not opaque",
       {.bitsPerPixel = 32, .infoHeaderSize = 124, .compression = kBitFields, .fourthByte = 0xFF}, 0xFE,
       FourthChannel::kTransparent},
      {"alpha mask behind a 40-byte header, opaque",
       {.bitsPerPixel = 32, .compression = kAlphaBitFields, .masksBehindHeader = 4, .fourthByte = 0xFF}, 0xFF,
       FourthChannel::kOpaque},
      {"alpha mask behind a 40-byte header, transparent",
       {.bitsPerPixel = 32, .compression = kAlphaBitFields, .masksBehindHeader = 4, .fourthByte = 0xFF}, 0x00,
       FourthChannel::kTransparent},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes bitmap = BitmapOf(Sample(), c.layout);
    // A 32-bit row is 21 * 4 = 84 bytes and needs no fill, so the file's last byte is the fourth
    // byte of its last pixel. Changing that one byte from 0xFF to 0xFE must be enough to turn
    // opaque into transparent. At 24 bits the last byte is row fill and is left alone.
    if (c.layout.bitsPerPixel == 32) bitmap[bitmap.size() - 1] = c.lastFourthByte;

    // A new codec for each case, because SetDropAlpha below would otherwise stay on and hide the
    // refusals of later cases.
    CBlockCodec codec;
    Bytes iif;
    const bool transparent = c.expected == FourthChannel::kTransparent;
    EXPECT_EQ(codec.CompressBytes(bitmap, iif), !transparent) << codec.LastMessage();
    // The classification must be available after a refusal as well as after a success.
    EXPECT_EQ(codec.FourthChannel(), c.expected);
    if (transparent) {
      EXPECT_EQ(codec.LastError(), vorlane::Error::kTransparency);
      EXPECT_EQ(codec.LastMessage(), "has transparency, which IIF cannot keep");
      codec.SetDropAlpha(true);
      // The same codec takes the same bitmap once alpha may be dropped. This has to be an ASSERT:
      // the refused call left nothing to decompress, and the comparison below needs the output of
      // this one.
      ASSERT_TRUE(codec.CompressBytes(bitmap, iif)) << codec.LastMessage();
    }
    EXPECT_EQ(PictureOf(Decompress(iif)), Sample());
  }
}

TEST(BitmapInput, LastRowMayLackItsFillBytes) {
  Bytes bitmap = BitmapOf(Sample());  // 63-byte rows stored in 64
  // The byte removed is fill, not colour, so the output must match that of the complete file.
  bitmap.pop_back();
  EXPECT_EQ(Compress(bitmap), Compress(BitmapOf(Sample())));
}

TEST(BitmapInput, RefusalsSayWhatIsWrong) {
  const Bytes good = BitmapOf(Sample());
  using F = vorlane::Error;
  struct Case {
    const char* what;
    // Edits a copy of the good bitmap in place. The offsets are those of the header fields: 10
    // pixel offset, 14 info header size, 18 width, 22 height, 28 bits per pixel, 30 compression.
    // The huge sizes also test the arithmetic: 0x7FFFFFFF rows of 64 bytes need far more than 32
    // bits, and a wrapped product could pass for a small picture. Height 0x80000000 is apart from
    // the other top-down one because its negation does not fit a signed 32-bit integer.
    std::function<void(Bytes&)> damage;
    vorlane::Error failure;
  } cases[] = {
      {"empty file", [](Bytes& b) { b.clear(); }, F::kNotBitmap},
      {"wrong signature", [](Bytes& b) { b[0] = 'P'; b[1] = 'K'; }, F::kNotBitmap},
      {"cut inside the file header", [](Bytes& b) { b.resize(10); }, F::kTruncatedBitmap},
      {"cut inside the info header", [](Bytes& b) { b.resize(40); }, F::kTruncatedBitmap},
      {"0 bits per pixel", [](Bytes& b) { oracle::Put16(b, 28, 0); }, F::kUnsupportedBitmap},
      {"12 bits per pixel", [](Bytes& b) { oracle::Put16(b, 28, 12); }, F::kUnsupportedBitmap},
      {"RLE8 of 24-bit pixels", [](Bytes& b) { oracle::Put32(b, 30, 1); }, F::kInvalidBitmap},
      {"JPEG", [](Bytes& b) { oracle::Put32(b, 30, 4); }, F::kUnsupportedBitmap},
      {"compression type 11", [](Bytes& b) { oracle::Put32(b, 30, 11); }, F::kUnsupportedBitmap},
      {"16-byte info header", [](Bytes& b) { oracle::Put32(b, 14, 16); }, F::kUnsupportedBitmap},
      {"negative width", [](Bytes& b) { oracle::Put32(b, 18, static_cast<std::uint32_t>(-21)); },
       F::kInvalidBitmap},
      {"pixel offset inside the header", [](Bytes& b) { oracle::Put32(b, 10, 20); },
       F::kInvalidBitmap},
      {"pixel offset past the end", [](Bytes& b) { oracle::Put32(b, 10, 0x7FFFFFF0); }, F::kTruncatedBitmap},
      {"a row missing", [](Bytes& b) { b.resize(b.size() - 64); },
       F::kTruncatedBitmap},
      {"a huge height", [](Bytes& b) { oracle::Put32(b, 22, 0x7FFFFFFF); }, F::kTruncatedBitmap},
      {"a huge top-down height", [](Bytes& b) { oracle::Put32(b, 22, 0x80000001); }, F::kTruncatedBitmap},
      {"the most negative height", [](Bytes& b) { oracle::Put32(b, 22, 0x80000000); }, F::kInvalidBitmap},
      {"a huge width", [](Bytes& b) { oracle::Put32(b, 18, 0x7FFFFFFF); }, F::kTruncatedBitmap},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from the undamaged bytes, so damage never adds up.
    Bytes bitmap = good;
    c.damage(bitmap);
    CBlockCodec codec;
    codec.SetLimits({});  // the reader's own checks, not the limits on the size
    // Filled beforehand so that the check for emptiness proves a failed call clears the caller's
    // buffer, not merely that it wrote nothing.
    Bytes out = {1, 2, 3};
    EXPECT_FALSE(codec.CompressBytes(bitmap, out));
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(codec.LastError(), c.failure) << codec.LastMessage();
    EXPECT_FALSE(codec.LastMessage().empty());
  }
  // An embedded JPEG, the refusal users meet most now, says what it is.
  Bytes jpeg = good;
  // Only the compression field changes; the pixels stay plain 24-bit data, so the refusal must
  // come from the header alone.
  oracle::Put32(jpeg, 30, 4);
  CBlockCodec codec;
  Bytes out;
  EXPECT_FALSE(codec.CompressBytes(jpeg, out));
  // The whole sentence is compared, so any rewording of the message has to be made here too.
  EXPECT_EQ(codec.LastMessage(), "unsupported bitmap: it holds a JPEG image (JPEG compression), which IIF cannot read");
}

}  // namespace
