// Every kind of bitmap the reader converts, each a small file made here with
// the pixels it must give, read by the codec and by the oracle; and the kinds
// that stay refused, with the words that name them.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "files/block_codec.h"
#include "oracle.h"
#include "test_images.h"

namespace {

using namespace testing_images;
using Bytes = std::vector<std::uint8_t>;
using Grid = std::vector<std::vector<int>>;  // colour-table indices, rows from the top

constexpr std::uint32_t kBitFields = 3, kAlphaBitFields = 6;

Picture FromIndices(const Grid& grid, const std::vector<Colour>& table) {
  Picture p{static_cast<int>(grid[0].size()), static_cast<int>(grid.size()), {}};
  for (const auto& row : grid)
    for (const int index : row) p.pixels.push_back(table.at(static_cast<std::size_t>(index)));
  return p;
}

Grid Reversed(Grid grid) { return {grid.rbegin(), grid.rend()}; }

// Little-endian pixel values of `bytes` bytes each, rows given from the
// bottom as a bottom-up file stores them, each filled to 4 bytes.
Bytes PackValues(const std::vector<std::vector<std::uint32_t>>& storedRows, int bytes) {
  Bytes data;
  for (const auto& row : storedRows) {
    std::size_t length = 0;
    for (const std::uint32_t v : row) {
      for (int i = 0; i < bytes; ++i) data.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
      length += static_cast<std::size_t>(bytes);
    }
    for (; length % 4 != 0; ++length) data.push_back(0);
  }
  return data;
}

const std::vector<Colour> kTable = {{1, 2, 3},     {200, 0, 0},   {0, 200, 0},   {0, 0, 200},
                                    {50, 60, 70},  {250, 240, 5}, {9, 99, 199}, {128, 128, 128}};

struct Kind {
  const char* what;
  Bytes file;
  Picture expected;
};

std::vector<Kind> Kinds() {
  std::vector<Kind> kinds;
  const auto add = [&](const char* what, const oracle::BitmapParts& parts, const Picture& expected) {
    kinds.push_back({what, oracle::AssembleBitmap(parts), expected});
  };
  const std::vector<Colour> two = {kTable[0], kTable[5]}, three = {kTable[4], kTable[6], kTable[7]};
  {
    const Grid g = {{1, 0, 1, 1, 0, 0, 1, 0, 1, 1}, {0, 1, 0, 0, 1, 1, 0, 1, 0, 0}};
    add("1 bit, the whole table", {.width = 10, .height = 2, .bitsPerPixel = 1, .table = two,
                                   .pixels = oracle::PackIndices(g, 1)},
        FromIndices(g, two));
  }
  {
    const Grid g = {{0, 1, 2, 2, 1}, {2, 2, 0, 0, 1}};
    add("2 bits, a table of 3", {.width = 5, .height = 2, .bitsPerPixel = 2, .coloursUsed = 3, .table = three,
                                 .pixels = oracle::PackIndices(g, 2)},
        FromIndices(g, three));
  }
  {
    const Grid g = {{0, 1, 2, 3, 4, 3, 2}, {4, 4, 4, 0, 0, 0, 1}, {2, 1, 0, 1, 2, 3, 4}};
    const std::vector<Colour> five(kTable.begin(), kTable.begin() + 5);
    add("4 bits, a table of 5, top-down", {.width = 7, .height = -3, .bitsPerPixel = 4, .coloursUsed = 5,
                                           .table = five, .pixels = oracle::PackIndices(Reversed(g), 4)},
        FromIndices(g, five));
  }
  {
    const Grid g = {{7, 6, 5}, {0, 1, 2}};
    add("8 bits, a table of 8, 108-byte header",
        {.infoHeaderSize = 108, .width = 3, .height = 2, .bitsPerPixel = 8, .coloursUsed = 8, .table = kTable,
         .pixels = oracle::PackIndices(g, 8)},
        FromIndices(g, kTable));
  }
  {
    std::vector<Colour> full(256, Colour{0, 0, 0});
    full[200] = {17, 34, 51};
    full[255] = {255, 254, 253};
    const Grid g = {{200, 255}, {255, 200}};
    add("8 bits, 256 entries as the header says none", {.width = 2, .height = 2, .bitsPerPixel = 8, .table = full,
                                                        .pixels = oracle::PackIndices(g, 8)},
        FromIndices(g, full));
  }
  {
    const Grid g = {{2, 1, 0}, {0, 0, 2}};
    add("OS/2 core header, 4 bits, a table of 3", {.infoHeaderSize = 12, .width = 3, .height = 2,
                                                   .bitsPerPixel = 4, .table = three,
                                                   .pixels = oracle::PackIndices(g, 4)},
        FromIndices(g, three));
  }
  add("OS/2 core header, 24 bits",
      {.infoHeaderSize = 12, .width = 2, .height = 1, .bitsPerPixel = 24, .pixels = {30, 20, 10, 60, 50, 40, 0, 0}},
      Picture{2, 1, {{10, 20, 30}, {40, 50, 60}}});
  // 5-bit channels widen as (v << 3) | (v >> 2): 1 gives 8, 10 gives 82.
  add("16 bits, 5-5-5 without masks",
      {.width = 3, .height = 2, .bitsPerPixel = 16,
       .pixels = PackValues({{0x801F, 0x294A, 0x03E0}, {0x7FFF, 0x0421, 0x7C00}}, 2)},
      Picture{3, 2, {{255, 255, 255}, {8, 8, 8}, {255, 0, 0}, {0, 0, 255}, {82, 82, 82}, {0, 255, 0}}});
  // A 6-bit channel widens as (v << 2) | (v >> 4): 1 gives 4, 33 gives 134.
  add("16 bits, 5-6-5 bit fields behind a 40-byte header",
      {.width = 3, .height = 1, .bitsPerPixel = 16, .compression = kBitFields, .masks = {0xF800, 0x07E0, 0x001F},
       .pixels = PackValues({{0xF800, 0x0821, 0x0420}}, 2)},
      Picture{3, 1, {{255, 0, 0}, {8, 4, 8}, {0, 134, 0}}});
  add("16 bits, 4-4-4-4 with an alpha mask, opaque",
      {.infoHeaderSize = 108, .width = 2, .height = 1, .bitsPerPixel = 16, .compression = kBitFields,
       .masks = {0x0F00, 0x00F0, 0x000F, 0xF000}, .pixels = PackValues({{0xF123, 0xFFFF}}, 2)},
      Picture{2, 1, {{17, 34, 51}, {255, 255, 255}}});
  // 3, 6 and 7 bits: 5 gives 10110110, 33 gives 134, 100 gives 11001001.
  add("16 bits, 3-6-7 bit fields, red at the bottom",
      {.width = 1, .height = 1, .bitsPerPixel = 16, .compression = kBitFields, .masks = {0x0007, 0x01F8, 0xFE00},
       .pixels = PackValues({{5u | 33u << 3 | 100u << 9}}, 2)},
      Picture{1, 1, {{182, 134, 201}}});
  add("24 bits, bit fields in R, G, B order",
      {.width = 2, .height = 1, .bitsPerPixel = 24, .compression = kBitFields,
       .masks = {0x0000FF, 0x00FF00, 0xFF0000}, .pixels = {10, 20, 30, 40, 50, 60, 0, 0}},
      Picture{2, 1, {{10, 20, 30}, {40, 50, 60}}});
  add("32 bits, bit fields R, G, B, A from the top byte, 124-byte header, top-down",
      {.infoHeaderSize = 124, .width = 1, .height = -2, .bitsPerPixel = 32, .compression = kBitFields,
       .masks = {0xFF000000, 0x00FF0000, 0x0000FF00, 0x000000FF}, .pixels = {255, 30, 20, 10, 255, 3, 2, 1}},
      Picture{1, 2, {{10, 20, 30}, {1, 2, 3}}});
  add("32 bits, 6-bit fields with four masks behind a 40-byte header",
      {.width = 1, .height = 1, .bitsPerPixel = 32, .compression = kAlphaBitFields,
       .masks = {0x3F000, 0xFC0, 0x3F, 0xFF000000}, .pixels = PackValues({{0xFF000000u | 33u << 12 | 1u << 6 | 63u}}, 4)},
      Picture{1, 1, {{134, 4, 255}}});
  {
    // Bottom row: a run of three 1s, then 2, 3, 4 as they are (padded to
    // four bytes). Second row: two 4s, then a move two right and one up,
    // where two 3s follow; the rest of the second row and the start of the
    // third are left as they are. Top row: 1, 2, 3, 1 as they are, then the
    // end of the bitmap, before the row's last two pixels.
    const Bytes codes = {3, 1, 0, 3, 2, 3, 4, 0, 0, 0, 2, 4, 0, 2, 2, 1, 2, 3, 0, 0, 0, 4, 1, 2, 3, 1, 0, 1};
    const Grid g = {{1, 2, 3, 1, 0, 0}, {0, 0, 0, 0, 3, 3}, {4, 4, 0, 0, 0, 0}, {1, 1, 1, 2, 3, 4}};
    add("RLE8 with a move, pixels as they are, an early end",
        {.width = 6, .height = 4, .bitsPerPixel = 8, .compression = 1, .coloursUsed = 5,
         .table = {kTable.begin(), kTable.begin() + 5}, .pixels = codes},
        FromIndices(g, kTable));
  }
  {
    // Bottom row: a run of two (1 then 2), then 3, 4, 5, 1, 2 as they are
    // (three bytes, padded to four). Second row: a move of three to the
    // right, a run of three 5s. Top row: one 4, then the end.
    const Bytes codes = {2, 0x12, 0, 5, 0x34, 0x51, 0x20, 0, 0, 0, 0, 2, 3, 0, 3, 0x55, 0, 0, 1, 0x40, 0, 1};
    const Grid g = {{4, 0, 0, 0, 0, 0, 0}, {0, 0, 0, 5, 5, 5, 0}, {1, 2, 3, 4, 5, 1, 2}};
    add("RLE4 with a move, pixels as they are, an early end",
        {.width = 7, .height = 3, .bitsPerPixel = 4, .compression = 2, .coloursUsed = 6,
         .table = {kTable.begin(), kTable.begin() + 6}, .pixels = codes},
        FromIndices(g, kTable));
  }
  {
    // Three pixels a row, coded to the end of the row's padding as in an
    // uncompressed row (4 pixels for RLE8, 8 for RLE4), as ImageMagick codes
    // every row. Bottom row: one run that crosses the edge. Top row: indices
    // as they are, those in the padding beyond the table: dropped unread.
    const Grid g = {{1, 3, 4}, {2, 2, 2}};
    add("RLE8 rows coded to the end of their padding",
        {.width = 3, .height = 2, .bitsPerPixel = 8, .compression = 1, .coloursUsed = 5,
         .table = {kTable.begin(), kTable.begin() + 5}, .pixels = {4, 2, 0, 0, 0, 4, 1, 3, 4, 7, 0, 0, 0, 1}},
        FromIndices(g, kTable));
    const Grid g4 = {{3, 4, 5}, {1, 2, 1}};
    add("RLE4 rows coded to the end of their padding",
        {.width = 3, .height = 2, .bitsPerPixel = 4, .compression = 2, .coloursUsed = 6,
         .table = {kTable.begin(), kTable.begin() + 6},
         .pixels = {8, 0x12, 0, 0, 0, 5, 0x34, 0x59, 0x90, 0, 0, 0, 0, 1}},
        FromIndices(g4, kTable));
  }
  {
    const Grid g = {{1, 1, 1, 1, 2, 3, 3, 3, 3, 3}, {0, 5, 0, 5, 0, 5, 7, 7, 6, 6}};
    add("RLE4 as the oracle writes it", {.width = 10, .height = 2, .bitsPerPixel = 4, .compression = 2,
                                         .coloursUsed = 8, .table = kTable, .pixels = oracle::RunLengthCodes(g, 4)},
        FromIndices(g, kTable));
    add("RLE8 as the oracle writes it", {.width = 10, .height = 2, .bitsPerPixel = 8, .compression = 1,
                                         .coloursUsed = 8, .table = kTable, .pixels = oracle::RunLengthCodes(g, 8)},
        FromIndices(g, kTable));
  }
  return kinds;
}

TEST(BitmapKinds, EachGivesItsPixelsToTheCodecAndTheOracle) {
  for (const Kind& kind : Kinds()) {
    SCOPED_TRACE(kind.what);
    const oracle::BitmapReading read = oracle::ReadBitmap(kind.file);
    EXPECT_EQ(read.refusal, "");
    EXPECT_EQ(read.picture, kind.expected) << "the oracle";
    EXPECT_EQ(read.bitsPerPixel, 24);
    // Nothing behind what the oracle says a reader needs counts.
    ASSERT_LE(read.used, kind.file.size());
    const Bytes needed(kind.file.begin(), kind.file.begin() + static_cast<std::ptrdiff_t>(read.used));

    CBlockCodec codec;
    Bytes iif;
    ASSERT_TRUE(codec.CompressBytes(kind.file, iif)) << codec.LastMessage();
    vorlane::ImageInfo info;
    ASSERT_EQ(vorlane::ReadInfo(iif, info), vorlane::Error::kNone);
    EXPECT_EQ(info.bitsPerPixel, 24);
    EXPECT_EQ(iif, oracle::Compress(kind.expected));
    EXPECT_EQ(PictureOf(Decompress(iif)), kind.expected) << "the codec";
    EXPECT_EQ(Compress(needed), iif) << "without the bytes behind the pixels";
  }
}

// What another program reads of a bitmap file, as R, G, B bytes; false when
// it refuses the file or is not installed.
bool ReadBy(const std::string& command, std::vector<std::uint8_t>& rgb) {
  rgb.clear();
  FILE* pipe = popen((command + " 2>/dev/null").c_str(), "r");
  if (!pipe) return false;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) rgb.insert(rgb.end(), buffer, buffer + n);
  return pclose(pipe) == 0;
}

