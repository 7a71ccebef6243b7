// What the decoder does with IIF files the encoder never writes.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "files/block_codec.h"
#include "vorlane/iif.h"
#include "vorlane/iif.hpp"
#include "oracle.h"
#include "test_images.h"

namespace {

using namespace testing_images;
using Bytes = std::vector<std::uint8_t>;

Bytes FileOf(std::int32_t width, std::int32_t height, const Bytes& payload, std::int32_t bits = 24) {
  const Bytes header = testing_images::IifHeader(width, height, bits, static_cast<std::int32_t>(payload.size()));
  Bytes file(header.size() + payload.size());
  std::copy(header.begin(), header.end(), file.begin());
  std::copy(payload.begin(), payload.end(), file.begin() + static_cast<std::ptrdiff_t>(header.size()));
  return file;
}

// `head`, followed by `fill` up to `size` bytes.
Bytes Padded(const Bytes& head, std::size_t size, std::uint8_t fill) {
  Bytes bytes(size, fill);
  std::copy(head.begin(), head.end(), bytes.begin());
  return bytes;
}

TEST(IifRefusal, DamagedFilesAreRefusedWithTheirReason) {
  const Bytes oneColour = {1, 0, 10, 20, 30};
  using E = vorlane::Error;
  struct Case {
    const char* what;
    Bytes file;
    vorlane::Error error;
  } cases[] = {
      {"empty file", {}, E::kTruncatedHeader},
      {"cut header", Bytes(15, 0), E::kTruncatedHeader},
      {"negative width", FileOf(-1, 1, oneColour), E::kNegativeSize},
      {"negative height", FileOf(1, INT32_MIN, oneColour), E::kNegativeSize},
      {"16 bits per pixel", FileOf(1, 1, oneColour, 16), E::kUnsupportedBits},
      {"8 bits per pixel", FileOf(1, 1, oneColour, 8), E::kUnsupportedBits},
      {"negative payload", testing_images::IifHeader(1, 1, 24, -5), E::kNegativePayloadSize},
      {"payload shorter than the header says", [] {
         Bytes f = FileOf(1, 1, {1, 0, 10, 20, 30});
         f.pop_back();
         return f;
       }(), E::kTruncatedPayload},
      {"more blocks than payload bytes", FileOf(0x7FFFFFFF, 0x7FFFFFFF, oneColour), E::kTooManyBlocks},
      {"a block running past the payload", FileOf(16, 16, {1, 1, 0, 0, 0, 9, 9, 9}), E::kInvalidBlock},
      {"second block missing", FileOf(17, 1, oneColour), E::kInvalidBlock},
      {"raw block cut short", FileOf(1, 1, [] {
         Bytes b(700, 0);
         b[1] = 255;
         return b;
       }()), E::kInvalidBlock},
      {"slices 8 + 8 + 1 bits wide", FileOf(1, 1, [] {
         Bytes b = {2, 255};
         b.resize(2 + 256, 0);
         b.push_back(255);
         b.resize(b.size() + 256, 0);
         b.push_back(0);
         b.push_back(0);
         b.resize(b.size() + 32 * 17, 0);
         return b;
       }()), E::kInvalidBlock},
      {"slices count byte missing", FileOf(1, 1, {2, 0, 5}), E::kInvalidBlock},
      {"range width 9", FileOf(1, 1, [] {
         Bytes b = {3, 0, 9, 0, 1, 0, 1};
         b.resize(7 + 32 * 11, 0);
         return b;
       }()), E::kInvalidBlock},
      {"range header cut", FileOf(1, 1, {3, 0, 1, 0}), E::kInvalidBlock},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CBlockCodec codec;
    Bytes out = {1};
    EXPECT_FALSE(codec.DecompressBytes(c.file, out));
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(codec.LastError(), c.error) << codec.LastMessage();
    EXPECT_FALSE(codec.LastMessage().empty());
    // The public codec refuses the same file for the same reason.
    vorlane::Codec plain;
    Bytes pixels = {1};
    vorlane::ImageInfo info;
    EXPECT_EQ(plain.Decode(c.file, vorlane::ChannelOrder::kRgb, pixels, info), c.error);
    EXPECT_TRUE(pixels.empty());
    // The header's words where it is sound and only the payload is short (a
    // plugin looking at the start of a file), nothing after other refusals.
    EXPECT_EQ(vorlane::ReadInfo(c.file, info), c.error == E::kInvalidBlock ? E::kNone : c.error);
    iif_header header{9, 9, 9};
    EXPECT_EQ(iif_read_header(c.file.data(), c.file.size(), &header),
              static_cast<iif_error>(c.error == E::kInvalidBlock ? E::kNone : c.error));
    if (c.error == E::kTruncatedPayload || c.error == E::kInvalidBlock) {
      const auto word = [&](std::size_t at) {
        return static_cast<std::int32_t>(c.file[at] | c.file[at + 1] << 8 | c.file[at + 2] << 16 |
                                         static_cast<std::uint32_t>(c.file[at + 3]) << 24);
      };
      EXPECT_EQ(info.width, word(0));
      EXPECT_EQ(info.payloadSize, word(12));
      EXPECT_EQ(header.width, static_cast<std::uint32_t>(info.width));
    } else {
      EXPECT_EQ(info.width, 0);
      EXPECT_EQ(info.payloadSize, 0);
      EXPECT_EQ(header.width, 9u);
    }
  }
  // An image the format takes but a bitmap cannot hold (past the default
  // limit as well, which does not count here).
  CBlockCodec codec;
  codec.SetLimits({});
  Bytes out;
  EXPECT_FALSE(codec.DecompressBytes(FileOf(40000, 40000, Bytes(6250000, 200)), out));
  EXPECT_EQ(codec.LastError(), vorlane::Error::kImageTooLarge);
}

// The message of a refused block tells which block and where it starts.
TEST(IifRefusal, BlockRefusalsSayWhichBlockAndWhere) {
  CBlockCodec codec;
  Bytes out;
  ASSERT_FALSE(codec.DecompressBytes(FileOf(17, 1, {1, 0, 10, 20, 30}), out));
  EXPECT_EQ(codec.LastMessage(), "invalid IIF file: block 1 (at payload byte 5): the payload ends before the block");
}

TEST(IifRefusal, UndefinedModeBytesAreOneByteBlocksLeftBlack) {
  // 32 x 1: a block of mode byte 7, then a block of one colour.
  const Bytes back = Decompress(FileOf(32, 1, {7, 1, 0, 10, 20, 30}));
  const Picture picture = PictureOf(back);
  for (int x = 0; x < 16; ++x) EXPECT_EQ(picture.At(x, 0), (Colour{0, 0, 0})) << x;
  for (int x = 16; x < 32; ++x) EXPECT_EQ(picture.At(x, 0), (Colour{10, 20, 30})) << x;
}

TEST(IifRefusal, CountByte255AfterModeByte1IsARawBlock) {
  Bytes block = {1, 255};
  for (int s = 0; s < 256; ++s)
    for (int c = 0; c < 3; ++c) block.push_back(static_cast<std::uint8_t>(s + 50 * c));
  const Picture picture = PictureOf(Decompress(FileOf(16, 16, block)));
  // Slot s is picture pixel (s % 16, 15 - s / 16), stored B, G, R.
  for (int s = 0; s < 256; ++s)
    ASSERT_EQ(
        picture.At(s % 16, 15 - s / 16),
        (Colour{static_cast<std::uint8_t>(s + 100), static_cast<std::uint8_t>(s + 50), static_cast<std::uint8_t>(s)}))
        << s;
}

TEST(IifRefusal, LenientReadingsOfOtherOddBlocks) {
  // A range width of 0 gives the minimum everywhere; minimum plus delta wraps.
  const Bytes range = Padded({3, 250, 3, 7, 0, 9, 0}, 7 + 96, 0xFF);  // red deltas of 7: 250 + 7 wraps to 1
  const Picture wrapped = PictureOf(Decompress(FileOf(16, 16, range)));
  for (const Colour& c : wrapped.pixels) ASSERT_EQ(c, (Colour{1, 7, 9}));
  // Palette codes past the entry count read the zeros behind the entries.
  // 2-bit code 3 names a fourth entry that is not there.
  const Bytes palette = Padded({1, 2, 1, 2, 3, 4, 5, 6, 7, 8, 9}, 11 + 64, 0xFF);
  const Picture dark = PictureOf(Decompress(FileOf(16, 16, palette)));
  for (const Colour& c : dark.pixels) ASSERT_EQ(c, (Colour{0, 0, 0}));
  // Bytes behind the last block are not looked at.
  const Picture extra = PictureOf(Decompress(FileOf(1, 1, {1, 0, 10, 20, 30, 99, 99})));
  EXPECT_EQ(extra.pixels, std::vector<Colour>{(Colour{10, 20, 30})});
}

// Every cut and every changed byte of small valid files is decoded or
// refused with a message; under the sanitizers no read strays.
TEST(IifRefusal, TruncationsAndByteFlipsNeverMisbehave) {
  std::vector<Bytes> files;
  // Blocks of every mode, whole ones and ones at the edges.
  files.push_back(Compress(BitmapOf(ContentPicture(Content::kNoise, 20, 20, 11))));
  files.push_back(Compress(BitmapOf(ContentPicture(Content::kSmoothNoise, 17, 17, 12))));
  files.push_back(Compress(BitmapOf(ContentPicture(Content::kFewSlices, 16, 16, 13))));
  files.push_back(Compress(BitmapOf(ContentPicture(Content::kFewColours, 18, 5, 14))));
  std::set<int> modes;
  for (const Bytes& file : files)
    for (int m : BlockModes(file)) modes.insert(m);
  ASSERT_EQ(modes.size(), 4u) << "the files should hold every block mode";

  for (const Bytes& file : files) {
    for (std::size_t length = 0; length < file.size(); ++length) {
      const Bytes cut(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(length));
      CBlockCodec codec;
      Bytes out;
      ASSERT_FALSE(codec.DecompressBytes(cut, out)) << "cut to " << length;
      ASSERT_FALSE(codec.LastMessage().empty());
    }
    for (std::size_t i = 0; i < file.size(); ++i)
      for (std::uint8_t flip : {0x01, 0x80, 0xFF}) {
        Bytes damaged = file;
        damaged[i] ^= flip;
        CBlockCodec codec;
        Bytes out;
        if (!codec.DecompressBytes(damaged, out))
          ASSERT_FALSE(codec.LastMessage().empty()) << "byte " << i;
        else
          ASSERT_EQ(out.size(), static_cast<std::size_t>(oracle::Get32(out, 2)));
      }
  }
}

}  // namespace
