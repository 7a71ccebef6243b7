// The file operations around the picture formats: a PNG input told by its
// content, a PNG output by its name, outputs verified before they take their
// place, and the block-mode map.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "files/block_codec.h"
#include "formats/block_map.h"
#include "oracle.h"
#include "test_images.h"

namespace {

using namespace testing_images;
using Bytes = std::vector<std::uint8_t>;
using F = CBlockCodec::Failure;
using Format = CBlockCodec::ImageFormat;

// Four blocks side by side: noise, one colour, a gradient, and colours made
// of few slice values.
Picture FourKinds() {
  return MakePicture(64, 16, [](int x, int y) {
    const int i = (y * 16 + x % 16) % 64;
    switch (x / 16) {
      case 0: {
        const std::uint32_t h = static_cast<std::uint32_t>(x * 7919 + y * 104729) * 2654435761u;
        return Colour{static_cast<std::uint8_t>(h >> 24), static_cast<std::uint8_t>(h >> 16), static_cast<std::uint8_t>(h >> 8)};
      }
      case 1: return Colour{200, 100, 50};
      case 2: return Colour{static_cast<std::uint8_t>(100 + x % 16), static_cast<std::uint8_t>(50 + y), 30};
      default: return Colour{static_cast<std::uint8_t>(32 * (i / 16) + 8 * ((i / 4) % 4) + i % 4), 40, 60};
    }
  });
}

std::vector<vorlane::BlockKind> KindsOf(const Bytes& iif) {
  vorlane::Codec codec;
  std::vector<vorlane::BlockKind> kinds;
  EXPECT_EQ(codec.ForEachBlock(iif, [&](const vorlane::BlockInfo& b) { kinds.push_back(b.kind); }),
            vorlane::Error::kNone);
  return kinds;
}

// A PNG file's pixels, read by the codec's own reader.
Picture PictureOfPng(const Bytes& png) {
  CBlockCodec codec;
  Bytes iif;
  EXPECT_TRUE(codec.CompressBytes(png, iif, Format::kPng)) << codec.LastError();
  return PictureOf(Decompress(iif));
}

TEST(ImageFiles, PngInByItsContentAndOutByItsName) {
  if (!CBlockCodec::PngSupported()) GTEST_SKIP() << "built without libspng";
  TempDir dir;
  const Picture picture = FourKinds();
  const Bytes iif = Compress(BitmapOf(picture));
  WriteFileBytes(dir / "in.iif", iif);
  CBlockCodec codec;
  codec.SetReplaceExisting(false);
  ASSERT_EQ(codec.DecompressFile((dir / "in.iif").c_str(), (dir / "out.PNG").c_str()), 1) << codec.LastError();
  const Bytes png = ReadFileBytes(dir / "out.PNG");
  EXPECT_EQ(PictureOfPng(png), picture);
  // A PNG file named as a bitmap, or not named at all, is still a PNG file.
  WriteFileBytes(dir / "looks_like.bmp", png);
  WriteFileBytes(dir / "no_extension", png);
  for (const char* name : {"out.PNG", "looks_like.bmp", "no_extension"}) {
    SCOPED_TRACE(name);
    const std::string out = dir / (std::string(name) + ".iif");
    ASSERT_EQ(codec.CompressFile((dir / name).c_str(), out.c_str()), 1) << codec.LastError();
    EXPECT_EQ(ReadFileBytes(out), iif);
  }
  // The file rules hold for PNG outputs: an existing one is refused, untouched.
  WriteFileBytes(dir / "kept.png", {'k', 'e', 'e', 'p'});
  EXPECT_EQ(codec.DecompressFile((dir / "in.iif").c_str(), (dir / "kept.png").c_str()), 0);
  EXPECT_EQ(codec.LastFailure(), F::kOutputExists);
  EXPECT_EQ(ReadFileBytes(dir / "kept.png"), (Bytes{'k', 'e', 'e', 'p'}));
  // Neither a bitmap nor a PNG file.
  WriteFileBytes(dir / "notes.png", {'h', 'i'});
  EXPECT_EQ(codec.CompressFile((dir / "notes.png").c_str(), (dir / "notes.iif").c_str()), 0);
  EXPECT_EQ(codec.LastFailure(), F::kNotBitmap);
  EXPECT_EQ(codec.LastError(), dir / "notes.png" + ": not a BMP or PNG file (it starts with neither \"BM\" nor the PNG signature)");
}

// Changes one byte of every output before it is verified.
class Tampering : public CBlockCodec {
 public:
  std::size_t at = 0;  // from the end of the output
  int calls = 0;

