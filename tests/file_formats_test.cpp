// The file operations around the picture formats: a PNG input told by its
// content, a PNG output by its name, outputs verified before they take their
// place, and the block-mode map.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <set>
#include <thread>
#include <string>
#include <vector>

#include "files/block_codec.h"
#include "formats/band_writers.h"
#include "formats/block_map.h"
#include "formats/verify.h"
#include "oracle.h"
#include "test_images.h"

namespace {

using namespace testing_images;
using Bytes = std::vector<std::uint8_t>;
using F = vorlane::Error;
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
  EXPECT_TRUE(codec.CompressBytes(png, iif, Format::kPng)) << codec.LastMessage();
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
  ASSERT_EQ(codec.DecompressFile((dir / "in.iif").c_str(), (dir / "out.PNG").c_str()), 1) << codec.LastMessage();
  const Bytes png = ReadFileBytes(dir / "out.PNG");
  EXPECT_EQ(PictureOfPng(png), picture);
  // A PNG file named as a bitmap, or not named at all, is still a PNG file.
  WriteFileBytes(dir / "looks_like.bmp", png);
  WriteFileBytes(dir / "no_extension", png);
  for (const char* name : {"out.PNG", "looks_like.bmp", "no_extension"}) {
    SCOPED_TRACE(name);
    const std::string out = dir / (std::string(name) + ".iif");
    ASSERT_EQ(codec.CompressFile((dir / name).c_str(), out.c_str()), 1) << codec.LastMessage();
    EXPECT_EQ(ReadFileBytes(out), iif);
  }
  // The file rules hold for PNG outputs: an existing one is refused, untouched.
  WriteFileBytes(dir / "kept.png", {'k', 'e', 'e', 'p'});
  EXPECT_EQ(codec.DecompressFile((dir / "in.iif").c_str(), (dir / "kept.png").c_str()), 0);
  EXPECT_EQ(codec.LastError(), F::kOutputExists);
  EXPECT_EQ(ReadFileBytes(dir / "kept.png"), (Bytes{'k', 'e', 'e', 'p'}));
  // Neither a bitmap nor a PNG file.
  WriteFileBytes(dir / "notes.png", {'h', 'i'});
  EXPECT_EQ(codec.CompressFile((dir / "notes.png").c_str(), (dir / "notes.iif").c_str()), 0);
  EXPECT_EQ(codec.LastError(), F::kNotBitmap);
  EXPECT_EQ(codec.LastMessage(), dir / "notes.png" + ": not a BMP or PNG file (it starts with neither \"BM\" nor the PNG signature)");
}

// A picture file in memory, as the band writers and the checks see a file:
// written at any place, read back with one byte changed where asked.
class MemoryOutput : public iif::PictureOutput {
 public:
  Bytes bytes;
  std::uint64_t changed = UINT64_MAX;  // the byte that reads back otherwise

  bool Seekable() const override { return true; }
  void Write(std::span<const std::uint8_t> b) override { bytes.insert(bytes.end(), b.begin(), b.end()); }
  void WriteAt(std::uint64_t offset, std::span<const std::uint8_t> b) override {
    if (bytes.size() < offset + b.size()) bytes.resize(offset + b.size());
    std::copy(b.begin(), b.end(), bytes.begin() + static_cast<std::ptrdiff_t>(offset));
  }
  bool ReadAt(std::uint64_t offset, std::span<std::uint8_t> b) override {
    if (offset + b.size() > bytes.size()) return false;
    std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(offset), b.size(), b.begin());
    if (changed >= offset && changed < offset + b.size()) b[changed - offset] ^= 0x10;
    return true;
  }
  std::uint64_t Size() const override { return bytes.size(); }
  bool Failed() const override { return false; }
};

// Each read-back check passes what was written and catches one byte changed
// in it: the last pixel of a bitmap; a code of the last block of an IIF file
// (slices, whose codes end the file); a byte of a PNG file's compressed data
// near its end.
TEST(Verify, EachCheckPassesWhatWasWrittenAndCatchesAChangedByte) {
  const Picture picture = FourKinds();
  const Bytes bmp = BitmapOf(picture);
  const Bytes iif = Compress(bmp);
  vorlane::Codec codec;
  const auto check = [&](const std::string& what, std::uint64_t changedFromEnd,
                         const std::function<vorlane::Error(MemoryOutput&, iif::Decoding&, std::string&)>& verify,
                         const std::function<void(MemoryOutput&, iif::Decoding&)>& write) {
    SCOPED_TRACE(what);
    for (const bool change : {false, true}) {
      iif::Decoding decoding{codec, iif, {}, {}};
      std::string reason;
      ASSERT_EQ(iif::CheckDecodable(decoding, {}, reason), vorlane::Error::kNone) << reason;
      MemoryOutput output;
      write(output, decoding);
      ASSERT_FALSE(output.bytes.empty());
      if (change) output.changed = output.bytes.size() - 1 - changedFromEnd;
      const vorlane::Error error = verify(output, decoding, reason);
      if (!change) {
        EXPECT_EQ(error, vorlane::Error::kNone) << reason;
        continue;
      }
      EXPECT_EQ(error, vorlane::Error::kVerifyFailed);
      EXPECT_EQ(reason.rfind("verification failed: ", 0), 0u) << reason;
    }
  };
  iif::Picture read;
  std::string why;
  ASSERT_EQ(iif::ReadPicture(bmp, iif::PictureFormat::kBitmap, {}, read, why), vorlane::Error::kNone) << why;
  const vorlane::PixelView source = read.pixels;
  check("an IIF file", 0,
        [&](MemoryOutput& out, iif::Decoding&, std::string& reason) {
          Bytes read(out.bytes.size());
          EXPECT_TRUE(out.ReadAt(0, read));
          return iif::VerifyIif(codec, read, source, {}, reason);
        },
        [&](MemoryOutput& out, iif::Decoding&) { out.Write(iif); });
  for (const iif::PictureFormat format : {iif::PictureFormat::kBitmap, iif::PictureFormat::kPng}) {
    const bool png = format == iif::PictureFormat::kPng;
    if (png && !CBlockCodec::PngSupported()) continue;
    check(png ? "a whole PNG file" : "a whole bitmap", png ? 16 : 0,
          [&](MemoryOutput& out, iif::Decoding& decoding, std::string& reason) {
            Bytes read(out.bytes.size());
            EXPECT_TRUE(out.ReadAt(0, read));
            return iif::VerifyPicture(decoding, format, read, reason);
          },
          [&](MemoryOutput& out, iif::Decoding& decoding) {
            std::string reason;
            ASSERT_EQ(iif::DecodePicture(decoding, format, out.bytes, reason), vorlane::Error::kNone) << reason;
          });
    check(png ? "a PNG file written in bands" : "a bitmap written in bands", png ? 16 : 0,
          [&](MemoryOutput& out, iif::Decoding& decoding, std::string& reason) {
            return png ? iif::VerifyPngBands(decoding, out, reason) : iif::VerifyBitmapBands(decoding, out, reason);
          },
          [&](MemoryOutput& out, iif::Decoding& decoding) {
            std::string reason;
            ASSERT_EQ(png ? iif::WritePngBands(decoding, out, reason) : iif::WriteBitmapBands(decoding, out, reason),
                      vorlane::Error::kNone)
                << reason;
          });
  }
}

