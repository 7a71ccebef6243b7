// Which bitmaps are read, and how: header versions, pixel offsets, row
// order, and the refusals.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "block_codec.h"
#include "iif_format.h"
#include "test_images.h"

namespace {

using namespace testing_images;
using Bytes = std::vector<std::uint8_t>;

Picture Sample() {
  return MakePicture(21, 18, [](int x, int y) {
    return Colour{static_cast<std::uint8_t>(x * 12), static_cast<std::uint8_t>(y * 14), static_cast<std::uint8_t>((x ^ y) * 5)};
  });
}

TEST(BitmapInput, EveryLayoutOfOnePictureGivesTheSameFile) {
  const Bytes reference = Compress(BitmapOf(Sample()));
  struct Case {
    const char* layout;
    BitmapLayout bitmap;
  } cases[] = {
      {"108-byte info header", {.infoHeaderSize = 108}},
      {"124-byte info header", {.infoHeaderSize = 124}},
      {"colour table before the pixels", {.colourTableBytes = 1024}},
      {"top-down rows", {.topDown = true}},
      {"top-down rows, 124-byte header", {.topDown = true, .infoHeaderSize = 124}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.layout);
    EXPECT_EQ(Compress(BitmapOf(Sample(), c.bitmap)), reference);
  }
}

TEST(BitmapInput, ThirtyTwoBitBitFieldsWithPlainMasksAreRead) {
  Bytes bitmap = BitmapOf(Sample(), {.bitsPerPixel = 32, .infoHeaderSize = 124, .fourthByte = 0xFF});
  iif::StoreU32(&bitmap[30], 3);  // bit fields: B, G, R, A masks as image editors write them
  EXPECT_EQ(PictureOf(Decompress(Compress(bitmap))), Sample());
}

TEST(BitmapInput, LastRowMayLackItsFillBytes) {
  Bytes bitmap = BitmapOf(Sample());  // 63-byte rows stored in 64
  bitmap.pop_back();
  EXPECT_EQ(Compress(bitmap), Compress(BitmapOf(Sample())));
}

TEST(BitmapInput, RefusalsNameTheReason) {
  const Bytes good = BitmapOf(Sample());
  struct Case {
    const char* what;
    std::function<void(Bytes&)> damage;
    const char* reason;
  } cases[] = {
      {"empty file", [](Bytes& b) { b.clear(); }, "not a BMP file"},
      {"wrong signature", [](Bytes& b) { b[0] = 'P'; b[1] = 'K'; }, "not a BMP file"},
      {"cut inside the file header", [](Bytes& b) { b.resize(10); }, "truncated bitmap"},
      {"cut inside the info header", [](Bytes& b) { b.resize(40); }, "truncated bitmap"},
      {"8 bits per pixel", [](Bytes& b) { iif::StoreU16(&b[28], 8); },
       "unsupported bitmap: 8 bits per pixel; 24- and 32-bit uncompressed bitmaps can be converted"},
      {"16 bits per pixel", [](Bytes& b) { iif::StoreU16(&b[28], 16); }, "unsupported bitmap: 16 bits per pixel"},
      {"0 bits per pixel", [](Bytes& b) { iif::StoreU16(&b[28], 0); }, "unsupported bitmap: 0 bits per pixel"},
      {"RLE8", [](Bytes& b) { iif::StoreU32(&b[30], 1); }, "unsupported bitmap: RLE8 compression"},
      {"JPEG", [](Bytes& b) { iif::StoreU32(&b[30], 4); }, "unsupported bitmap: JPEG compression"},
      {"24-bit bit fields", [](Bytes& b) { iif::StoreU32(&b[30], 3); }, "unsupported bitmap: bit-field compression"},
      {"12-byte core header", [](Bytes& b) { iif::StoreU32(&b[14], 12); }, "unsupported bitmap: a 12-byte info header"},
      {"negative width", [](Bytes& b) { iif::StoreU32(&b[18], static_cast<std::uint32_t>(-21)); },
       "invalid bitmap: negative width"},
      {"pixel offset inside the header", [](Bytes& b) { iif::StoreU32(&b[10], 20); },
       "invalid bitmap: its pixel data offset 20 lies inside its header"},
      {"pixel offset past the end", [](Bytes& b) { iif::StoreU32(&b[10], 0x7FFFFFF0); }, "truncated bitmap"},
      {"a row missing", [](Bytes& b) { b.resize(b.size() - 64); },
       "truncated bitmap: its header promises 1151 bytes of pixels, the file holds 1088"},
      {"a huge height", [](Bytes& b) { iif::StoreU32(&b[22], 0x7FFFFFFF); }, "truncated bitmap"},
      {"a huge top-down height", [](Bytes& b) { iif::StoreU32(&b[22], 0x80000001); }, "truncated bitmap"},
      {"the most negative height", [](Bytes& b) { iif::StoreU32(&b[22], 0x80000000); }, "invalid bitmap"},
      {"a huge width", [](Bytes& b) { iif::StoreU32(&b[18], 0x7FFFFFFF); }, "truncated bitmap"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes bitmap = good;
    c.damage(bitmap);
    CBlockCodec codec;
    Bytes out = {1, 2, 3};
    EXPECT_FALSE(codec.CompressBytes(bitmap, out));
    EXPECT_TRUE(out.empty());
    EXPECT_NE(codec.LastError().find(c.reason), std::string::npos) << codec.LastError();
  }
}

}  // namespace
