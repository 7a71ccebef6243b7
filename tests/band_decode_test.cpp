// Decoding a band at a time: the public codec's bands cover the picture once,
// in the order asked for, with the pixels a whole decoding gives; bitmaps
// written band by band are the files a whole decoding writes, to files and
// pipes, and a refused file leaves nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "files/block_codec.h"
#include "test_images.h"
#include "vorlane/iif.hpp"

namespace {

using namespace testing_images;
using vorlane::ChannelOrder;
using vorlane::Error;
using Bytes = std::vector<std::uint8_t>;

Bytes RgbOf(const Picture& picture) {
  Bytes rgb;
  for (const Colour& c : picture.pixels) rgb.insert(rgb.end(), {c.r, c.g, c.b});
  return rgb;
}

Bytes EncodeRgb(const Picture& picture) {
  const Bytes rgb = RgbOf(picture);
  Bytes file;
  vorlane::Codec codec;
  EXPECT_EQ(codec.Encode({rgb.data(), picture.width, picture.height, 3 * static_cast<std::ptrdiff_t>(picture.width),
                          ChannelOrder::kRgb},
                         file),
            Error::kNone);
  return file;
}

// Collects the bands into one R, G, B picture, each decoded into a buffer of
// its own laid out bottom-up with padded rows, as a bitmap's, and notes their
// order and how often each pixel was given.
struct Collector : vorlane::BandSink {
  int width, height;
  Bytes picture;
  std::vector<int> covered;
  std::vector<vorlane::Band> order;
  Bytes band;
  std::ptrdiff_t stride = 0;

  Collector(int w, int h)
      : width(w), height(h), picture(3 * static_cast<std::size_t>(w) * h), covered(static_cast<std::size_t>(w) * h) {}