std::vector<std::uint8_t> RgbOf(const Picture& picture) {
  std::vector<std::uint8_t> rgb;
  for (const Colour& c : picture.pixels) rgb.insert(rgb.end(), {c.r, c.g, c.b});
  return rgb;
}

// ImageMagick and Pillow read each kind's file; where either reads it, it
// must see the pixels the table gives, but for the readings below, where the
// other program is the one that strays. What a reader refuses is printed.
TEST(BitmapKinds, ImageMagickAndPillowSeeTheSamePixels) {
  const struct {
    const char* reader;
    const char* kind;
  } strays[] = {
      // ImageMagick 6 widens 4-, 3- and 7-bit fields by a shift alone (15
      // becomes 240, not 255) and takes no masks for 24-bit pixels.
      {"ImageMagick", "16 bits, 4-4-4-4 with an alpha mask, opaque"},
      {"ImageMagick", "16 bits, 3-6-7 bit fields, red at the bottom"},
      {"ImageMagick", "24 bits, bit fields in R, G, B order"},
      // Pillow 9 widens a 6-bit field as v * 255 / 63 rounded down (33
      // becomes 133, where the bits repeated give 134), and stops reading
      // run-length codes at a move.
      {"Pillow", "16 bits, 5-6-5 bit fields behind a 40-byte header"},
      {"Pillow", "RLE8 with a move, pixels as they are, an early end"},
      {"Pillow", "RLE4 with a move, pixels as they are, an early end"},
      // ImageMagick 6 (which writes no RLE4) carries RLE4 pixels past the
      // width on into the next row, where it keeps RLE8's padding apart.
      {"ImageMagick", "RLE4 rows coded to the end of their padding"},
  };
  std::vector<std::uint8_t> probe;
  const bool magick = ReadBy("convert -version", probe);
  // Debian's Python, which holds Pillow, before another one on the path.
  std::string python = "/usr/bin/python3";
  bool pillow = ReadBy(python + " -c 'import PIL'", probe);
  if (!pillow) pillow = ReadBy((python = "python3") + " -c 'import PIL'", probe);
  if (!magick && !pillow) GTEST_SKIP() << "neither ImageMagick nor Pillow is installed";
  const TempDir dir;
  const std::string file = dir / "kind.bmp";
  const struct {
    const char* name;
    bool present;
    std::string command;
  } readers[] = {
      {"ImageMagick", magick, "convert 'bmp:" + file + "' -alpha off -depth 8 rgb:-"},
      {"Pillow", pillow,
       python + " -c 'import sys; from PIL import Image; "
                "sys.stdout.buffer.write(Image.open(sys.argv[1]).convert(\"RGB\").tobytes())' '" + file + "'"},
  };
  int agreed = 0;
  std::string refused;
  for (const Kind& kind : Kinds()) {
    SCOPED_TRACE(kind.what);
    WriteFileBytes(file, kind.file);
    for (const auto& reader : readers) {
      if (!reader.present) continue;
      std::vector<std::uint8_t> rgb;
      if (!ReadBy(reader.command, rgb)) {
        refused += std::string("  ") + reader.name + ": " + kind.what + "\n";
        continue;
      }
      bool strayed = false;
      for (const auto& s : strays)
        strayed = strayed || (reader.name == std::string(s.reader) && kind.what == std::string(s.kind));
      if (strayed) {
        EXPECT_NE(rgb, RgbOf(kind.expected)) << reader.name << " now agrees: take it off the list";
      } else {
        EXPECT_EQ(rgb, RgbOf(kind.expected)) << reader.name;
        ++agreed;
      }
    }
  }
  std::printf("%d readings agree; refused by the other readers:\n%s", agreed, refused.c_str());
  EXPECT_GE(agreed, magick && pillow ? 20 : 8);
}

