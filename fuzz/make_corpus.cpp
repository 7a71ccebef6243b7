// Writes the starting corpus of the three fuzzers:
//
//   iif_make_corpus <fuzz folder>
//
// replaces the files of <fuzz folder>/corpus/{bitmap,iif,round_trip}. The
// images are made to exercise every block mode (raw; palettes of one, a few
// and more than 128 colours; slices with 12- and 16-bit codes; ranges, one
// with an 8-bit channel) and the edge sizes (1 x 1, 17 x 17, 20 x 20, rows with
// fill bytes, no pixels at all). Bitmaps come in the variants the reader
// accepts (also those converted to 24 bits: colour tables, run-length codes,
// bit fields) and in some it refuses; IIF files come from the encoder and, for
// what the encoder never writes, are put together by hand. Every file is a few
// KB at most, and the same every time: the pixels come from a fixed sequence.
// The bitmaps and the IIF files are the oracle's, so that the corpus owes
// nothing to the codec it tests.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "oracle.h"

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

namespace {

fs::path g_root;
int g_files = 0;

void Save(const std::string& target, const std::string& name, const Bytes& bytes) {
  const fs::path path = g_root / "corpus" / target / name;
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) {
    std::fprintf(stderr, "cannot write %s\n", path.string().c_str());
    std::exit(1);
  }
  ++g_files;
}

// A fixed pseudo-random sequence (xorshift32).
struct Sequence {
  std::uint32_t state;
  std::uint32_t Next() {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
  }
  std::uint8_t Byte() { return static_cast<std::uint8_t>(Next() >> 24); }
};

// paint(x, y, r, g, b) sets the colour of pixel (x, y), y counted from the
// bottom row; the pixels are painted bottom row first, as the bitmaps store
// them.
using Paint = std::function<void(int x, int y, std::uint8_t& r, std::uint8_t& g, std::uint8_t& b)>;

oracle::Picture Make(int width, int height, const Paint& paint) {
  oracle::Picture im{width, height,
                     std::vector<oracle::Colour>(static_cast<std::size_t>(width) * static_cast<std::size_t>(height))};
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      oracle::Colour& c = im.At(x, height - 1 - y);
      paint(x, y, c.r, c.g, c.b);
    }
  return im;
}

void Put32(Bytes& d, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) d[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
}

struct BitmapShape {
  int bytesPerPixel = 3;
  bool topDown = false;
  int infoSize = 40;
  int gap = 0;         // bytes between the headers and the pixels
  bool masks = false;  // 32-bit with bit-field masks
};

// The bitmap of a picture; 32-bit pixels have a fourth byte of 255.
Bytes ToBitmap(const oracle::Picture& im, const BitmapShape& shape = {}) {
  oracle::BitmapLayout layout;
  layout.bitsPerPixel = 8 * shape.bytesPerPixel;
  layout.topDown = shape.topDown;
  layout.infoHeaderSize = shape.infoSize;
  if (shape.masks) {
    layout.compression = 3;
    if (shape.infoSize == 40) layout.masksBehindHeader = 3;
  }
  layout.gapBytes = shape.gap;
  layout.fourthByte = 0xFF;
  return oracle::BitmapOf(im, layout);
}

// The IIF file of a bitmap's pixels, as a reader of the bitmap must see them.
Bytes Compress(const Bytes& bmp, const oracle::Picture& im) {
  const oracle::BitmapReading read = oracle::ReadBitmap(bmp);
  if (!read.refusal.empty() || read.picture != im) {
    std::fprintf(stderr, "a corpus bitmap does not read back as its picture: %s\n", read.refusal.c_str());
    std::exit(1);
  }
  return oracle::Compress(read.picture, read.bitsPerPixel);
}

// The modes of a file's blocks, for the messages below.
std::string Modes(const Bytes& iif) {
  const oracle::IifReading read = oracle::ReadIif(iif, false);
  if (!read.refusal.empty()) return "(unreadable)";
  std::string s;
  for (const auto& b : read.blocks) s += std::to_string(b.mode) + " ";
  return s;
}