  vorlane::MutablePixelView Place(const vorlane::Band& b) override {
    stride = 3 * b.width + 5;
    band.assign(static_cast<std::size_t>(stride * b.height), 0xEE);
    return {band.data() + (b.height - 1) * stride, b.width, b.height, -stride, ChannelOrder::kBgr};
  }
  void Take(const vorlane::Band& b) override {
    order.push_back(b);
    for (int y = 0; y < b.height; ++y)
      for (int x = 0; x < b.width; ++x) {
        const std::uint8_t* p = band.data() + (b.height - 1 - y) * stride + 3 * x;
        const std::size_t at = static_cast<std::size_t>(b.top + y) * width + b.x + x;
        picture[3 * at] = p[2];
        picture[3 * at + 1] = p[1];
        picture[3 * at + 2] = p[0];
        ++covered[at];
      }
  }
};

TEST(BandDecode, BandsCoverThePictureOnceInTheirOrderWithTheWholeDecodingsPixels) {
  struct Size {
    int width, height;
  } sizes[] = {{37, 23}, {100, 50}, {300, 17}, {16, 16}, {1, 100}, {81, 33}};
  // One block a band, a few, several rows of blocks, all at once.
  const std::int64_t bandPixels[] = {1, 600, 4096, 1 << 20};
  for (const Size& size : sizes) {
    const Picture picture = ContentPicture(Content::kMixed, size.width, size.height, 5);
    const Bytes file = EncodeRgb(picture);
    const Bytes whole = RgbOf(picture);
    for (const std::int64_t pixels : bandPixels)
      for (const bool bottomUp : {false, true})
        for (const int threads : {1, 4}) {
          SCOPED_TRACE(std::to_string(size.width) + " x " + std::to_string(size.height) + ", bands of " +
                       std::to_string(pixels) + (bottomUp ? " from the bottom" : " from the top") + ", " +
                       std::to_string(threads) + " threads");
          Collector sink(size.width, size.height);
          vorlane::Codec codec;
          ASSERT_EQ(codec.DecodeBands(file, sink, {pixels, bottomUp}, {.threads = threads}), Error::kNone)
              << codec.LastMessage();
          EXPECT_EQ(sink.picture, whole);
          EXPECT_TRUE(std::all_of(sink.covered.begin(), sink.covered.end(), [](int n) { return n == 1; }));
          for (std::size_t i = 1; i < sink.order.size(); ++i) {
            const vorlane::Band& a = sink.order[i - 1];
            const vorlane::Band& b = sink.order[i];
            if (a.top == b.top) {
              EXPECT_LT(a.x, b.x) << "left to right within a row of blocks";
            } else {
              EXPECT_EQ(a.top < b.top, !bottomUp) << "band " << i;
            }
            EXPECT_EQ(b.top % 16, 0);
            EXPECT_LE(std::int64_t{b.width} * b.height, std::max<std::int64_t>(pixels, 256));
          }
        }
  }
}

TEST(BandDecode, ARefusedFileGivesNoBand) {
  const Picture picture = NoisePicture(64, 64, 3);  // raw blocks
  const Bytes good = EncodeRgb(picture);
  // The last block made to refuse: from the bottom up it is found before the
  // first band; from the top down the bands before it are given.
  std::size_t last = 0;
  vorlane::Codec walker;
  ASSERT_EQ(walker.ForEachBlock(good, [&](const vorlane::BlockInfo& b) { last = b.offset; }), Error::kNone);
  Bytes bad = good;
  bad[16 + last] = 2;  // a slices block whose codes are wider than the format allows
  bad[16 + last + 1] = 255;
  bad[16 + last + 2] = 255;
  for (const bool bottomUp : {false, true}) {
    Collector sink(64, 64);
    vorlane::Codec codec;
    EXPECT_EQ(codec.DecodeBands(bad, sink, {256, bottomUp}), Error::kInvalidBlock);
    EXPECT_EQ(sink.order.size(), bottomUp ? 0u : 15u);
    EXPECT_EQ(codec.LastMessage().rfind("invalid IIF file: block 15 ", 0), 0u) << codec.LastMessage();
  }
  // A view that does not fit the band, and the caller's limit.
  struct Misfit : Collector {
    using Collector::Collector;
    vorlane::MutablePixelView Place(const vorlane::Band& b) override {
      vorlane::MutablePixelView view = Collector::Place(b);
      --view.width;
      return view;
    }
  } misfit(64, 64);
  vorlane::Codec codec;
  EXPECT_EQ(codec.DecodeBands(good, misfit), Error::kBufferTooSmall);
  Collector sink(64, 64);
  EXPECT_EQ(codec.DecodeBands(good, sink, {}, {.maxPixels = 64 * 63}), Error::kImageTooLarge);
  EXPECT_TRUE(sink.order.empty());
}

// ---- bitmaps written band by band -------------------------------------------

// Pictures of several bands of the file layer (1 MP each): rows of blocks in
// bands, and rows of blocks wider than a band, whose pieces are written at
// their places; odd sizes, so that rows are filled and the last row of
// blocks is short; 24 and 32 bits.
TEST(BandDecode, BitmapsWrittenBandByBandAreTheWholeDecodingsFiles) {
  struct Case {
    const char* what;
    int width, height, bitsPerPixel;
  } cases[] = {
      {"two bands of rows", 1111, 1001, 24},
      {"32 bits", 1030, 1100, 32},
      {"rows of blocks wider than a band", 70001, 21, 24},
  };
  TempDir dir;
  TestPipe pipe(dir, "pipe.bmp");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Picture picture = ContentPicture(Content::kMixed, c.width, c.height, 11);
    BitmapLayout layout;
    layout.bitsPerPixel = c.bitsPerPixel;
    const Bytes iif = Compress(BitmapOf(picture, layout));
    const Bytes expected = CanonicalBitmap(picture, c.bitsPerPixel);
    WriteFileBytes(dir / "in.iif", iif);
    for (const bool verify : {false, true})
      for (const int threads : {1, 3}) {
        SCOPED_TRACE(std::string(verify ? "verified, " : "") + std::to_string(threads) + " threads");
        CBlockCodec codec;
        codec.SetVerify(verify);
        codec.SetThreadCount(threads);
        ASSERT_EQ(codec.DecompressFile((dir / "in.iif").c_str(), (dir / "out.bmp").c_str()), 1) << codec.LastMessage();
        EXPECT_TRUE(ReadFileBytes(dir / "out.bmp") == expected) << "to a file";
        EXPECT_EQ(codec.OutputSize(), expected.size());
        int result = 0;
        const Bytes piped = pipe.Read([&] {
          result = codec.DecompressFile((dir / "in.iif").c_str(), pipe.path().c_str());
        });
        EXPECT_EQ(result, 1) << codec.LastMessage();
        EXPECT_TRUE(piped == expected) << "to a pipe";
      }
  }
}

