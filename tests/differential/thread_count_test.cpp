// The same output for every number of threads: the IIF bytes, the bitmap,
// the refusal of a damaged file, and the files written.
#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "files/block_codec.h"
#include "oracle.h"
#include "test_images.h"
#include "vorlane/iif.hpp"

namespace {

using oracle::Bytes;
using oracle::Content;

// 0 is one thread per core.
const int kThreadCounts[] = {2, 3, 4, 5, 8, 16, 0};

struct Case {
  const char* what;
  Content content;
  int width, height;
};

// Enough blocks for several chunks of work (256 blocks each), with a short
// last chunk and edge blocks.
const Case kCases[] = {
    {"mixed, 44 x 32 blocks", Content::kMixed, 700, 500},
    {"mixed, rows of 257 blocks", Content::kMixed, 4100, 33},
    {"noise, 19 x 19 blocks", Content::kNoise, 300, 300},
    {"smooth noise, one column of 313 blocks", Content::kSmoothNoise, 16, 5000},
    {"a single pixel", Content::kNoise, 1, 1},
};

Bytes CompressWith(int threads, const Bytes& bmp) {
  CBlockCodec codec;
  codec.SetThreadCount(threads);
  Bytes iif;
  EXPECT_TRUE(codec.CompressBytes(bmp, iif)) << codec.LastMessage();
  return iif;
}

// The bitmap, or the refusal's message.
std::string DecompressWith(int threads, const Bytes& iif, Bytes& bitmap) {
  CBlockCodec codec;
  codec.SetThreadCount(threads);
  return codec.DecompressBytes(iif, bitmap) ? "" : codec.LastMessage();
}

void SetPayloadSize(Bytes& iif) {
  const auto size = static_cast<std::uint32_t>(iif.size() - 16);
  for (int i = 0; i < 4; ++i) iif[12 + i] = static_cast<std::uint8_t>(size >> (8 * i));
}

TEST(ThreadCounts, SameBytesForEveryThreadCount) {
  std::uint32_t randomState = 500;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    const oracle::Picture picture = oracle::ContentPicture(c.content, c.width, c.height, randomState++);
    const Bytes bmp = oracle::BitmapOf(picture);
    const Bytes iif = CompressWith(1, bmp);
    ASSERT_EQ(iif, oracle::Compress(picture));
    Bytes bitmap;
    ASSERT_EQ(DecompressWith(1, iif, bitmap), "");
    for (int threads : kThreadCounts) {
      SCOPED_TRACE(std::to_string(threads) + " threads");
      ASSERT_EQ(CompressWith(threads, bmp), iif);
      Bytes back;
      ASSERT_EQ(DecompressWith(threads, iif, back), "");
      ASSERT_EQ(back, bitmap);
    }
  }
}

TEST(ThreadCounts, TheFirstRefusedBlockIsReportedWhateverTheThreadCount) {
  const Bytes iif = CompressWith(1, oracle::BitmapOf(oracle::ContentPicture(Content::kMixed, 700, 500, 31)));
  std::mt19937 random(8);
  int lateRefusals = 0;
  for (int trial = 0; trial < 40; ++trial) {
    Bytes damaged = iif;
    if (trial % 2 == 0) {
      // Cut the payload short and say so in the header: the block the cut
      // falls in is the one refused.
      damaged.resize(16 + random() % (damaged.size() - 16));
      SetPayloadSize(damaged);
    } else {
      // Damage a few bytes, one of them early, so that a later chunk may fail
      // while an earlier one must be reported.
      for (int i = 0; i < 3; ++i) damaged[16 + random() % (damaged.size() - 16)] = static_cast<std::uint8_t>(random());
    }
    SCOPED_TRACE("trial " + std::to_string(trial));
    Bytes expectedBitmap;
    const std::string expected = DecompressWith(1, damaged, expectedBitmap);
    if (expected.find("block ") != std::string::npos && std::stoi(expected.substr(expected.find("block ") + 6)) > 256)
      ++lateRefusals;
    for (int threads : kThreadCounts) {
      Bytes bitmap;
      ASSERT_EQ(DecompressWith(threads, damaged, bitmap), expected) << threads << " threads";
      ASSERT_EQ(bitmap, expectedBitmap);
    }
  }
  EXPECT_GT(lateRefusals, 5) << "some refusals should lie beyond the first chunk";
}

// A sink that takes its time, so that the workers run ahead of it as far as
// the ring of chunk buffers lets them.
class SlowSink : public vorlane::ByteSink {
 public:
  void Append(std::span<const std::uint8_t> bytes) override {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    m_bytes.insert(m_bytes.end(), bytes.begin(), bytes.end());
  }
  void Finish(std::span<const std::uint8_t> header) override { std::copy(header.begin(), header.end(), m_bytes.begin()); }
  Bytes m_bytes;
};

TEST(ThreadCounts, WorkersAheadOfASlowOutputChangeNothing) {
  const Bytes iif = CompressWith(1, oracle::BitmapOf(oracle::ContentPicture(Content::kMixed, 1000, 700, 12)));
  vorlane::Codec codec;
  Bytes pixels;
  vorlane::ImageInfo info;
  ASSERT_EQ(codec.Decode(iif, vorlane::ChannelOrder::kBgr, pixels, info), vorlane::Error::kNone);
  const vorlane::PixelView image{pixels.data(), info.width, info.height, 3 * std::ptrdiff_t{info.width},
                                 vorlane::ChannelOrder::kBgr};
  for (int threads : {2, 6}) {
    SlowSink sink;
    ASSERT_EQ(codec.Encode(image, sink, {.threads = threads}), vorlane::Error::kNone);
    ASSERT_EQ(sink.m_bytes, iif) << threads << " threads";
  }
}

// Compression writes its file block by block as the chunks come in; the file
// must hold what the conversion in memory gives.
TEST(ThreadCounts, FilesHoldWhatTheMemoryConversionsGive) {
  testing_images::TempDir folder;
  const Bytes bmp = oracle::BitmapOf(oracle::ContentPicture(Content::kMixed, 700, 500, 44));
  const Bytes iif = CompressWith(1, bmp);
  Bytes bitmap;
  ASSERT_EQ(DecompressWith(1, iif, bitmap), "");
  testing_images::WriteFileBytes(folder / "in.bmp", bmp);
  for (int threads : {1, 4, 0}) {
    SCOPED_TRACE(std::to_string(threads) + " threads");
    CBlockCodec codec;
    codec.SetThreadCount(threads);
    ASSERT_EQ(codec.CompressFile((folder / "in.bmp").c_str(), (folder / "out.iif").c_str()), 1) << codec.LastMessage();
    ASSERT_EQ(testing_images::ReadFileBytes(folder / "out.iif"), iif);
    ASSERT_EQ(codec.DecompressFile((folder / "out.iif").c_str(), (folder / "back.bmp").c_str()), 1)
        << codec.LastMessage();
    ASSERT_EQ(testing_images::ReadFileBytes(folder / "back.bmp"), bitmap);
  }
}

}  // namespace