 protected:
  void BeforeVerify(std::vector<std::uint8_t>& output) override {
    ++calls;
    output[output.size() - 1 - at] ^= 0x10;
  }
};

TEST(Verify, GoodOutputsPassAndAChangedOneLeavesNothing) {
  TempDir dir;
  const Picture picture = FourKinds();
  WriteFileBytes(dir / "in.bmp", BitmapOf(picture));
  WriteFileBytes(dir / "in.iif", Compress(BitmapOf(picture)));
  WriteFileBytes(dir / "kept.iif", {'k'});
  struct Case {
    const char* what;
    bool compress;
    const char* input;
    const char* output;
  } cases[] = {
      {"compress", true, "in.bmp", "out.iif"},
      {"compress over a file", true, "in.bmp", "kept.iif"},
      {"decompress to a bitmap", false, "in.iif", "out.bmp"},
      {"decompress to PNG", false, "in.iif", "out.png"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const bool png = CBlockCodec::FormatForName(c.output) == Format::kPng;
    if (png && !CBlockCodec::PngSupported()) continue;
    const std::string in = dir / c.input, out = dir / c.output;
    const std::vector<std::string> before = dir.Files();
    const Bytes old = ReadFileBytes(out);
    Tampering codec;
    codec.SetVerify(true);
    // The last pixel of a bitmap; a code of the last block of an IIF file
    // (slices, whose codes end the file); the last byte of a PNG file's
    // compressed data, its checksum.
    codec.at = png ? 16 : 0;
    EXPECT_EQ(c.compress ? codec.CompressFile(in.c_str(), out.c_str()) : codec.DecompressFile(in.c_str(), out.c_str()), 0);
    EXPECT_EQ(codec.calls, 1);
    EXPECT_EQ(codec.LastFailure(), F::kVerifyFailed) << codec.LastError();
    EXPECT_EQ(codec.LastError().rfind(in + ": verification failed: ", 0), 0u) << codec.LastError();
    EXPECT_EQ(dir.Files(), before) << "nothing new";
    EXPECT_EQ(ReadFileBytes(out), old) << "the target as it was";

    CBlockCodec plain;
    plain.SetVerify(true);
    ASSERT_EQ(c.compress ? plain.CompressFile(in.c_str(), out.c_str()) : plain.DecompressFile(in.c_str(), out.c_str()), 1)
        << plain.LastError();
    if (c.compress) {
      EXPECT_EQ(ReadFileBytes(out), Compress(BitmapOf(picture)));
    } else {
      EXPECT_EQ(png ? PictureOfPng(ReadFileBytes(out)) : PictureOf(ReadFileBytes(out)), picture);
    }
  }
}

// A PNG file of several megabytes is read back a piece at a time, its rows
// against bands of a second decoding: every row is compared, across the
// pieces and the bands.
TEST(Verify, PngFilesLargerThanAPieceAndABand) {
  if (!CBlockCodec::PngSupported()) GTEST_SKIP() << "built without libspng";
  TempDir dir;
  // 1.2 MP: two bands; noise, so that the file is some 3.6 MB.
  const Picture picture = MakePicture(1200, 1000, [](int x, int y) {
    std::uint32_t h = static_cast<std::uint32_t>(x) * 0x9E3779B1u ^ static_cast<std::uint32_t>(y) * 0x85EBCA77u;
    h ^= h >> 15;
    h *= 0x2C1B3C6Du;
    h ^= h >> 12;
    h *= 0x297A2D39u;
    h ^= h >> 15;
    return Colour{static_cast<std::uint8_t>(h >> 24), static_cast<std::uint8_t>(h >> 16), static_cast<std::uint8_t>(h >> 8)};
  });
  WriteFileBytes(dir / "in.iif", Compress(BitmapOf(picture)));
  const std::string in = dir / "in.iif", out = dir / "out.png";
  CBlockCodec plain;
  plain.SetVerify(true);
  ASSERT_EQ(plain.DecompressFile(in.c_str(), out.c_str()), 1) << plain.LastError();
  EXPECT_GT(ReadFileBytes(out).size(), std::size_t{3} << 20);
  EXPECT_EQ(PictureOfPng(ReadFileBytes(out)), picture);

  const std::vector<std::string> before = dir.Files();
  Tampering codec;
  codec.SetVerify(true);
  codec.SetReplaceExisting(true);
  EXPECT_EQ(codec.DecompressFile(in.c_str(), out.c_str()), 0);
  EXPECT_EQ(codec.LastFailure(), F::kVerifyFailed) << codec.LastError();
  EXPECT_EQ(dir.Files(), before);
  EXPECT_EQ(PictureOfPng(ReadFileBytes(out)), picture) << "the file verified before, as it was";
}

TEST(BlockMap, EachBlockTintedByItsKind) {
  TempDir dir;
  const Picture picture = FourKinds();
  const Bytes iif = Compress(BitmapOf(picture));
  ASSERT_EQ(KindsOf(iif), (std::vector<vorlane::BlockKind>{vorlane::BlockKind::kRaw, vorlane::BlockKind::kPalette,
                                                           vorlane::BlockKind::kRange, vorlane::BlockKind::kSlices}));
  // Behind them a second row of blocks: an undefined mode byte, whose
  // pixels decode black, then a block of one colour.
  Bytes file = IifHeader(64, 32, 24, 0);
  file.resize(file.size() + iif.size() - 16);
  std::copy(iif.begin() + 16, iif.end(), file.begin() + 16);
  for (const std::uint8_t b : {7, 1, 0, 9, 9, 9, 1, 0, 9, 9, 9, 1, 0, 9, 9, 9}) file.push_back(b);
  oracle::Put32(file, 12, static_cast<std::uint32_t>(file.size() - 16));
  WriteFileBytes(dir / "in.iif", file);

  CBlockCodec codec;
  const int made = codec.MapFile((dir / "in.iif").c_str(), (dir / "map.png").c_str());
  if (!CBlockCodec::PngSupported()) {
    EXPECT_EQ(made, 0);
    EXPECT_EQ(codec.LastFailure(), F::kCannotWrite);
    GTEST_SKIP() << "built without libspng";
  }
  ASSERT_EQ(made, 1) << codec.LastError();
  const Picture map = PictureOfPng(ReadFileBytes(dir / "map.png"));
  ASSERT_EQ(map.width, 64);
  ASSERT_EQ(map.height, 32);
  const int kindOfBlock[8] = {0, 1, 3, 2, 4, 1, 1, 1};  // raw, palette, range, slices; undefined, palettes
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 64; ++x) {
      const Colour source = y < 16 ? picture.At(x, y) : x < 16 ? Colour{0, 0, 0} : Colour{9, 9, 9};
      const iif::MapColour& tint = iif::kMapColours[kindOfBlock[(y / 16) * 4 + x / 16]];
      const int grey = (299 * source.r + 587 * source.g + 114 * source.b) / 1000;
      const Colour want{static_cast<std::uint8_t>((2 * grey + 3 * tint.r) / 5),
                        static_cast<std::uint8_t>((2 * grey + 3 * tint.g) / 5),
                        static_cast<std::uint8_t>((2 * grey + 3 * tint.b) / 5)};
      ASSERT_EQ(map.At(x, y), want) << "pixel " << x << ", " << y;
    }
  // The tints differ from each other, or the map would tell nothing.
  for (int a = 0; a < 5; ++a)
    for (int b = a + 1; b < 5; ++b)
      EXPECT_FALSE(iif::kMapColours[a].r == iif::kMapColours[b].r && iif::kMapColours[a].g == iif::kMapColours[b].g &&
                   iif::kMapColours[a].b == iif::kMapColours[b].b);

  // A damaged file has no map, and the map never replaces its own input.
  file[file.size() - 16] = 2;  // the undefined block becomes slices that run past the payload
  file[file.size() - 15] = 255;
  WriteFileBytes(dir / "bad.iif", file);
  EXPECT_EQ(codec.MapFile((dir / "bad.iif").c_str(), (dir / "bad.png").c_str()), 0);
  EXPECT_EQ(codec.LastFailure(), F::kInvalidIif) << codec.LastError();
  EXPECT_EQ(codec.MapFile((dir / "in.iif").c_str(), (dir / "in.iif").c_str()), 0);
  EXPECT_EQ(codec.LastFailure(), F::kSameFile);
  EXPECT_EQ(dir.Files(), (std::vector<std::string>{"bad.iif", "in.iif", "map.png"}));
}

}  // namespace