// PNG files written a band of rows at a time are the files the whole
// decoding makes, into a file and into a pipe; a damaged block gives a pipe
// nothing.
TEST(BandDecode, PngFilesWrittenBandByBandAreTheWholeDecodingsFiles) {
  if (!CBlockCodec::PngSupported()) GTEST_SKIP() << "built without libspng";
  TempDir dir;
  TestPipe pipe(dir, "pipe.png");
  const Picture picture = ContentPicture(Content::kMixed, 1111, 1001, 13);
  const Bytes iif = Compress(BitmapOf(picture));
  CBlockCodec codec;
  Bytes expected;
  ASSERT_TRUE(codec.DecompressBytes(iif, expected, CBlockCodec::ImageFormat::kPng)) << codec.LastMessage();
  WriteFileBytes(dir / "in.iif", iif);
  for (const int threads : {1, 3}) {
    SCOPED_TRACE(std::to_string(threads) + " threads");
    codec.SetThreadCount(threads);
    ASSERT_EQ(codec.DecompressFile((dir / "in.iif").c_str(), (dir / "out.png").c_str()), 1) << codec.LastMessage();
    EXPECT_TRUE(ReadFileBytes(dir / "out.png") == expected) << "to a file";
    int result = 0;
    const Bytes piped = pipe.Read([&] {
      result = codec.DecompressFile((dir / "in.iif").c_str(), pipe.path().c_str());
    });
    EXPECT_EQ(result, 1) << codec.LastMessage();
    EXPECT_TRUE(piped == expected) << "to a pipe";
  }
  std::size_t last = 0;
  vorlane::Codec walker;
  ASSERT_EQ(walker.ForEachBlock(iif, [&](const vorlane::BlockInfo& b) { last = b.offset; }), Error::kNone);
  Bytes bad = iif;
  bad[16 + last] = 2;
  bad[16 + last + 1] = 255;
  bad[16 + last + 2] = 255;
  WriteFileBytes(dir / "bad.iif", bad);
  int result = 1;
  const Bytes piped = pipe.Read([&] {
    result = codec.DecompressFile((dir / "bad.iif").c_str(), pipe.path().c_str());
  });
  EXPECT_EQ(result, 0);
  EXPECT_EQ(codec.LastError(), vorlane::Error::kInvalidBlock);
  EXPECT_TRUE(piped.empty()) << piped.size() << " bytes";
  const std::vector<std::string> before = dir.Files();
  EXPECT_EQ(codec.DecompressFile((dir / "bad.iif").c_str(), (dir / "new.png").c_str()), 0);
  EXPECT_EQ(dir.Files(), before);
}

// A block refused anywhere in the file, in the first band (the top of the
// picture, written first into a file) or found once other bands are written:
// no output, no temporary file, an existing file as it was, the block named.
TEST(BandDecode, ADamagedBlockAnywhereLeavesNothingBehind) {
  const Picture picture = NoisePicture(1111, 1001, 7);  // raw blocks, two bands
  const Bytes good = Compress(BitmapOf(picture));
  std::vector<vorlane::BlockInfo> blocks;
  vorlane::Codec codec;
  ASSERT_EQ(codec.ForEachBlock(good, [&](const vorlane::BlockInfo& b) { blocks.push_back(b); }), Error::kNone);
  const std::size_t places[] = {0, blocks.size() / 2, blocks.size() - 2};
  TempDir dir;
  const Bytes kept = {'k', 'e', 'p', 't'};
  for (const std::size_t place : places) {
    for (const bool existing : {false, true}) {
      SCOPED_TRACE("block " + std::to_string(place) + (existing ? ", over a file" : ""));
      Bytes bad = good;
      const std::size_t at = 16 + blocks[place].offset;
      bad[at] = 2;  // a slices block whose codes are wider than the format allows
      bad[at + 1] = 255;
      bad[at + 2] = 255;
      WriteFileBytes(dir / "bad.iif", bad);
      if (existing) WriteFileBytes(dir / "out.bmp", kept);
      const std::vector<std::string> before = dir.Files();
      CBlockCodec files;
      EXPECT_EQ(files.DecompressFile((dir / "bad.iif").c_str(), (dir / "out.bmp").c_str()), 0);
      EXPECT_EQ(files.LastError(), vorlane::Error::kInvalidBlock);
      EXPECT_EQ(files.LastMessage().rfind(dir / "bad.iif" + ": invalid IIF file: block " + std::to_string(place) + " ", 0),
                0u)
          << files.LastMessage();
      EXPECT_EQ(dir.Files(), before);
      if (existing) {
        EXPECT_EQ(ReadFileBytes(dir / "out.bmp"), kept);
        std::remove((dir / "out.bmp").c_str());
      }
    }
  }
}

}  // namespace