// An image and its bitmap go into the bitmap corpus, its IIF file into the
// IIF corpus.
void Both(const std::string& name, const oracle::Picture& im, const BitmapShape& shape = {}) {
  const Bytes bmp = ToBitmap(im, shape);
  const Bytes iif = Compress(bmp, im);
  Save("bitmap", name + ".bmp", bmp);
  Save("iif", name + ".iif", iif);
  std::printf("%-28s %3d x %-3d bitmap %5zu, IIF %5zu bytes, modes %s\n", name.c_str(), im.width, im.height,
              bmp.size(), iif.size(), Modes(iif).c_str());
}

Bytes Header(std::int32_t w, std::int32_t h, std::int32_t bpp, const Bytes& payload,
             std::int64_t payloadWord = -1) {
  Bytes f(16, 0);
  Put32(f, 0, static_cast<std::uint32_t>(w));
  Put32(f, 4, static_cast<std::uint32_t>(h));
  Put32(f, 8, static_cast<std::uint32_t>(bpp));
  Put32(
      f, 12,
      static_cast<std::uint32_t>(payloadWord < 0 ? static_cast<std::int64_t>(payload.size()) : payloadWord));
  f.insert(f.end(), payload.begin(), payload.end());
  return f;
}

// A code area of 256 codes, code(s) for slot s, appended to a payload.
void AddCodes(Bytes& payload, int bits, bool words, const std::function<std::uint32_t(int slot)>& code) {
  std::vector<std::uint32_t> codes;
  for (int s = 0; s < 256; ++s) codes.push_back(code(s));
  const Bytes area = oracle::CodeArea(codes, bits, words);
  const std::size_t at = payload.size();
  payload.resize(at + area.size());
  std::copy(area.begin(), area.end(), payload.begin() + static_cast<std::ptrdiff_t>(at));
}

