// Codec::ForEachBlock: every block's layout as the oracle reads it, without
// pixels; a damaged file stops at the block Decode stops at, with its message.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "oracle.h"
#include "test_images.h"
#include "vorlane/iif.hpp"

namespace {

using namespace testing_images;
using Bytes = std::vector<std::uint8_t>;
using vorlane::BlockKind;
using vorlane::Error;

// The resize leaves exactly 16 bytes ahead of the payload and makes room for it, so payload byte k
// lies at file byte 16 + k. The header states the payload's real size, and damage is left to the
// payload's own bytes.
Bytes WithHeader(std::int32_t width, std::int32_t height, const Bytes& payload) {
  Bytes file = IifHeader(width, height, 24, static_cast<std::int32_t>(payload.size()));
  file.resize(16 + payload.size());
  std::copy(payload.begin(), payload.end(), file.begin() + 16);
  return file;
}

// Collects what the callback receives from a fresh codec. Blocks visited before an error are
// returned too, and a wrong result is reported with the codec's message without ending the test.
std::vector<vorlane::BlockInfo> Blocks(const Bytes& file, Error expected = Error::kNone) {
  vorlane::Codec codec;
  std::vector<vorlane::BlockInfo> blocks;
  EXPECT_EQ(codec.ForEachBlock(file, [&](const vorlane::BlockInfo& b) { blocks.push_back(b); }), expected)
      << codec.LastMessage();
  return blocks;
}

// The mode byte alone does not settle the kind: both table modes share one branch, and the number
// of entries decides. A block that starts {1, 255} has 256 entries and so counts as raw, whichever
// of the two bytes introduced it.
BlockKind KindOf(const oracle::IifBlock& block) {
  switch (block.mode) {
    case oracle::kRaw:
    case oracle::kPalette: return block.entries == 256 ? BlockKind::kRaw : BlockKind::kPalette;
    case oracle::kSlices: return BlockKind::kSlices;
    case oracle::kRange: return BlockKind::kRange;
    default: return BlockKind::kUndefined;
  }
}

TEST(ForEachBlock, GivesEveryBlockAsTheOracleReadsIt) {
  // An undefined mode byte, 255 (undefined too), a palette of one colour, 77,
  // a palette behind mode byte 1 again, 200; a byte behind the blocks.
  const Bytes handMade = WithHeader(33, 17, {4, 255, 1, 0, 9, 8, 7, 77, 1, 0, 1, 2, 3, 200, 128});
  // Two bytes and 256 colours of 3 bytes each make 770, the size of a full raw block.
  Bytes rawBehindOne = {1, 255};
  rawBehindOne.resize(770, 5);
  // The second byte is the number of colours less one, so 2 announces three colours in 9 bytes.
  // Three colours need 2-bit codes, and 256 codes of 2 bits fill the 64 bytes added next.
  Bytes paletteBehindZero = {0, 2, 200, 10, 20, 30, 40, 50, 60, 70, 80};
  paletteBehindZero.resize(paletteBehindZero.size() + 64, 0x1B);
  const struct {
    const char* what;
    Bytes file;
  } cases[] = {
      {"every kind of content", Compress(BitmapOf(ContentPicture(Content::kMixed, 70, 50, 7)))},
      {"undefined mode bytes", handMade},
      {"raw behind mode byte 1", WithHeader(16, 16, rawBehindOne)},
      {"a palette behind mode byte 0", WithHeader(16, 16, paletteBehindZero)},
      {"no blocks", WithHeader(0, 40, {})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const oracle::IifReading read = oracle::ReadIif(c.file, false);
    ASSERT_EQ(read.refusal, "");
    const std::vector<vorlane::BlockInfo> blocks = Blocks(c.file);
    // This has to end the test on a mismatch, because the loop indexes both lists by the same i.
    ASSERT_EQ(blocks.size(), read.blocks.size());
    for (std::size_t i = 0; i < blocks.size(); ++i) {
      SCOPED_TRACE("block " + std::to_string(i));
      EXPECT_EQ(blocks[i].index, static_cast<std::int64_t>(i));
      EXPECT_EQ(blocks[i].mode, read.blocks[i].mode);
      EXPECT_EQ(blocks[i].kind, KindOf(read.blocks[i]));
      EXPECT_EQ(blocks[i].offset, read.blocks[i].offset);
      EXPECT_EQ(blocks[i].size, read.blocks[i].size);
    }
  }
  std::vector<BlockKind> kinds;
  for (const auto& b : Blocks(handMade)) kinds.push_back(b.kind);
  // The kinds are also written out by hand, so that this check does not rest on KindOf. A picture
  // of 33 x 17 has 3 x 2 blocks, hence six kinds.
  EXPECT_EQ(kinds, (std::vector<BlockKind>{BlockKind::kUndefined, BlockKind::kUndefined, BlockKind::kPalette,
                                           BlockKind::kUndefined, BlockKind::kPalette, BlockKind::kUndefined}));
  EXPECT_EQ(Blocks(WithHeader(16, 16, rawBehindOne))[0].kind, BlockKind::kRaw);
}

TEST(ForEachBlock, StopsWhereDecodeStopsWithItsMessage) {
  Bytes file = Compress(BitmapOf(ContentPicture(Content::kMixed, 64, 48, 3)));
  const std::vector<vorlane::BlockInfo> whole = Blocks(file);
  // 64 x 48 pixels are 4 x 3 blocks of 16 x 16, so block 5 exists and has blocks before and behind
  // it.
  ASSERT_EQ(whole.size(), 12u);
  // Block 5 becomes a range block whose red deltas are 9 bits wide.
  const std::size_t at = 16 + whole[5].offset;
  // Offsets count from the start of the payload, hence the 16 added for the header. A range block
  // goes on with a minimum and a width per channel, red first, which puts red's width two bytes
  // behind the mode byte.
  file[at] = 3;
  file[at + 2] = 9;
  vorlane::Codec decoder;
  Bytes pixels;
  vorlane::ImageInfo info;
  ASSERT_EQ(decoder.Decode(file, vorlane::ChannelOrder::kRgb, pixels, info), Error::kInvalidBlock);

  vorlane::Codec codec;
  std::vector<vorlane::BlockInfo> seen;
  EXPECT_EQ(codec.ForEachBlock(file, [&](const vorlane::BlockInfo& b) { seen.push_back(b); }), Error::kInvalidBlock);
  EXPECT_EQ(codec.LastMessage(), decoder.LastMessage());
  EXPECT_EQ(codec.LastMessage(), "invalid IIF file: block 5 (at payload byte " + std::to_string(whole[5].offset) +
                                     "): a range block has deltas wider than 8 bits");
  ASSERT_EQ(seen.size(), 5u);
  // The last block visited ends exactly where the damaged one begins, so none was skipped on the
  // way.
  EXPECT_EQ(seen.back().offset + seen.back().size, whole[5].offset);

  // A header the decoder refuses visits nothing.
  file.resize(20);
  // The five blocks of the earlier walk must go, or the check for an empty list would fail
  // whatever the codec does.
  seen.clear();
  EXPECT_EQ(codec.ForEachBlock(file, [&](const vorlane::BlockInfo& b) { seen.push_back(b); }),
            Error::kTruncatedPayload);
  EXPECT_TRUE(seen.empty());
}

}  // namespace
