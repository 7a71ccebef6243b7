// PNG files in and out: a table of small files, made here with a plain
// writer of its own (stored deflate blocks, Adam7 passes by their table),
// each with the pixels it must give or the refusal it must meet; and IIF
// files written back as PNG and read again.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "files/block_codec.h"
#include "oracle.h"
#include "test_images.h"

namespace {

using namespace testing_images;
using Bytes = std::vector<std::uint8_t>;
using F = vorlane::Error;
using Format = CBlockCodec::ImageFormat;

// Most significant byte first, as PNG wants its lengths and checksums and zlib its trailer: 258
// goes out as 0, 0, 1, 2.
void Put32BigEndian(Bytes& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

// Runs from the given offset to the end of the buffer, so a caller must have appended the bytes to
// be covered and nothing after them.
std::uint32_t Crc32(const Bytes& bytes, std::size_t from) {
  std::uint32_t crc = 0xFFFFFFFF;
  for (std::size_t i = from; i < bytes.size(); ++i) {
    crc ^= bytes[i];
    // One bit per step without a table. The low bit leaves first, hence the right shifts and the
    // bit-reversed polynomial.
    for (int k = 0; k < 8; ++k) crc = crc & 1 ? (crc >> 1) ^ 0xEDB88320 : crc >> 1;
  }
  return ~crc;
}

// Appends length, type, data and checksum. The length counts the data alone, while the checksum
// covers type and data, which is why the type's offset is kept. The type must have four
// characters; its terminator is not copied.
void AddChunk(Bytes& png, const char* type, const Bytes& data) {
  Put32BigEndian(png, static_cast<std::uint32_t>(data.size()));
  const std::size_t typeAt = png.size();
  png.insert(png.end(), type, type + 4);
  png.insert(png.end(), data.begin(), data.end());
  // The argument is evaluated before anything is appended, so the checksum does not take in its
  // own four bytes.
  Put32BigEndian(png, Crc32(png, typeAt));
}

// A zlib stream of stored (uncompressed) deflate blocks.
Bytes Zlib(const Bytes& raw) {
  // Read as one big-endian number, the two header bytes must be a multiple of 31: 0x7801 is 30721,
  // or 31 x 991.
  Bytes z = {0x78, 0x01};
  std::size_t at = 0;
  // The body runs once even for empty input. A header without scanlines thus still gets a final
  // block of length 0, without which the deflate stream would have no end.
  do {
    // A stored block has a 16-bit length, so longer data is split: 70000 bytes become blocks of
    // 65535 and 4465.
    const std::size_t n = std::min<std::size_t>(raw.size() - at, 65535);
    // Bit 0 marks the last block and the two type bits stay 0 for stored. The rest of the byte is
    // padding, since a stored block's length starts on a byte boundary.
    z.push_back(at + n == raw.size() ? 1 : 0);
    z.push_back(static_cast<std::uint8_t>(n));
    z.push_back(static_cast<std::uint8_t>(n >> 8));
    // The length is repeated with its bits inverted, and a reader checks the pair: 5 bytes give 05
    // 00 FA FF.
    z.push_back(static_cast<std::uint8_t>(~n));
    z.push_back(static_cast<std::uint8_t>(~n >> 8));
    z.insert(z.end(), raw.begin() + static_cast<std::ptrdiff_t>(at), raw.begin() + static_cast<std::ptrdiff_t>(at + n));
    at += n;
  } while (at < raw.size());
  // The Adler-32 sum is taken over the uncompressed bytes, across block borders. Reducing at each
  // step keeps both halves below 65521, so they fit 16 bits each when joined; a single byte 1
  // gives a = 2, b = 2 and the trailer 00 02 00 02.
  std::uint32_t a = 1, b = 0;
  for (const std::uint8_t byte : raw) {
    a = (a + byte) % 65521;
    b = (b + a) % 65521;
  }
  Put32BigEndian(z, b << 16 | a);
  return z;
}

// What MakePng writes, with defaults for a 1 x 1 RGB image of 8 bits. Nothing checks that the
// fields agree, which lets a case ask for an index past its palette. Samples must fit the depth,
// as they are not masked when packed.
struct PngLayout {
  int width = 1, height = 1;
  int depth = 8;
  int colourType = 2;  // 0 grey, 2 RGB, 3 palette, 4 grey and alpha, 6 RGBA
  bool interlaced = false;
  std::vector<std::vector<std::uint32_t>> rows;  // each row: width x channels samples
  std::vector<Colour> palette = {};
  // For a palette, one alpha byte per entry from the first on, entries beyond its end being
  // opaque. For RGB, one colour as three 16-bit samples: 0, 4, 0, 5, 0, 6 is the colour (4, 5, 6).
  Bytes transparency = {};  // the tRNS chunk's data
};

// Grey and palette images fall through to 1, a palette index being a single sample.
int Channels(int colourType) { return colourType == 2 ? 3 : colourType == 4 ? 2 : colourType == 6 ? 4 : 1; }

// Packs the samples into scanlines, compresses them with Zlib and wraps everything in chunks. The
// order is fixed by PNG: IHDR first, PLTE before tRNS, both before IDAT, and IEND last.
Bytes MakePng(const PngLayout& layout) {
  const int channels = Channels(layout.colourType);
  // The scanlines of the pixels (x0 + i dx, y0 + j dy): a filter byte of 0,
  // then the samples, most significant bits first.
  Bytes raw;
  // Appends the scanlines of one pass to raw. A plain image is a single pass with steps of 1; an
  // interlaced one is seven passes, one after the other in the same zlib stream.
  const auto pass = [&](int x0, int y0, int dx, int dy) {
    if (layout.rows.empty()) return;  // a header alone, for the refusals
    for (int y = y0; y < layout.height; y += dy) {
      // A pass without columns has no scanlines at all, so not even filter bytes may be written:
      // in an image 4 pixels wide the second Adam7 pass, starting at column 4, is left out.
      if (x0 >= layout.width) return;
      raw.push_back(0);
      // Claims a full byte, so that the first small sample of each row opens a new one. Rows
      // therefore start on byte boundaries and the unused low bits of a row's last byte stay 0.
      int filled = 8;
      for (int x = x0; x < layout.width; x += dx)
        for (int c = 0; c < channels; ++c) {
          // Rows are indexed by the position in the whole image, in a pass too, so a layout's rows
          // read the same with and without interlacing.
          const std::uint32_t v = layout.rows[static_cast<std::size_t>(y)][static_cast<std::size_t>(x * channels + c)];
          if (layout.depth == 16) {
            raw.push_back(static_cast<std::uint8_t>(v >> 8));
            raw.push_back(static_cast<std::uint8_t>(v));
          } else if (layout.depth == 8) {
            raw.push_back(static_cast<std::uint8_t>(v));
          } else {
            if (filled == 8) raw.push_back(0), filled = 0;
            // The shift puts the sample right below the bits already filled. At depth 4 the
            // samples 13, 0, 7 shift by 4, 0 and 4, giving the bytes D0 70.
            raw.back() = static_cast<std::uint8_t>(raw.back() | v << (8 - layout.depth - filled));
            filled += layout.depth;
          }
        }
    }
  };
  if (layout.interlaced) {
    // First column, first row, column step and row step of each pass. Together they visit each
    // pixel once: in a 5 x 5 image they take 1, 1, 2, 2, 3, 6 and 10 pixels, 25 in all.
    const int passes[7][4] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                              {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
    for (const auto& p : passes) pass(p[0], p[1], p[2], p[3]);
  } else {
    pass(0, 0, 1, 1);
  }
  // These 8 bytes, then 4 of length and 4 of type, put the IHDR data at offset 16 and its checksum
  // at 29. The tests below rely on these offsets.
  Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  Bytes ihdr;
  Put32BigEndian(ihdr, static_cast<std::uint32_t>(layout.width));
  Put32BigEndian(ihdr, static_cast<std::uint32_t>(layout.height));
  // After depth and colour type come the compression and filter methods, for which PNG defines
  // just 0, and then the interlace flag.
  ihdr.insert(ihdr.end(), {static_cast<std::uint8_t>(layout.depth), static_cast<std::uint8_t>(layout.colourType), 0, 0,
                           static_cast<std::uint8_t>(layout.interlaced ? 1 : 0)});
  AddChunk(png, "IHDR", ihdr);
  if (!layout.palette.empty()) {
    Bytes plte;
    for (const Colour& c : layout.palette) plte.insert(plte.end(), {c.r, c.g, c.b});
    AddChunk(png, "PLTE", plte);
  }
  if (!layout.transparency.empty()) AddChunk(png, "tRNS", layout.transparency);
  AddChunk(png, "IDAT", Zlib(raw));
  AddChunk(png, "IEND", {});
  return png;
}

// The width is taken from the first row, so there must be at least one row and they must be
// equally long.
Picture Grey(const std::vector<std::vector<int>>& rows) {
  Picture p{static_cast<int>(rows[0].size()), static_cast<int>(rows.size()), {}};
  for (const auto& row : rows)
    for (const int v : row) p.pixels.push_back({static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v)});
  return p;
}

// The pixels of kFour are these entries in order, so a row of the indices 0, 1, 2, 3 must read as
// kFour.
const std::vector<Colour> kPalette = {{10, 20, 30}, {200, 100, 50}, {0, 255, 128}, {7, 7, 7}};
const Picture kFour{4, 1, {{10, 20, 30}, {200, 100, 50}, {0, 255, 128}, {7, 7, 7}}};

// A case refused for transparency needs its expected picture as well, because the test reads it
// again with alpha dropped. For other refusals the picture is never compared.
struct Case {
  const char* what;
  PngLayout layout;
  Picture expected;               // when read
  vorlane::Error failure;   // else
  bool reduce = false;            // SetReduceSixteenBits
};

// The table is built afresh on each call. Its first entry also serves other tests as a valid file,
// so it has to stay readable and small.
std::vector<Case> Cases() {
  Picture gradient{5, 5, {}};
  std::vector<std::vector<std::uint32_t>> gradientRows(5);
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 5; ++x) {
      // Both the expected picture and the sample rows take this same colour. The largest values,
      // 160, 200 and 8, fit a byte.
      const Colour c{static_cast<std::uint8_t>(40 * x), static_cast<std::uint8_t>(50 * y), static_cast<std::uint8_t>(x + y)};
      gradient.pixels.push_back(c);
      gradientRows[static_cast<std::size_t>(y)].insert(gradientRows[static_cast<std::size_t>(y)].end(), {c.r, c.g, c.b});
    }
  // Palettes of every size up to 256, each entry its own colour.
  const auto palette = [](int entries) {
    // The red value alone keeps up to 256 entries distinct; the blue one wraps, entry 37 having
    // 259 - 256 = 3.
    std::vector<Colour> p;
    for (int i = 0; i < entries; ++i)
      p.push_back({static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(255 - i), static_cast<std::uint8_t>(i * 7)});
    return p;
  };
  // The expected picture of a table of indices. An entry's colour depends on its index alone, so
  // the count merely sets the limit, and at() throws if a readable case names an index beyond it.
  const auto indexed = [&](const std::vector<std::vector<std::uint32_t>>& rows, int entries) {
    Picture p{static_cast<int>(rows[0].size()), static_cast<int>(rows.size()), {}};
    for (const auto& row : rows)
      for (const std::uint32_t i : row) p.pixels.push_back(palette(entries).at(i));
    return p;
  };
  // Nine is one more than the Adam7 step of 8, so each pass has pixels and more than one column
  // somewhere, and a full row of 1-bit samples spills into a second byte.
  const std::vector<std::vector<std::uint32_t>> nine = {
      {0, 1, 0, 1, 1, 0, 0, 1, 1}, {1, 1, 1, 0, 0, 0, 1, 0, 1}, {0, 0, 0, 0, 1, 1, 1, 1, 0},
      {1, 0, 1, 0, 1, 0, 1, 0, 1}, {0, 1, 1, 0, 0, 1, 1, 0, 0}, {1, 1, 0, 0, 1, 1, 0, 0, 1},
      {0, 0, 1, 1, 0, 0, 1, 1, 0}, {1, 0, 0, 1, 0, 1, 1, 0, 1}, {0, 1, 0, 1, 0, 1, 0, 1, 0}};
  std::vector<std::vector<std::uint32_t>> nineOf14 = nine;
  for (auto& row : nineOf14)
    for (auto& i : row) i = i * 13;  // indices 0 and 13 of 14
  std::vector<std::vector<std::uint32_t>> nineWithBad = nineOf14;
  // 14 still fits 4 bits, so it packs without touching its neighbour; only the palette's size
  // makes it wrong.
  nineWithBad[6][5] = 14;  // in the last pass but one of Adam7
  // Small grey samples are stretched to the full range: times 255, 85 or 17 for 1, 2 or 4 bits, so
  // 9 of 15 becomes 153. Reduced 16-bit samples keep their high byte, 0x00FF becoming 0. Opacity
  // is judged on the full sample: alpha 0xFFFE is refused although its high byte is 255.
  return {
      {"palette, 8 bits, all 256 entries", {.width = 3, .height = 1, .colourType = 3, .rows = {{255, 0, 128}},
                                            .palette = palette(256)},
       indexed({{255, 0, 128}}, 256), F::kNone},
      {"palette, 4 bits, odd width", {.width = 3, .height = 2, .depth = 4, .colourType = 3,
                                      .rows = {{13, 0, 7}, {1, 12, 13}}, .palette = palette(14)},
       indexed({{13, 0, 7}, {1, 12, 13}}, 14), F::kNone},
      {"palette, 1 bit, interlaced", {.width = 9, .height = 9, .depth = 1, .colourType = 3, .interlaced = true,
                                      .rows = nine, .palette = palette(2)},
       indexed(nine, 2), F::kNone},
      {"palette, 4 bits, interlaced", {.width = 9, .height = 9, .depth = 4, .colourType = 3, .interlaced = true,
                                       .rows = nineOf14, .palette = palette(14)},
       indexed(nineOf14, 14), F::kNone},
      {"palette with tRNS shorter than it, a clear entry unused",
       {.width = 3, .height = 1, .colourType = 3, .rows = {{1, 2, 3}}, .palette = kPalette, .transparency = {0}},
       Picture{3, 1, {kPalette[1], kPalette[2], kPalette[3]}}, F::kNone},
      // An index past the palette is an error, as in a bitmap.
      {"palette, 8 bits, an index past its 255 entries",
       {.width = 4, .height = 2, .colourType = 3, .rows = {{0, 1, 2, 3}, {4, 5, 255, 6}}, .palette = palette(255)},
       {}, F::kInvalidBitmap},
      {"palette, 2 bits, an index past its 3 entries",
       {.width = 4, .height = 1, .depth = 2, .colourType = 3, .rows = {{0, 1, 3, 2}}, .palette = palette(3)}, {},
       F::kInvalidBitmap},
      {"palette, 4 bits, interlaced, an index past its 14 entries",
       {.width = 9, .height = 9, .depth = 4, .colourType = 3, .interlaced = true, .rows = nineWithBad,
        .palette = palette(14)},
       {}, F::kInvalidBitmap},
      {"RGB", {.width = 3, .height = 2, .rows = {{1, 2, 3, 4, 5, 6, 7, 8, 9}, {250, 0, 1, 0, 250, 2, 9, 9, 250}}},
       Picture{3, 2, {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}, {250, 0, 1}, {0, 250, 2}, {9, 9, 250}}}, F::kNone},
      {"RGB interlaced", {.width = 5, .height = 5, .interlaced = true, .rows = gradientRows}, gradient, F::kNone},
      {"palette, 8 bits", {.width = 4, .height = 1, .colourType = 3, .rows = {{0, 1, 2, 3}}, .palette = kPalette},
       kFour, F::kNone},
      {"palette, 2 bits", {.width = 4, .height = 1, .depth = 2, .colourType = 3, .rows = {{0, 1, 2, 3}}, .palette = kPalette},
       kFour, F::kNone},
      {"palette with tRNS, all opaque",
       {.width = 4, .height = 1, .colourType = 3, .rows = {{0, 1, 2, 3}}, .palette = kPalette, .transparency = {255, 255}},
       kFour, F::kNone},
      {"grey, 8 bits", {.width = 3, .height = 1, .colourType = 0, .rows = {{0, 77, 255}}}, Grey({{0, 77, 255}}), F::kNone},
      {"grey, 1 bit", {.width = 9, .height = 1, .depth = 1, .colourType = 0, .rows = {{1, 0, 1, 1, 0, 0, 0, 1, 1}}},
       Grey({{255, 0, 255, 255, 0, 0, 0, 255, 255}}), F::kNone},
      {"grey, 2 bits", {.width = 4, .height = 1, .depth = 2, .colourType = 0, .rows = {{0, 1, 2, 3}}},
       Grey({{0, 85, 170, 255}}), F::kNone},
      {"grey, 4 bits", {.width = 3, .height = 1, .depth = 4, .colourType = 0, .rows = {{1, 9, 15}}},
       Grey({{17, 153, 255}}), F::kNone},
      {"grey and alpha, opaque", {.width = 2, .height = 1, .colourType = 4, .rows = {{30, 255, 60, 255}}},
       Grey({{30, 60}}), F::kNone},
      {"RGBA, opaque", {.width = 1, .height = 1, .colourType = 6, .rows = {{1, 2, 3, 255}}}, Picture{1, 1, {{1, 2, 3}}},
       F::kNone},
      {"grey and alpha, one pixel see-through", {.width = 2, .height = 1, .colourType = 4, .rows = {{30, 255, 60, 128}}},
       Grey({{30, 60}}), F::kTransparency},
      {"palette with tRNS, a used entry clear",
       {.width = 4, .height = 1, .colourType = 3, .rows = {{0, 1, 2, 3}}, .palette = kPalette, .transparency = {255, 0}},
       kFour, F::kTransparency},
      {"RGB with a tRNS colour key that a pixel has",
       {.width = 2, .height = 1, .rows = {{1, 2, 3, 4, 5, 6}}, .transparency = {0, 4, 0, 5, 0, 6}},
       Picture{2, 1, {{1, 2, 3}, {4, 5, 6}}}, F::kTransparency},
      {"grey, 16 bits", {.width = 3, .height = 1, .depth = 16, .colourType = 0, .rows = {{0x1234, 0xFFFF, 0x00FF}}},
       Grey({{0x12, 0xFF, 0}}), F::kUnsupportedBitmap},
      {"grey, 16 bits, reduced", {.width = 3, .height = 1, .depth = 16, .colourType = 0, .rows = {{0x1234, 0xFFFF, 0x00FF}}},
       Grey({{0x12, 0xFF, 0}}), F::kNone, true},
      {"RGB, 16 bits, reduced", {.width = 1, .height = 1, .depth = 16, .rows = {{0xABCD, 0x0102, 0xFF00}}},
       Picture{1, 1, {{0xAB, 0x01, 0xFF}}}, F::kNone, true},
      {"RGBA, 16 bits, reduced, opaque", {.width = 1, .height = 1, .depth = 16, .colourType = 6, .rows = {{0x8000, 1, 2, 0xFFFF}}},
       Picture{1, 1, {{0x80, 0, 0}}}, F::kNone, true},
      {"RGBA, 16 bits, reduced, not quite opaque",
       {.width = 1, .height = 1, .depth = 16, .colourType = 6, .rows = {{0x8000, 1, 2, 0xFFFE}}},
       Picture{1, 1, {{0x80, 0, 0}}}, F::kTransparency, true},
  };
}