void HandMadeIif() {
  Sequence seq{0x1F2E3D4C};
  // Mode byte 1 with count byte 255: a raw block.
  {
    Bytes p{1, 255};
    for (int i = 0; i < 768; ++i) p.push_back(seq.Byte());
    Save("iif", "raw_behind_mode_1.iif", Header(16, 16, 24, p));
  }
  // Mode byte 0 with a count below 255: a palette block of three entries.
  {
    Bytes p{0, 2, 200, 10, 20, 30, 40, 50, 60, 70, 80};
    AddCodes(p, 2, false, [](int s) { return static_cast<std::uint32_t>(s % 3); });
    Save("iif", "palette_behind_mode_0.iif", Header(16, 16, 24, p));
  }
  // Palette codes past the last entry (the colour is left open).
  {
    Bytes p{1, 2, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    AddCodes(p, 2, false, [](int s) { return static_cast<std::uint32_t>(s % 4); });
    Save("iif", "palette_code_past_end.iif", Header(16, 16, 24, p));
  }
  // Undefined mode bytes: one byte each, pixels left zero.
  Save("iif", "undefined_modes_33x17.iif",
       Header(33, 17, 24, {4, 255, 1, 0, 9, 8, 7, 77, 1, 0, 1, 2, 3, 200, 128}));
  // Range widths of 0 (the minimum everywhere) and of 8 in all three channels.
  Save("iif", "range_width_0.iif", Header(16, 16, 24, {3, 10, 0, 20, 0, 30, 0}));
  {
    Bytes p{3, 250, 8, 5, 8, 128, 8};
    for (int i = 0; i < 768; ++i) p.push_back(seq.Byte());
    Save("iif", "range_width_8_all.iif", Header(16, 16, 24, p));
  }
  // Slice tables of 256, 16 and 16 entries: 16-bit codes, one word each.
  {
    Bytes p{2, 255};
    for (int i = 0; i < 256; ++i) p.push_back(static_cast<std::uint8_t>(255 - i));
    p.push_back(15);
    for (int i = 0; i < 16; ++i) p.push_back(static_cast<std::uint8_t>(16 * i + 3));
    p.push_back(15);
    for (int i = 0; i < 16; ++i) p.push_back(static_cast<std::uint8_t>(i * 7));
    AddCodes(p, 16, true, [&](int) { return seq.Next() & 0xFFFF; });
    Save("iif", "slices_256_16_16.iif", Header(16, 16, 24, p));
  }
  // A one-entry slice table still takes a bit; indices past a table's end.
  {
    Bytes p{2, 0, 77, 2, 1, 2, 3, 4, 9, 8, 7, 6, 5};
    AddCodes(p, 6, true, [](int s) { return static_cast<std::uint32_t>(s % 64); });
    Save("iif", "slices_index_past_end.iif", Header(16, 16, 24, p));
  }
  // Bytes behind the last block and behind the payload; a 32-bit header.
  Save("iif", "bytes_behind_blocks.iif", Header(1, 1, 24, {1, 0, 10, 20, 30, 99, 98, 97}));
  {
    Bytes f = Header(1, 1, 32, {1, 0, 10, 20, 30});
    f.push_back(0xEE);
    Save("iif", "bytes_behind_payload_32bit.iif", f);
  }

  // Refused files.
  Save("iif", "refused_short_header.iif", Bytes{1, 0, 0, 0, 1, 0, 0, 0, 24, 0});
  Save("iif", "refused_payload_past_file.iif", Header(1, 1, 24, {1, 0, 1, 2, 3}, 50));
  Save("iif", "refused_huge_image.iif", Header(46341, 46341, 24, {1, 0, 1, 2, 3}));
  Save("iif", "refused_huge_image_32bit.iif", Header(0x7FFFFFF0, 0x7FFFFFF0, 32, {7, 7, 7, 7}));
  // Sizes whose bitmap would still fit in 4 GiB: only the payload tells that
  // the file cannot describe them.
  Save("iif", "refused_hostile_header_30000x30000.iif", Header(30000, 30000, 24, {1, 0, 1, 2, 3}));
  Save("iif", "refused_hostile_header_16000x16000_32bit.iif", Header(16000, 16000, 32, Bytes(300, 9)));
  Save("iif", "refused_negative_width.iif", Header(-16, 16, 24, {1, 0, 1, 2, 3}));
  Save("iif", "refused_16_bits_per_pixel.iif", Header(1, 1, 16, {1, 0, 1, 2, 3}));
  Save("iif", "refused_negative_payload.iif", Header(1, 1, 24, {1, 0, 1, 2, 3}, 0xFFFFFFFF));
  Save("iif", "refused_block_past_payload.iif", Header(16, 16, 24, {1, 5, 1, 2, 3, 4, 5, 6}));
  {
    Bytes p{2, 255};
    p.resize(2 + 256, 1);
    p.push_back(16);
    p.resize(p.size() + 17, 2);
    p.push_back(0);
    p.push_back(3);
    p.resize(p.size() + 32 * 17, 0);
    Save("iif", "refused_slices_17_bits.iif", Header(16, 16, 24, p));
  }
  {
    Bytes p{3, 0, 9, 0, 1, 0, 1};
    p.resize(p.size() + 32 * 11, 0);
    Save("iif", "refused_range_width_9.iif", Header(16, 16, 24, p));
  }
}

void HandMadeBitmaps() {
  const oracle::Picture small = Make(3, 2, [](int x, int y, auto& r, auto& g, auto& b) {
    r = static_cast<std::uint8_t>(40 * x);
    g = static_cast<std::uint8_t>(90 * y);
    b = 7;
  });
  const Bytes good = ToBitmap(small);
  auto variant = [&](const std::string& name, const std::function<void(Bytes&)>& change) {
    Bytes b = good;
    change(b);
    Save("bitmap", name, b);
  };
  variant("refused_not_bm.bmp", [](Bytes& b) { b[0] = 'X'; });
  variant("refused_8_bits_table_past_end.bmp", [](Bytes& b) { b[28] = 8; });
  variant("read_as_16_bits.bmp", [](Bytes& b) { b[28] = 16; });
  variant("refused_rle8_of_24_bits.bmp", [](Bytes& b) { b[30] = 1; });
  variant("refused_negative_width.bmp", [](Bytes& b) { Put32(b, 18, static_cast<std::uint32_t>(-3)); });
  variant("refused_short_pixels.bmp", [](Bytes& b) { b.resize(b.size() - 4); });
  variant("refused_info_header_12.bmp", [](Bytes& b) { Put32(b, 14, 12); });
  variant("refused_offset_in_header.bmp", [](Bytes& b) { Put32(b, 10, 20); });
  variant("refused_huge_height.bmp", [](Bytes& b) { Put32(b, 22, 0x40000000); });
  variant("refused_min_height.bmp", [](Bytes& b) { Put32(b, 22, 0x80000000); });
  variant("refused_truncated_header.bmp", [](Bytes& b) { b.resize(30); });
  {
    BitmapShape masks;
    masks.bytesPerPixel = 4;
    masks.masks = true;
    Bytes b = ToBitmap(small, masks);
    Put32(b, 54, 0x000000FF);  // red and blue swapped: not plain B, G, R
    Put32(b, 62, 0x00FF0000);
    Save("bitmap", "refused_swapped_masks.bmp", b);
  }
  // The last row without its fill bytes is still whole.
  {
    Bytes b = ToBitmap(Make(5, 3, [](int x, int y, auto& r, auto& g, auto& b) {
      r = static_cast<std::uint8_t>(x * 50);
      g = static_cast<std::uint8_t>(y * 70);
      b = static_cast<std::uint8_t>(x ^ y);
    }));
    b.resize(b.size() - 1);
    Save("bitmap", "last_row_without_fill.bmp", b);
  }
}

// The kinds that are converted to 24 bits: colour tables of every depth,
// run-length codes, bit fields; and the kinds refused with them. All made by
// the oracle, field by field.
void ConvertedKinds() {
  Sequence seq{0x5EED1E55};
  auto table = [&](int n) {
    std::vector<oracle::Colour> t;
    for (int i = 0; i < n; ++i) t.push_back({seq.Byte(), seq.Byte(), seq.Byte()});
    return t;
  };
  auto grid = [&](int width, int height, int entries) {
    std::vector<std::vector<int>> g(static_cast<std::size_t>(height));
    for (auto& row : g)
      for (int x = 0; x < width; ++x) row.push_back(static_cast<int>(seq.Next() % static_cast<std::uint32_t>(entries)));
    return g;
  };
  // Runs of a few indices, so that run-length codes have runs to make.
  auto runs = [&](int width, int height, int entries) {
    std::vector<std::vector<int>> g(static_cast<std::size_t>(height));
    for (auto& row : g) {
      int index = 0;
      for (int x = 0; x < width; ++x) {
        if (seq.Next() % 5 == 0) index = static_cast<int>(seq.Next() % static_cast<std::uint32_t>(entries));
        row.push_back(index);
      }
    }
    return g;
  };
  // Pixel values: random bits where `keep` has them, set where `set` has.
  auto values = [&](int width, int height, int bytes, std::uint32_t keep, std::uint32_t set = 0) {
    Bytes data;
    for (int y = 0; y < height; ++y) {
      std::size_t length = 0;
      for (int x = 0; x < width; ++x, length += static_cast<std::size_t>(bytes)) {
        const std::uint32_t v = (seq.Next() & keep) | set;
        for (int i = 0; i < bytes; ++i) data.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
      }
      for (; length % 4 != 0; ++length) data.push_back(0);
    }
    return data;
  };
  auto save = [&](const std::string& name, const oracle::BitmapParts& parts) {
    const Bytes bmp = oracle::AssembleBitmap(parts);
    const oracle::BitmapReading read = oracle::ReadBitmap(bmp);
    const bool refused = name.rfind("refused_", 0) == 0;
    if (read.refusal.empty() == refused) {
      std::fprintf(stderr, "%s: the oracle %s it: %s\n", name.c_str(), refused ? "reads" : "refuses",
                   read.refusal.c_str());
      std::exit(1);
    }
    Save("bitmap", name, bmp);
    std::printf("%-40s %5zu bytes%s\n", name.c_str(), bmp.size(), refused ? ", refused" : "");
  };
  {
    const auto t = table(2);
    save("palette_1_bit_37x5.bmp", {.width = 37, .height = 5, .bitsPerPixel = 1, .table = t,
                                    .pixels = oracle::PackIndices(grid(37, 5, 2), 1)});
  }
  save("palette_2_bits_3_colours_19x7.bmp", {.width = 19, .height = 7, .bitsPerPixel = 2, .coloursUsed = 3,
                                             .table = table(3), .pixels = oracle::PackIndices(grid(19, 7, 3), 2)});
  {
    auto g = grid(33, 3, 11);
    save("palette_4_bits_11_colours_top_down_33x3.bmp",
         {.width = 33, .height = -3, .bitsPerPixel = 4, .coloursUsed = 11, .table = table(11),
          .pixels = oracle::PackIndices({g.rbegin(), g.rend()}, 4)});
  }
  save("palette_8_bits_150_colours_17x17.bmp", {.width = 17, .height = 17, .bitsPerPixel = 8, .coloursUsed = 150,
                                                .table = table(150), .pixels = oracle::PackIndices(grid(17, 17, 150), 8)});
  save("palette_8_bits_v5_header_6x4.bmp", {.infoHeaderSize = 124, .width = 6, .height = 4, .bitsPerPixel = 8,
                                            .coloursUsed = 7, .table = table(7),
                                            .pixels = oracle::PackIndices(grid(6, 4, 7), 8)});
  save("core_header_8_bits_9x4.bmp", {.infoHeaderSize = 12, .width = 9, .height = 4, .bitsPerPixel = 8,
                                      .table = table(20), .pixels = oracle::PackIndices(grid(9, 4, 20), 8)});
  save("core_header_1_bit_8x2.bmp", {.infoHeaderSize = 12, .width = 8, .height = 2, .bitsPerPixel = 1,
                                     .table = table(2), .pixels = oracle::PackIndices(grid(8, 2, 2), 1)});
  save("core_header_24_bits_5x3.bmp",
       {.infoHeaderSize = 12, .width = 5, .height = 3, .bitsPerPixel = 24, .pixels = values(5, 3, 3, 0xFFFFFF)});
  save("rgb_555_18x3.bmp", {.width = 18, .height = 3, .bitsPerPixel = 16, .pixels = values(18, 3, 2, 0xFFFF)});
  save("rgb_565_masks_17x2.bmp", {.width = 17, .height = 2, .bitsPerPixel = 16, .compression = 3,
                                  .masks = {0xF800, 0x07E0, 0x001F}, .pixels = values(17, 2, 2, 0xFFFF)});
  save("argb_4444_v4_opaque_6x6.bmp", {.infoHeaderSize = 108, .width = 6, .height = 6, .bitsPerPixel = 16,
                                       .compression = 3, .masks = {0x0F00, 0x00F0, 0x000F, 0xF000},
                                       .pixels = values(6, 6, 2, 0x0FFF, 0xF000)});
  save("masks_3_6_7_5x5.bmp", {.width = 5, .height = 5, .bitsPerPixel = 16, .compression = 3,
                               .masks = {0x0007, 0x01F8, 0xFE00}, .pixels = values(5, 5, 2, 0xFFFF)});
  save("bit_fields_24_bits_rgb_4x4.bmp", {.width = 4, .height = 4, .bitsPerPixel = 24, .compression = 3,
                                          .masks = {0x0000FF, 0x00FF00, 0xFF0000}, .pixels = values(4, 4, 3, 0xFFFFFF)});
  save("bit_fields_32_bits_rgba_v5_top_down_3x3.bmp",
       {.infoHeaderSize = 124, .width = 3, .height = -3, .bitsPerPixel = 32, .compression = 3,
        .masks = {0xFF000000, 0x00FF0000, 0x0000FF00, 0x000000FF}, .pixels = values(3, 3, 4, 0xFFFFFF00, 0xFF)});
  save("bit_fields_32_bits_6_bit_channels_4x2.bmp",
       {.width = 4, .height = 2, .bitsPerPixel = 32, .compression = 6, .masks = {0x3F000, 0xFC0, 0x3F, 0xFF000000},
        .pixels = values(4, 2, 4, 0x0003FFFF, 0xFF000000)});
  save("rle8_runs_20x6.bmp", {.width = 20, .height = 6, .bitsPerPixel = 8, .compression = 1, .coloursUsed = 9,
                              .table = table(9), .pixels = oracle::RunLengthCodes(runs(20, 6, 9), 8)});
  save("rle4_runs_21x5.bmp", {.width = 21, .height = 5, .bitsPerPixel = 4, .compression = 2, .coloursUsed = 6,
                              .table = table(6), .pixels = oracle::RunLengthCodes(runs(21, 5, 6), 4)});
  // Runs, pixels as they are (padded), a move, ends of line, an early end.
  save("rle8_moves_early_end_6x4.bmp",
       {.width = 6, .height = 4, .bitsPerPixel = 8, .compression = 1, .coloursUsed = 5, .table = table(5),
        .pixels = {3, 1, 0, 3, 2, 3, 4, 0, 0, 0, 2, 4, 0, 2, 2, 1, 2, 3, 0, 0, 0, 4, 1, 2, 3, 1, 0, 1}});
  save("rle4_moves_early_end_7x3.bmp",
       {.width = 7, .height = 3, .bitsPerPixel = 4, .compression = 2, .coloursUsed = 6, .table = table(6),
        .pixels = {2, 0x12, 0, 5, 0x34, 0x51, 0x20, 0, 0, 0, 0, 2, 3, 0, 3, 0x55, 0, 0, 1, 0x40, 0, 1}});

  const oracle::BitmapParts small = {.width = 2, .height = 2, .bitsPerPixel = 4, .coloursUsed = 2,
                                     .table = table(2), .pixels = oracle::PackIndices({{0, 1}, {1, 0}}, 4)};
  auto with = [&](const std::function<void(oracle::BitmapParts&)>& change) {
    oracle::BitmapParts parts = small;
    change(parts);
    return parts;
  };
  save("refused_os2_huffman.bmp", with([](auto& p) { p.infoHeaderSize = 64, p.bitsPerPixel = 1, p.compression = 3; }));
  save("refused_os2_rle24.bmp", with([](auto& p) { p.infoHeaderSize = 64, p.bitsPerPixel = 24, p.compression = 4; }));
  save("refused_jpeg_inside.bmp", with([](auto& p) { p.bitsPerPixel = 0, p.compression = 4; }));
  save("refused_png_inside.bmp", with([](auto& p) { p.bitsPerPixel = 0, p.compression = 5; }));
  save("refused_index_past_table.bmp", with([](auto& p) { p.pixels = oracle::PackIndices({{0, 1}, {1, 3}}, 4); }));
  save("refused_rle8_run_past_edge.bmp",
       with([](auto& p) { p.bitsPerPixel = 8, p.compression = 1, p.pixels = {3, 1, 0, 1}; }));
  save("refused_rle8_no_end.bmp",
       with([](auto& p) { p.bitsPerPixel = 8, p.compression = 1, p.pixels = {2, 1, 0, 0, 2, 1}; }));
  save("refused_rle4_vast_picture.bmp", with([](auto& p) {
         p.width = 40000, p.height = 40000, p.compression = 2, p.pixels = {0, 2, 255, 255, 0, 1};
       }));
  save("refused_mask_10_bits.bmp", {.width = 1, .height = 1, .bitsPerPixel = 32, .compression = 3,
                                    .masks = {0x3FF00000, 0xFFC00, 0x3FF}, .pixels = {0, 0, 0, 0}});
  save("refused_masks_overlap.bmp", {.width = 1, .height = 1, .bitsPerPixel = 16, .compression = 3,
                                     .masks = {0xF800, 0x0FE0, 0x001F}, .pixels = {0, 0, 0, 0}});
}

// Round-trip descriptions (see RoundTripBitmap): flags, width, height,
// filler, then what the pixels are made of.
void RoundTrips() {
  Sequence seq{0xC0FFEE11};
  auto random = [&](std::size_t n) {
    Bytes b;
    for (std::size_t i = 0; i < n; ++i) b.push_back(seq.Byte());
    return b;
  };
  auto save = [&](const std::string& name, Bytes head, const Bytes& rest) {
    head.insert(head.end(), rest.begin(), rest.end());
    Save("round_trip", name, head);
  };
  save("raw_1x1", {0x00, 1, 1, 0}, {30, 20, 10});
  save("raw_17x17", {0x00, 17, 17, 0}, random(200));
  save("raw_20x20_32bit_top_down", {0x03, 20, 20, 5}, random(300));
  save("raw_5x9_filler", {0x00, 5, 9, 13}, random(64));
  save("empty_0x12", {0x00, 0, 12, 0}, {});
  save("empty_12x0_top_down", {0x02, 12, 0, 0}, {});
  save("palette_1_16x16", {0x10, 16, 16, 0}, {0, 9, 8, 7, 0});
  save("palette_3_20x20", {0x10, 20, 20, 0}, {2, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 1, 2, 1, 0});
  {
    Bytes rest{149};
    Bytes colours = random(3 * 150);
    rest.insert(rest.end(), colours.begin(), colours.end());
    for (int i = 0; i < 256; ++i) rest.push_back(static_cast<std::uint8_t>((i * 37) % 150));
    save("palette_150_16x16", {0x10, 16, 16, 0}, rest);
  }
  save("palette_40_33x18_masks_v5", {0x1D, 33, 18, 3}, random(200));
  save("range_small_16x16", {0x20, 16, 16, 0}, {100, 3, 50, 7, 30, 1, 5, 9, 2, 6, 1, 4, 3, 8});
  save("range_wide_red_16x16", {0x20, 16, 16, 0}, {0, 255, 60, 1, 120, 3, 91, 17, 200, 44, 3, 250, 2, 9});
  {
    Bytes rest{32};
    for (int i = 0; i < 33; ++i) rest.push_back(seq.Byte());
    rest.push_back(16);
    for (int i = 0; i < 17; ++i) rest.push_back(seq.Byte());
    rest.push_back(16);
    for (int i = 0; i < 17; ++i) rest.push_back(seq.Byte());
    Bytes picks = random(3 * 256);
    rest.insert(rest.end(), picks.begin(), picks.end());
    save("slices_33_17_17_16x16", {0x30, 16, 16, 0}, rest);
  }
  save("slices_small_24x20_32bit", {0x31, 24, 20, 0}, {3, 1, 2, 3, 4, 1, 5, 9, 0, 7, 77, 11, 13, 17, 19});
}

void EncodedImages() {
  Sequence seq{0x9E3779B9};
  auto rnd = [&](int n) { return static_cast<int>(seq.Next() % static_cast<std::uint32_t>(n)); };

  Both("one_pixel_1x1", Make(1, 1, [](int, int, auto& r, auto& g, auto& b) { r = 10, g = 20, b = 30; }));
  Both("solid_16x16", Make(16, 16, [](int, int, auto& r, auto& g, auto& b) { r = 200, g = 100, b = 50; }));
  Both("two_colours_16x16", Make(16, 16, [](int x, int y, auto& r, auto& g, auto& b) {
         const bool on = (x + y) % 3 == 0;
         r = on ? 255 : 0, g = on ? 255 : 0, b = on ? 255 : 0;
       }));
  {
    std::uint8_t few[7][3];
    for (auto& c : few)
      for (auto& v : c) v = seq.Byte();
    Both("seven_colours_16x16", Make(16, 16, [&](int, int, auto& r, auto& g, auto& b) {
           const auto& c = few[rnd(7)];
           r = c[0], g = c[1], b = c[2];
         }));
  }
  {
    std::uint8_t many[150][3];
    for (auto& c : many)
      for (auto& v : c) v = seq.Byte();
    int next = 0;
    Both("palette_150_16x16", Make(16, 16, [&](int, int, auto& r, auto& g, auto& b) {
           const auto& c = many[next < 150 ? next++ : rnd(150)];
           r = c[0], g = c[1], b = c[2];
         }));
  }
  Both("noise_16x16", Make(16, 16, [&](int, int, auto& r, auto& g, auto& b) {
         r = seq.Byte(), g = seq.Byte(), b = seq.Byte();
       }));
  // Slice tables of 33, 17 and 17 values: codes of 6 + 5 + 5 = 16 bits.
  {
    std::uint8_t t[3][33];
    for (auto& row : t) {
      bool used[256] = {};
      for (auto& v : row) {  // distinct values, so that every table has its full count
        do v = seq.Byte();
        while (used[v]);
        used[v] = true;
      }
    }
    int used = 0;
    Both("slices_16_bit_16x16", Make(16, 16, [&](int, int, auto& r, auto& g, auto& b) {
           const int i1 = used < 33 ? used : rnd(33), i2 = used < 17 ? used : rnd(17),
                     i3 = used < 17 ? used : rnd(17);
           ++used;
           const oracle::Colour c = oracle::JoinSlices(t[0][i1], t[1][i2], t[2][i3]);
           r = c.r, g = c.g, b = c.b;
         }));
  }
  // Red = 32a + 8b + c, green and blue fixed: 6-bit slice codes.
  Both("slices_6_bit_16x16", Make(16, 16, [](int x, int y, auto& r, auto& g, auto& b) {
         const int i = (y * 16 + x) % 64;
         r = static_cast<std::uint8_t>(32 * (i / 16) + 8 * ((i / 4) % 4) + i % 4), g = 40, b = 60;
       }));
  // Gradients: red = 100 + column, green = 50 + row.
  Both("range_gradient_16x16", Make(16, 16, [](int x, int y, auto& r, auto& g, auto& b) {
         r = static_cast<std::uint8_t>(100 + x), g = static_cast<std::uint8_t>(50 + y), b = 30;
       }));
  // A red channel over all 256 values, the others within a few.
  Both("range_8_bit_red_16x16", Make(16, 16, [&](int x, int y, auto& r, auto& g, auto& b) {
         r = static_cast<std::uint8_t>((y * 16 + x) * 97 % 256);
         g = static_cast<std::uint8_t>(62 + rnd(4));
         b = static_cast<std::uint8_t>(126 + rnd(4));
       }));

  // Edge sizes, every block of them different.
  // Block columns and rows counted from the top left, as the blocks are stored.
  int patchHeight = 0;
  auto patchwork = [&](int x, int y, std::uint8_t& r, std::uint8_t& g, std::uint8_t& b) {
    switch ((x / 16 + 2 * ((patchHeight - 1 - y) / 16)) % 4) {
      case 0:
        r = seq.Byte(), g = seq.Byte(), b = seq.Byte();
        break;  // raw
      case 1:
        r = 9, g = 99, b = static_cast<std::uint8_t>(x % 2 ? 0 : 255);
        break;  // palette
      case 2:
        r = static_cast<std::uint8_t>(100 + rnd(16)), g = static_cast<std::uint8_t>(50 + rnd(16)), b = 3;
        break;
      default: {  // slices
        const int i = rnd(64);
        r = static_cast<std::uint8_t>(32 * (i / 16) + 8 * ((i / 4) % 4) + i % 4), g = 40, b = 60;
      }
    }
  };
  patchHeight = 17;
  Both("patchwork_17x17", Make(17, 17, patchwork));
  {
    BitmapShape shape;
    shape.bytesPerPixel = 4;
    patchHeight = 20;
    Both("patchwork_20x20_32bit", Make(20, 20, patchwork), shape);
  }
  {
    BitmapShape shape;
    shape.topDown = true;
    shape.gap = 10;
    patchHeight = 20;
    Both("patchwork_20x20_top_down", Make(20, 20, patchwork), shape);
  }
  patchHeight = 7;
  Both("width_5_5x7", Make(5, 7, patchwork));
  {
    BitmapShape shape;
    shape.bytesPerPixel = 4;
    shape.infoSize = 124;
    shape.masks = true;
    patchHeight = 33;
    Both("tall_1x33_v5_masks", Make(1, 33, patchwork), shape);
  }
  {
    BitmapShape shape;
    shape.infoSize = 108;
    patchHeight = 1;
    Both("wide_33x1_v4", Make(33, 1, patchwork), shape);
  }
  {
    BitmapShape shape;
    shape.bytesPerPixel = 4;
    shape.masks = true;
    shape.gap = 4;
    patchHeight = 6;
    Both("masks_6x6", Make(6, 6, patchwork), shape);
  }
  Both("empty_0x9", Make(0, 9, {}));
  Both("empty_9x0", Make(9, 0, {}));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <fuzz folder>\n", argv[0]);
    return 2;
  }
  g_root = argv[1];
  for (const char* target : {"bitmap", "iif", "round_trip"}) {
    const fs::path dir = g_root / "corpus" / target;
    fs::create_directories(dir);
    for (const auto& entry : fs::directory_iterator(dir)) fs::remove(entry.path());
  }
  EncodedImages();
  HandMadeIif();
  HandMadeBitmaps();
  ConvertedKinds();
  RoundTrips();
  std::printf("%d files written\n", g_files);
  return 0;
}