// ImageMagick 6 writes a palette bitmap as RLE8 and codes each row to the end
// of its padding (the width raised to 4 pixels), with a run across the edge
// where the last pixel and the padding are both index 0. The codec and the
// oracle read such files, made here, to the pixels Pillow reads
// (ImageMagick's own reading where Pillow is not installed).
TEST(BitmapKinds, ImageMagicksRunLengthRowsCodedIntoTheirPaddingAreRead) {
  std::vector<std::uint8_t> probe;
  if (!ReadBy("convert -version", probe)) GTEST_SKIP() << "ImageMagick's convert is not installed";
  std::string python = "/usr/bin/python3";
  const bool pillow = ReadBy(python + " -c 'import PIL'", probe) || ReadBy((python = "python3") + " -c 'import PIL'", probe);
  const TempDir dir;
  const std::string file = dir / "magick.bmp";
  const std::string reader =
      pillow ? python + " -c 'import sys; from PIL import Image; "
                        "sys.stdout.buffer.write(Image.open(sys.argv[1]).convert(\"RGB\").tobytes())' '" + file + "'"
             : "convert 'bmp:" + file + "' -alpha off -depth 8 rgb:-";
  std::vector<std::string> pictures = {"-size 7x40 gradient:red-blue -colors 40 -type Palette",
                                       "-size 3x2 xc:red -type palette -compress RLE",
                                       "-size 6x9 gradient:red-blue -rotate 90 -colors 40 -type Palette -compress RLE"};
  for (const int width : {1, 2, 5, 6, 9, 13})
    pictures.push_back("-size " + std::to_string(width) +
                       "x5 gradient:red-blue -swirl 200 -colors 40 -type Palette -compress RLE");
  for (const std::string& picture : pictures) {
    SCOPED_TRACE(picture);
    ASSERT_TRUE(ReadBy("convert " + picture + " 'BMP3:" + file + "'", probe));
    const Bytes bitmap = ReadFileBytes(file);
    ASSERT_GE(bitmap.size(), 54u);
    ASSERT_EQ(oracle::Get32(bitmap, 30), 1u) << "ImageMagick no longer writes RLE8 here";
    std::vector<std::uint8_t> expected;
    ASSERT_TRUE(ReadBy(reader, expected)) << (pillow ? "Pillow" : "ImageMagick") << " refuses the file";
    const oracle::BitmapReading read = oracle::ReadBitmap(bitmap);
    EXPECT_EQ(read.refusal, "");
    EXPECT_EQ(RgbOf(read.picture), expected) << "the oracle";
    CBlockCodec codec;
    Bytes iif;
    ASSERT_TRUE(codec.CompressBytes(bitmap, iif)) << codec.LastMessage();
    EXPECT_EQ(RgbOf(PictureOf(Decompress(iif))), expected) << "the codec";
  }
}

