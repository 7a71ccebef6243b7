// The public codec as a program uses it: pixels in any of its layouts, the
// header alone, decoding into a caller's buffer, limits, and every refusal
// an error code of its own.
#include "vorlane/iif.h"
#include "vorlane/iif.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace {

using vorlane::ChannelOrder;
using vorlane::Error;
using Bytes = std::vector<std::uint8_t>;

constexpr int kWidth = 37, kHeight = 23;  // edge blocks both ways, rows that need padding in a bitmap

// R, G, B of pixel (x, y), y = 0 the top row: runs of a few colours and noise,
// so that more than one block mode is used.
void ColourAt(int x, int y, std::uint8_t rgb[3]) {
  std::uint32_t h = static_cast<std::uint32_t>(x * 7919 + y * 104729) * 2654435761u;
  if (x < 16) h &= 0x03030300;  // few colours on the left
  rgb[0] = static_cast<std::uint8_t>(h >> 24);
  rgb[1] = static_cast<std::uint8_t>(h >> 16);
  rgb[2] = static_cast<std::uint8_t>(h >> 8);
}

struct Layout {
  const char* what;
  ChannelOrder order;
  bool bottomUp;    // rows stored from the bottom, a negative stride
  int paddingBytes;  // behind each row
};

// The picture in `layout`; `view` points into `memory`.
vorlane::PixelView Lay(const Layout& layout, Bytes& memory, std::uint8_t filler = 0xEE) {
  const int bpp = vorlane::BytesPerPixel(layout.order);
  const std::ptrdiff_t rowBytes = kWidth * bpp + layout.paddingBytes;
  memory.assign(static_cast<std::size_t>(rowBytes * kHeight), filler);
  const bool redFirst = layout.order == ChannelOrder::kRgb || layout.order == ChannelOrder::kRgbx;
  for (int y = 0; y < kHeight; ++y) {
    const int stored = layout.bottomUp ? kHeight - 1 - y : y;
    std::uint8_t* row = memory.data() + stored * rowBytes;
    for (int x = 0; x < kWidth; ++x) {
      std::uint8_t rgb[3];
      ColourAt(x, y, rgb);
      std::uint8_t* p = row + x * bpp;
      p[0] = redFirst ? rgb[0] : rgb[2];
      p[1] = rgb[1];
      p[2] = redFirst ? rgb[2] : rgb[0];
      if (bpp == 4) p[3] = static_cast<std::uint8_t>(x * y);  // not stored
    }
  }
  const std::uint8_t* top = memory.data() + (layout.bottomUp ? (kHeight - 1) * rowBytes : 0);
  return {top, kWidth, kHeight, layout.bottomUp ? -rowBytes : rowBytes, layout.order};
}

const Layout kLayouts[] = {
    {"B, G, R rows from the top", ChannelOrder::kBgr, false, 0},
    {"R, G, B", ChannelOrder::kRgb, false, 0},
    {"B, G, R, X", ChannelOrder::kBgrx, false, 0},
    {"R, G, B, X, padded rows", ChannelOrder::kRgbx, false, 12},
    {"B, G, R rows from the bottom, padded", ChannelOrder::kBgr, true, 3},
    {"R, G, B rows from the bottom", ChannelOrder::kRgb, true, 0},
};

Bytes Encode(const Layout& layout, int threads = 1) {
  Bytes memory, file;
  vorlane::Codec codec;
  EXPECT_EQ(codec.Encode(Lay(layout, memory), file, {.threads = threads}), Error::kNone) << codec.LastMessage();
  return file;
}