TEST(PngInput, EachKindGivesItsPixelsOrItsRefusal) {
  // Without PNG support the codec must still refuse in an orderly way and name the reason; the
  // rest of the test then has nothing to run on.
  if (!CBlockCodec::PngSupported()) {
    CBlockCodec codec;
    Bytes out;
    EXPECT_FALSE(codec.CompressBytes(MakePng(Cases()[0].layout), out, Format::kPng));
    EXPECT_EQ(codec.LastError(), F::kUnsupportedBitmap);
    EXPECT_NE(codec.LastMessage().find("built without libspng"), std::string::npos) << codec.LastMessage();
    GTEST_SKIP() << "built without libspng";
  }
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.what);
    const Bytes png = MakePng(c.layout);
    // A new codec for each case, so that neither dropped alpha nor 16-bit reduction carries over
    // to the next.
    CBlockCodec codec;
    codec.SetReduceSixteenBits(c.reduce);
    // Starts with stale bytes, so that finding it empty after a refusal shows that the codec
    // cleared it.
    Bytes iif = {1, 2};
    const bool read = codec.CompressBytes(png, iif, Format::kPng);
    EXPECT_EQ(read, c.failure == F::kNone) << codec.LastMessage();
    if (!read) {
      EXPECT_EQ(codec.LastError(), c.failure) << codec.LastMessage();
      EXPECT_TRUE(iif.empty());
      if (c.failure != F::kTransparency) continue;
      // Transparency goes when asked to, as a bitmap's does.
      codec.SetDropAlpha(true);
      // An assertion, since the checks below read the file this call produces. They then hold a
      // transparent image to its colours with alpha ignored.
      ASSERT_TRUE(codec.CompressBytes(png, iif, Format::kPng)) << codec.LastMessage();
    }
    vorlane::ImageInfo info;
    ASSERT_EQ(vorlane::ReadInfo(iif, info), vorlane::Error::kNone);
    EXPECT_EQ(info.bitsPerPixel, 24);
    // The depth is that of the PNG file, not of the result: 1 for a 1-bit palette and 16 for a
    // reduced image, while the IIF file has 24 bits per pixel in both cases.
    EXPECT_EQ(codec.SourceChannelBits(), c.layout.depth);
    // Comparing whole files against the oracle checks the encoding as well; decoding afterwards
    // checks that the pixels survive the codec's own way back.
    EXPECT_EQ(iif, oracle::Compress(c.expected));
    EXPECT_EQ(PictureOf(Decompress(iif)), c.expected);
  }
}