// The bands of a bitmap are written on one thread of their own, the same for
// the whole file, while the next band is decoded.
TEST(BandWriters, OneWriterThreadForTheWholeFile) {
  class ThreadsOfWrites : public MemoryOutput {
   public:
    std::set<std::thread::id> threads;
    void WriteAt(std::uint64_t offset, std::span<const std::uint8_t> b) override {
      if (offset > 0) threads.insert(std::this_thread::get_id());  // the header comes from the caller
      MemoryOutput::WriteAt(offset, b);
    }
  };
  // 1024 x 4000: four bands of about a megapixel.
  const Picture picture = MakePicture(1024, 4000, [](int x, int y) {
    return Colour{static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y), static_cast<std::uint8_t>(x + y)};
  });
  const Bytes bmp = BitmapOf(picture);
  const Bytes iif = Compress(bmp);
  vorlane::Codec codec;
  for (const int threads : {1, 4}) {
    SCOPED_TRACE(threads);
    iif::Decoding decoding{codec, iif, {}, {threads, 0}};
    std::string reason;
    ASSERT_EQ(iif::CheckDecodable(decoding, {}, reason), vorlane::Error::kNone) << reason;
    ThreadsOfWrites output;
    ASSERT_EQ(iif::WriteBitmapBands(decoding, output, reason), vorlane::Error::kNone) << reason;
    EXPECT_EQ(output.bytes, bmp);
    EXPECT_EQ(output.threads.size(), 1u);
    EXPECT_EQ(output.threads.count(std::this_thread::get_id()), 0u);
  }
}

TEST(Verify, FileOperationsPassTheirOwnOutputs) {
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
    CBlockCodec plain;
    plain.SetVerify(true);
    ASSERT_EQ(c.compress ? plain.CompressFile(in.c_str(), out.c_str()) : plain.DecompressFile(in.c_str(), out.c_str()), 1)
        << plain.LastMessage();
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
  const Bytes iif = Compress(BitmapOf(picture));
  WriteFileBytes(dir / "in.iif", iif);
  const std::string in = dir / "in.iif", out = dir / "out.png";
  CBlockCodec plain;
  plain.SetVerify(true);
  ASSERT_EQ(plain.DecompressFile(in.c_str(), out.c_str()), 1) << plain.LastMessage();
  EXPECT_GT(ReadFileBytes(out).size(), std::size_t{3} << 20);
  EXPECT_EQ(PictureOfPng(ReadFileBytes(out)), picture);

  // A byte changed in the second piece, and one in the last.
  vorlane::Codec codec;
  iif::Decoding decoding{codec, iif, {}, {}};
  std::string reason;
  ASSERT_EQ(iif::CheckDecodable(decoding, {}, reason), vorlane::Error::kNone);
  MemoryOutput output;
  output.bytes = ReadFileBytes(out);
  for (const std::uint64_t changed : {std::uint64_t{3} << 19, output.bytes.size() - 17}) {
    output.changed = changed;
    EXPECT_EQ(iif::VerifyPngBands(decoding, output, reason), vorlane::Error::kVerifyFailed) << changed;
    EXPECT_EQ(reason.rfind("verification failed: ", 0), 0u) << reason;
  }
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
    EXPECT_EQ(codec.LastError(), F::kCannotWrite);
    GTEST_SKIP() << "built without libspng";
  }
  ASSERT_EQ(made, 1) << codec.LastMessage();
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
  EXPECT_EQ(codec.LastError(), F::kInvalidBlock) << codec.LastMessage();
  EXPECT_EQ(codec.MapFile((dir / "in.iif").c_str(), (dir / "in.iif").c_str()), 0);
  EXPECT_EQ(codec.LastError(), F::kSameFile);
  EXPECT_EQ(dir.Files(), (std::vector<std::string>{"bad.iif", "in.iif", "map.png"}));
}

}  // namespace