TEST(PublicApi, EveryPixelLayoutGivesTheSameBlocks) {
  const Bytes reference = Encode(kLayouts[0]);
  vorlane::ImageInfo info;
  ASSERT_EQ(vorlane::ReadInfo(reference, info), Error::kNone);
  EXPECT_EQ(info.width, kWidth);
  EXPECT_EQ(info.height, kHeight);
  EXPECT_EQ(info.bitsPerPixel, 24);
  EXPECT_EQ(static_cast<std::size_t>(info.payloadSize), reference.size() - 16);
  for (const Layout& layout : kLayouts) {
    SCOPED_TRACE(layout.what);
    const Bytes file = Encode(layout);
    ASSERT_EQ(file.size(), reference.size());
    EXPECT_TRUE(std::equal(file.begin() + 16, file.end(), reference.begin() + 16)) << "the payload differs";
    ASSERT_EQ(vorlane::ReadInfo(file, info), Error::kNone);
    EXPECT_EQ(info.bitsPerPixel, 8 * vorlane::BytesPerPixel(layout.order));
  }
  EXPECT_EQ(Encode(kLayouts[0], 3), reference) << "another thread count";
}

// Decoding writes the pixels and nothing else: the padding behind each row of
// the caller's buffer keeps what it held; the fourth byte becomes 0.
TEST(PublicApi, DecodingIntoACallersBufferWritesOnlyItsPixels) {
  const Bytes file = Encode(kLayouts[0]);
  for (const Layout& layout : kLayouts) {
    SCOPED_TRACE(layout.what);
    Bytes expected;
    const vorlane::PixelView want = Lay(layout, expected, 0xEE);
    if (vorlane::BytesPerPixel(layout.order) == 4)
      for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) const_cast<std::uint8_t*>(want.pixels)[y * want.stride + 4 * x + 3] = 0;
    Bytes memory(expected.size(), 0xEE);
    std::uint8_t* top = memory.data() + (want.pixels - expected.data());
    vorlane::Codec codec;
    ASSERT_EQ(codec.Decode(file, {top, kWidth, kHeight, want.stride, layout.order}), Error::kNone)
        << codec.LastMessage();
    EXPECT_EQ(memory, expected);
  }
  // Into a buffer of its own: rows from the top, no gaps.
  vorlane::Codec codec;
  Bytes pixels, expected;
  vorlane::ImageInfo info;
  ASSERT_EQ(codec.Decode(file, ChannelOrder::kRgb, pixels, info), Error::kNone);
  Lay(kLayouts[1], expected);
  EXPECT_EQ(pixels, expected);
  EXPECT_EQ(info.width, kWidth);
  // A buffer of the right size is used as it is: what it held is all
  // written over.
  std::fill(pixels.begin(), pixels.end(), std::uint8_t{0xEE});
  ASSERT_EQ(codec.Decode(file, ChannelOrder::kRgb, pixels, info), Error::kNone);
  EXPECT_EQ(pixels, expected);
  // A damaged file leaves it empty.
  Bytes damaged(file.begin(), file.begin() + 16);
  EXPECT_NE(codec.Decode(damaged, ChannelOrder::kRgb, pixels, info), Error::kNone);
  EXPECT_TRUE(pixels.empty());
}

TEST(PublicApi, SinkReceivesTheFileInOrderAndTheHeaderLast) {
  struct Collect : vorlane::ByteSink {
    Bytes bytes;
    int finished = 0;
    void Append(std::span<const std::uint8_t> b) override { bytes.insert(bytes.end(), b.begin(), b.end()); }
    void Finish(std::span<const std::uint8_t> header) override {
      ASSERT_EQ(header.size(), 16u);
      EXPECT_TRUE(std::all_of(bytes.begin(), bytes.begin() + 16, [](std::uint8_t b) { return b == 0; }));
      std::copy(header.begin(), header.end(), bytes.begin());
      ++finished;
    }
  } sink;
  Bytes memory;
  vorlane::Codec codec;
  ASSERT_EQ(codec.Encode(Lay(kLayouts[3], memory), sink, {.threads = 2}), Error::kNone);
  EXPECT_EQ(sink.finished, 1);
  EXPECT_EQ(sink.bytes, Encode(kLayouts[3]));
}