TEST(PngInput, DamagedAndHostileFilesAreRefusedBeforeTheyCost) {
  if (!CBlockCodec::PngSupported()) GTEST_SKIP() << "built without libspng";
  const Bytes good = MakePng(Cases()[0].layout);
  Bytes badCrc = good;
  // 8 bytes of signature, 4 of length, 4 of type and 13 of data come before it.
  badCrc[29] ^= 1;  // inside the IHDR chunk's checksum
  Bytes cut = good;
  // Takes off the 12 bytes of IEND, the 4 of the IDAT checksum and the last 4 of its data, which
  // are the Adler-32 sum. The scanlines themselves are still complete.
  cut.resize(cut.size() - 20);  // inside the IDAT chunk
  // A header that asks for 100000 x 100000 pixels, in a file of a few dozen bytes.
  Bytes vast = MakePng({.width = 100000, .height = 100000, .depth = 1, .colourType = 0, .rows = {}});
  // 16777217 columns and no scanlines: the data is missing here too, yet the refusal expected is
  // the one for size, so the width has to be judged before the amount of data.
  Bytes wide = MakePng({.width = (1 << 24) + 1, .height = 1, .depth = 1, .colourType = 0, .rows = {}});
  // The bad index sits in the last pixel, (2, 1), so the whole image must be looked at to find it.
  // The palette's colours do not matter, just their number.
  const auto pastThePalette = [](int depth, int entries, std::uint32_t index) {
    return MakePng({.width = 3, .height = 2, .depth = depth, .colourType = 3, .rows = {{0, 0, 0}, {0, 0, index}},
                    .palette = std::vector<Colour>(static_cast<std::size_t>(entries))});
  };
  const Bytes index255 = pastThePalette(8, 255, 255), index3 = pastThePalette(2, 3, 3);
  // The table refers to the files above instead of copying them. The words need only occur
  // somewhere in the message.
  const struct {
    const char* what;
    const Bytes& file;
    vorlane::Error failure;
    const char* words;
  } cases[] = {
      {"a damaged checksum", badCrc, F::kInvalidBitmap, "invalid PNG file"},
      {"cut short", cut, F::kTruncatedBitmap, "truncated PNG file"},
      {"a vast image in a small file", vast, F::kTruncatedBitmap, "needs more compressed data than the file holds"},
      {"wider than the reader takes", wide, F::kImageTooLarge, "too large"},
      {"8 bits, an index past the palette", index255, F::kInvalidBitmap,
       "invalid PNG file: pixel (2, 1) uses colour 255 of a 255-entry palette"},
      {"2 bits, an index past the palette", index3, F::kInvalidBitmap,
       "invalid PNG file: pixel (2, 1) uses colour 3 of a 3-entry palette"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CBlockCodec codec;
    codec.SetLimits({});  // the reader's own checks, not the limits on the size
    Bytes out;
    EXPECT_FALSE(codec.CompressBytes(c.file, out, Format::kPng));
    EXPECT_EQ(codec.LastError(), c.failure) << codec.LastMessage();
    // The error code alone would not do: a cut file and a vast one share kTruncatedBitmap and
    // differ only in the message.
    EXPECT_NE(codec.LastMessage().find(c.words), std::string::npos) << codec.LastMessage();
  }
}

// Goes from IIF to PNG and back. At 37 x 21 the picture fills neither its last column nor its last
// row of 16 x 16 blocks, so partly covered blocks make the trip too.
TEST(PngOutput, IifFilesComeBackAsPngFilesOfTheirPixels) {
  const Picture picture = ContentPicture(Content::kMixed, 37, 21, 5);
  const Bytes iif = oracle::Compress(picture);
  CBlockCodec codec;
  Bytes png;
  if (!CBlockCodec::PngSupported()) {
    EXPECT_FALSE(codec.DecompressBytes(iif, png, Format::kPng));
    // Writing without PNG support is reported as kCannotWrite, where reading gives
    // kUnsupportedBitmap.
    EXPECT_EQ(codec.LastError(), F::kCannotWrite);
    GTEST_SKIP() << "built without libspng";
  }
  ASSERT_TRUE(codec.DecompressBytes(iif, png, Format::kPng)) << codec.LastMessage();
  // Signature and complete IHDR chunk take 8 + 25 = 33 bytes, which keeps the fixed offsets read
  // below in range.
  ASSERT_GE(png.size(), 33u);
  EXPECT_EQ(Bytes(png.begin() + 1, png.begin() + 4), (Bytes{'P', 'N', 'G'}));
  // The IHDR data starts at 16 with two 4-byte sizes, so the depth is at 24 and the colour type at
  // 25.
  EXPECT_EQ(png[24], 8) << "8 bits per channel";
  EXPECT_EQ(png[25], 2) << "R, G, B";
  Bytes again;
  ASSERT_TRUE(codec.CompressBytes(png, again, Format::kPng)) << codec.LastMessage();
  // Equal bytes, not just equal pixels: the same pixels must encode to the same file whichever way
  // they came in.
  EXPECT_EQ(again, iif);
  // An image without pixels has no PNG file.
  EXPECT_FALSE(codec.DecompressBytes(oracle::Compress(Picture{0, 4, {}}), png, Format::kPng));
  // The buffer still held the PNG file written above, so this shows that a failed call empties it.
  EXPECT_TRUE(png.empty());
}

TEST(FormatForName, PngByItsExtensionInAnyCase) {
  // A dot in a directory's name does not get in the way of the extension.
  for (const char* name : {"a.png", "dir.v2/B.PNG", "x.Png"})
    EXPECT_EQ(CBlockCodec::FormatForName(name), Format::kPng) << name;
  // Anything else counts as a bitmap: a name without a dot, one where .png is not the last
  // extension, and one where it belongs to a directory.
  for (const char* name : {"a.bmp", "png", "a.png.bmp", "a_png", "", ".png/x"})
    EXPECT_EQ(CBlockCodec::FormatForName(name), Format::kBitmap) << name;
}

}  // namespace