TEST(BitmapKinds, TransparencyInBitFieldsIsRefusedUnlessDropped) {
  const Bytes file = oracle::AssembleBitmap({.infoHeaderSize = 108, .width = 2, .height = 1, .bitsPerPixel = 16,
                                             .compression = kBitFields, .masks = {0x0F00, 0x00F0, 0x000F, 0xF000},
                                             .pixels = PackValues({{0xF123, 0x7FFF}}, 2)});
  CBlockCodec codec;
  Bytes iif;
  EXPECT_FALSE(codec.CompressBytes(file, iif));
  EXPECT_EQ(codec.LastError(), vorlane::Error::kTransparency);
  EXPECT_EQ(codec.FourthChannel(), iif::FourthChannel::kTransparent);
  codec.SetDropAlpha(true);
  ASSERT_TRUE(codec.CompressBytes(file, iif)) << codec.LastMessage();
  EXPECT_EQ(PictureOf(Decompress(iif)), (Picture{2, 1, {{17, 34, 51}, {255, 255, 255}}}));
}

// Kinds that are refused: by both readers, with the codec's failure kind and
// the words that tell the user what the file is.
TEST(BitmapKinds, RefusedKindsSayWhatTheyAre) {
  using F = vorlane::Error;
  const Grid small = {{0, 1}, {1, 0}};
  const oracle::BitmapParts palette = {.width = 2, .height = 2, .bitsPerPixel = 4, .coloursUsed = 2,
                                       .table = {kTable[0], kTable[1]}, .pixels = oracle::PackIndices(small, 4)};
  const auto with = [&](const std::function<void(oracle::BitmapParts&)>& change) {
    oracle::BitmapParts parts = palette;
    change(parts);
    return oracle::AssembleBitmap(parts);
  };
  const auto cut = [](Bytes file, std::size_t n) {
    file.resize(file.size() - n);
    return file;
  };
  // A single pixel of bit fields, `bits` bits wide, with these masks.
  const auto fields = [](int bits, std::vector<std::uint32_t> masks) {
    return oracle::AssembleBitmap({.width = 1, .height = 1, .bitsPerPixel = bits, .compression = kBitFields,
                                   .masks = std::move(masks), .pixels = {0, 0, 0, 0}});
  };
  const Bytes rle8Codes = {2, 1, 0, 0, 2, 1, 0, 1};  // two rows of two 1s
  struct Case {
    const char* what;
    Bytes file;
    vorlane::Error failure;
    std::string words;
  } cases[] = {
      {"OS/2 2.x Huffman", with([](auto& p) { p.infoHeaderSize = 64, p.bitsPerPixel = 1, p.compression = 3; }),
       F::kUnsupportedBitmap, "OS/2 Huffman compression"},
      {"OS/2 2.x RLE24", with([](auto& p) { p.infoHeaderSize = 64, p.bitsPerPixel = 24, p.compression = 4; }),
       F::kUnsupportedBitmap, "OS/2 RLE24 compression"},
      {"JPEG inside", with([](auto& p) { p.bitsPerPixel = 0, p.compression = 4; }), F::kUnsupportedBitmap,
       "it holds a JPEG image"},
      {"PNG inside", with([](auto& p) { p.bitsPerPixel = 0, p.compression = 5; }), F::kUnsupportedBitmap,
       "it holds a PNG image"},
      {"an index the table lacks", with([](auto& p) { p.pixels = oracle::PackIndices({{0, 1}, {1, 3}}, 4); }),
       F::kInvalidBitmap, "pixel (1, 1) uses colour 3 of a 2-entry colour table"},
      {"a colour table cut short", cut(with([](auto& p) { p.pixels.clear(); }), 1), F::kTruncatedBitmap,
       "colour table"},
      {"RLE8 of 4-bit pixels", with([&](auto& p) { p.compression = 1, p.pixels = rle8Codes; }), F::kInvalidBitmap,
       "RLE8 compression of 4-bit pixels"},
      {"RLE8 top-down",
       with([&](auto& p) { p.bitsPerPixel = 8, p.height = -2, p.compression = 1, p.pixels = rle8Codes; }),
       F::kInvalidBitmap, "top-down"},
      {"RLE8 without its end",
       with([&](auto& p) { p.bitsPerPixel = 8, p.compression = 1, p.pixels = cut(rle8Codes, 2); }),
       F::kTruncatedBitmap, "end-of-bitmap"},
      // Two pixels a row: RLE8 rows reach 4 pixels with their padding, RLE4 rows 8.
      {"RLE8 run past the edge and the row's padding",
       with([&](auto& p) { p.bitsPerPixel = 8, p.compression = 1, p.pixels = {5, 1, 0, 1}; }), F::kInvalidBitmap,
       "a run at byte 62 goes past the picture's edge and its row's padding"},
      {"RLE4 indices past the edge and the row's padding",
       with([&](auto& p) { p.compression = 2, p.pixels = {0, 9, 0x01, 0x01, 0x01, 0x01, 0x10, 0, 0, 1}; }),
       F::kInvalidBitmap, "the pixels at byte 62 go past the picture's edge and its row's padding"},
      {"RLE8 move past the top, then a run",
       with([&](auto& p) { p.bitsPerPixel = 8, p.compression = 1, p.pixels = {0, 2, 0, 2, 1, 1, 0, 1}; }),
       F::kInvalidBitmap, "past the picture's edge"},
      {"RLE4 index the table lacks",
       with([&](auto& p) { p.compression = 2, p.pixels = {2, 0x12, 0, 1}; }), F::kInvalidBitmap,
       "uses colour 2 of a 2-entry colour table"},
      {"RLE8 of a vast picture from a few codes",
       with([&](auto& p) { p.bitsPerPixel = 8, p.width = 30000, p.height = 30000, p.compression = 1,
                           p.pixels = {0, 1}; }),
       F::kInvalidBitmap, "bytes of run-length codes"},
      {"10-bit channels", fields(32, {0x3FF00000, 0xFFC00, 0x3FF}), F::kUnsupportedBitmap,
       "has 10 bits; bit fields of up to 8 bits per channel"},
      {"overlapping masks", fields(16, {0xF800, 0x0FE0, 0x001F}), F::kInvalidBitmap, "overlap"},
      {"a mask in two runs", fields(16, {0xF000, 0x0F0F, 0x00F0}), F::kInvalidBitmap,
       "green mask 0xF0F is not one run of bits"},
      {"a mask past the pixel", fields(16, {0xF0000, 0x0F00, 0x00FF}), F::kInvalidBitmap,
       "outside its 16-bit pixels"},
      {"an empty mask", fields(16, {0xF800, 0, 0x001F}), F::kInvalidBitmap, "green mask is 0"},
      {"masks cut short",
       cut(oracle::AssembleBitmap({.width = 0, .height = 0, .bitsPerPixel = 16, .compression = kBitFields,
                                   .masks = {0xF800, 0x07E0, 0x001F}}), 1),
       F::kTruncatedBitmap, "masks"},
      {"bit fields of 8-bit pixels", with([](auto& p) { p.bitsPerPixel = 8, p.compression = 3; }),
       F::kInvalidBitmap, "bit fields in 8-bit pixels"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_NE(oracle::ReadBitmap(c.file).refusal, "") << "the oracle reads it";
    CBlockCodec codec;
    codec.SetLimits({});  // the reader's own checks, not the limits on the size
    Bytes out = {1, 2, 3};
    EXPECT_FALSE(codec.CompressBytes(c.file, out));
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(codec.LastError(), c.failure) << codec.LastMessage();
    EXPECT_NE(codec.LastMessage().find(c.words), std::string::npos) << codec.LastMessage();
  }
}

}  // namespace