TEST(PublicApi, ArgumentsThatCannotBeUsedAreRefused) {
  Bytes memory;
  const vorlane::PixelView good = Lay(kLayouts[0], memory);
  vorlane::PixelView nullPixels = good, negative = good, shortRows = good;
  nullPixels.pixels = nullptr;
  negative.width = -1;
  shortRows.stride = 3 * kWidth - 1;
  vorlane::Codec codec;
  for (const vorlane::PixelView& view : {nullPixels, negative, shortRows}) {
    Bytes file = {1, 2};
    EXPECT_EQ(codec.Encode(view, file), Error::kInvalidArgument);
    EXPECT_TRUE(file.empty());
    EXPECT_FALSE(codec.LastMessage().empty());
  }
  // An empty image is a header alone.
  Bytes file;
  EXPECT_EQ(codec.Encode({nullptr, 0, 5, 0, ChannelOrder::kBgr}, file), Error::kNone);
  EXPECT_EQ(file.size(), 16u);

  const Bytes encoded = Encode(kLayouts[0]);
  Bytes out(3 * kWidth * kHeight);
  EXPECT_EQ(codec.Decode(encoded, {out.data(), kWidth - 1, kHeight, 3 * kWidth, ChannelOrder::kBgr}),
            Error::kBufferTooSmall);
  EXPECT_EQ(codec.Decode(encoded, {nullptr, kWidth, kHeight, 3 * kWidth, ChannelOrder::kBgr}),
            Error::kBufferTooSmall);
  // Limits: an image of more pixels than the caller allows is refused before
  // anything is allocated.
  Bytes pixels = {1};
  vorlane::ImageInfo info;
  EXPECT_EQ(codec.Decode(encoded, ChannelOrder::kBgr, pixels, info, {.maxPixels = kWidth * kHeight - 1}),
            Error::kImageTooLarge);
  EXPECT_TRUE(pixels.empty());
  EXPECT_EQ(codec.Decode(encoded, ChannelOrder::kBgr, pixels, info, {.maxPixels = kWidth * kHeight}), Error::kNone);
}

// The header is read without the blocks: a file whose first block is damaged
// has a good header, and only decoding finds the block.
TEST(PublicApi, ReadInfoLooksAtTheHeaderAlone) {
  Bytes file = Encode(kLayouts[0]);
  ASSERT_GT(file.size(), 300u);
  file[16] = 2;  // the first block becomes a slices block that runs past the payload
  file[17] = 255;
  file[18 + 256] = 255;
  vorlane::ImageInfo info;
  EXPECT_EQ(vorlane::ReadInfo(file, info), Error::kNone);
  EXPECT_EQ(info.width, kWidth);
  vorlane::Codec codec;
  Bytes pixels;
  EXPECT_EQ(codec.Decode(file, ChannelOrder::kRgb, pixels, info), Error::kInvalidBlock);
  EXPECT_EQ(codec.LastMessage().rfind("invalid IIF file: block 0 (at payload byte 0): ", 0), 0u)
      << codec.LastMessage();
}

// The one table: C and C++ give each number the same text, every row its own
// text and name, and the numbers run without a gap.
TEST(PublicApi, EveryErrorHasATextAndANameOfItsOwn) {
  std::set<std::string> texts, names;
  int rows = 0;
  for (int e = 0; vorlane::ErrorName(static_cast<Error>(e)); ++e, ++rows) {
    const std::string text = vorlane::ErrorText(static_cast<Error>(e));
    EXPECT_NE(text, "unknown error") << e;
    EXPECT_EQ(text, iif_strerror(static_cast<iif_error>(e))) << e;
    texts.insert(text);
    names.insert(vorlane::ErrorName(static_cast<Error>(e)));
  }
#define IIF_COUNT_ROW(number, name, cxx_name, text) +1
  EXPECT_EQ(rows, 1 IIF_ERROR_TABLE(IIF_COUNT_ROW));
#undef IIF_COUNT_ROW
  EXPECT_EQ(texts.size(), static_cast<std::size_t>(rows));
  EXPECT_EQ(names.size(), static_cast<std::size_t>(rows));
  EXPECT_STREQ(vorlane::ErrorName(Error::kTruncatedHeader), "TRUNCATED_HEADER");
  EXPECT_STREQ(vorlane::ErrorText(static_cast<Error>(rows)), "unknown error");
}

}  // namespace
