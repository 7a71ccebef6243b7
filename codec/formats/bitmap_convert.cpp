// Colour-table, run-length and bit-field bitmaps converted to 24-bit B, G, R rows.
#include "formats/bitmap_convert.h"

#include <bit>
#include <cstdio>

#include "core/iif_format.h"

namespace iif {
namespace {

vorlane::Error Refuse(std::string& reason, vorlane::Error error, std::string text) {
  reason = std::move(text);
  return error;
}

std::string Hex(std::uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%X", value);
  return text;
}

// The picture's rows from the top, 3 bytes a pixel, for a conversion to fill.
std::uint8_t* Allocate(const BitmapLayout& layout, BitmapImage& image, std::vector<std::uint8_t>& converted) {
  const std::size_t rowBytes = 3 * static_cast<std::size_t>(layout.width);
  converted.resize(rowBytes * static_cast<std::size_t>(layout.rows));
  image.pixels = {converted.data(), layout.width, layout.rows, static_cast<std::ptrdiff_t>(rowBytes),
                  vorlane::ChannelOrder::kBgr};
  image.converted = true;
  return converted.data();
}

// Picture row (from the top) of the row stored `stored`-th in the file.
std::int64_t PictureRow(const BitmapLayout& layout, std::int64_t stored) {
  return layout.topDown ? stored : layout.rows - 1 - stored;
}

std::string BadIndex(std::int64_t x, std::int64_t y, int index, int count) {
  return "invalid bitmap: pixel (" + std::to_string(x) + ", " + std::to_string(y) + ") uses colour " +
         std::to_string(index) + " of a " + std::to_string(count) + "-entry colour table";
}

// The colour of every index a pixel can hold; `known` marks those the table has.
struct Palette {
  std::uint8_t bgr[256][3] = {};
  bool known[256] = {};
  explicit Palette(const ColourTable& table) {
    for (int i = 0; i < table.count; ++i) {
      const std::uint8_t* entry = table.entries + static_cast<std::size_t>(i) * static_cast<std::size_t>(table.entrySize);
      bgr[i][0] = entry[0];
      bgr[i][1] = entry[1];
      bgr[i][2] = entry[2];
      known[i] = true;
    }
  }
};

// An n-bit value (n from 1 to 8) as 8 bits, its bits repeated from the top:
// abcde becomes abcdeabc.
std::uint8_t Widen(std::uint32_t value, int bits) {
  std::uint32_t wide = 0;
  for (int filled = 0; filled < 8; filled += bits) {
    const int shift = 8 - bits - filled;
    wide |= shift >= 0 ? value << shift : value >> -shift;
  }
  return static_cast<std::uint8_t>(wide);
}

// Walks run-length codes from the pixel offset to the end-of-bitmap code,
// calling put(x, stored row, index) for every pixel they set; `end` receives
// the offset behind that code. Rows are stored bottom-up, so stored row 0 is
// the bottom one. Codes: a count and an index (a run; RLE4 alternates the
// byte's two indices); 0 0, end of line; 0 1, end of bitmap; 0 2 dx dy, a
// move right and up; 0 n, n indices as they are, padded to an even number of
// bytes. Codes may set the pixels of a row's padding, as far as the row of an
// uncompressed bitmap of the same depth reaches (its width raised to 4 bytes:
// ImageMagick codes those of every row); they are dropped, their indices
// unchecked. Codes past the padding are refused.
template <typename Put>
vorlane::Error WalkRunLength(std::span<const std::uint8_t> file, const BitmapLayout& layout, const Palette& palette,
                          int tableCount, const Put& put, std::size_t& end, std::string& reason) {
  const bool four = layout.compression == kBitmapRle4;
  const int bits = four ? 4 : 8;
  const std::int64_t paddedWidth = (std::int64_t{layout.width} * bits + 31) / 32 * 32 / bits;
  std::size_t at = layout.pixelOffset;
  std::int64_t x = 0, row = 0;
  const auto outside = [&](std::int64_t count) { return row >= layout.rows || x + count > paddedWidth; };
  const auto check = [&](std::int64_t column, int index) {
    if (column >= layout.width || palette.known[index]) return true;
    reason = BadIndex(column, PictureRow(layout, row), index, tableCount);
    return false;
  };
  for (;;) {
    if (file.size() - at < 2)
      return Refuse(reason, vorlane::Error::kTruncatedBitmap,
                    "truncated bitmap: its run-length codes end before the end-of-bitmap code");
    const std::uint8_t count = file[at], value = file[at + 1];
    const std::size_t codeAt = at;
    at += 2;
    if (count > 0) {
      if (outside(count))
        return Refuse(reason, vorlane::Error::kInvalidBitmap,
                      "invalid bitmap: a run at byte " + std::to_string(codeAt) +
                          " goes past the picture's edge and its row's padding");
      const int first = four ? value >> 4 : value, second = four ? value & 15 : value;
      if (!check(x, first) || (count > 1 && !check(x + 1, second))) return vorlane::Error::kInvalidBitmap;
      for (std::int64_t i = 0; i < count && x + i < layout.width; ++i) put(x + i, row, i % 2 == 0 ? first : second);
      x += count;
      continue;
    }
    switch (value) {
      case 0:  // end of line
        x = 0;
        ++row;
        break;
      case 1:  // end of bitmap
        end = at;
        return vorlane::Error::kNone;
      case 2:  // a move
        if (file.size() - at < 2)
          return Refuse(reason, vorlane::Error::kTruncatedBitmap, "truncated bitmap: the file ends inside a run-length code");
        x += file[at];
        row += file[at + 1];
        at += 2;
        break;
      default: {  // indices as they are
        const std::size_t bytes = four ? (value + 1u) / 2 : value;
        const std::size_t padded = bytes + bytes % 2;
        if (file.size() - at < padded)
          return Refuse(reason, vorlane::Error::kTruncatedBitmap, "truncated bitmap: the file ends inside a run-length code");
        if (outside(value))
          return Refuse(reason, vorlane::Error::kInvalidBitmap,
                        "invalid bitmap: the pixels at byte " + std::to_string(codeAt) +
                            " go past the picture's edge and its row's padding");
        for (int i = 0; i < value && x + i < layout.width; ++i) {
          const std::uint8_t byte = file[at + static_cast<std::size_t>(four ? i / 2 : i)];
          const int index = !four ? byte : i % 2 == 0 ? byte >> 4 : byte & 15;
          if (!check(x + i, index)) return vorlane::Error::kInvalidBitmap;
          put(x + i, row, index);
        }
        x += value;
        at += padded;
      }
    }
  }
}

}  // namespace

vorlane::Error CheckPixelRows(std::span<const std::uint8_t> file, const BitmapLayout& layout, std::int64_t stride,
                           std::int64_t lastRowBytes, std::string& reason) {
  const std::uint64_t available = file.size() > layout.pixelOffset ? file.size() - layout.pixelOffset : 0;
  std::uint64_t needed = 0;
  if (layout.width > 0 && layout.rows > 0) {
    if (static_cast<std::uint64_t>(layout.rows - 1) > available / static_cast<std::uint64_t>(stride))
      needed = UINT64_MAX;  // far more rows than the file holds
    else
      needed = static_cast<std::uint64_t>(layout.rows - 1) * static_cast<std::uint64_t>(stride) +
               static_cast<std::uint64_t>(lastRowBytes);
  }
  if (needed <= available) return vorlane::Error::kNone;
  const std::string promised = needed == UINT64_MAX ? "more than " + std::to_string(available) : std::to_string(needed);
  return Refuse(reason, vorlane::Error::kTruncatedBitmap,
                "truncated bitmap: its header promises " + promised + " bytes of pixels, the file holds " +
                    std::to_string(available));
}

vorlane::Error ConvertIndexed(std::span<const std::uint8_t> file, const BitmapLayout& layout, const ColourTable& table,
                           BitmapImage& image, std::vector<std::uint8_t>& converted, std::string& reason) {
  const int bits = layout.bitCount;
  const std::int64_t rowBits = std::int64_t{layout.width} * bits;
  const std::int64_t stride = (rowBits + 31) / 32 * 4;
  if (const vorlane::Error error = CheckPixelRows(file, layout, stride, (rowBits + 7) / 8, reason);
      error != vorlane::Error::kNone)
    return error;
  const Palette palette(table);
  std::uint8_t* out = Allocate(layout, image, converted);
  const unsigned mask = (1u << bits) - 1;
  for (std::int64_t stored = 0; stored < layout.rows && layout.width > 0; ++stored) {
    const std::uint8_t* row = file.data() + layout.pixelOffset + stored * stride;
    const std::int64_t y = PictureRow(layout, stored);
    std::uint8_t* pixel = out + y * 3 * std::int64_t{layout.width};
    for (std::int64_t x = 0; x < layout.width; ++x, pixel += 3) {
      const std::int64_t bit = x * bits;  // from the row's first byte, most significant bit first
      const int index = static_cast<int>((row[bit / 8] >> (8 - bits - bit % 8)) & mask);
      if (!palette.known[index]) return Refuse(reason, vorlane::Error::kInvalidBitmap, BadIndex(x, y, index, table.count));
      pixel[0] = palette.bgr[index][0];
      pixel[1] = palette.bgr[index][1];
      pixel[2] = palette.bgr[index][2];
    }
  }
  return vorlane::Error::kNone;
}

vorlane::Error ConvertRunLength(std::span<const std::uint8_t> file, const BitmapLayout& layout, const ColourTable& table,
                             BitmapImage& image, std::vector<std::uint8_t>& converted, std::string& reason) {
  if (file.size() < layout.pixelOffset)
    return Refuse(reason, vorlane::Error::kTruncatedBitmap,
                  "truncated bitmap: its pixel data offset " + std::to_string(layout.pixelOffset) +
                      " lies past the end of the file");
  const Palette palette(table);
  // A first walk checks the codes and finds their end, which bounds the
  // picture before anything is allocated for it.
  std::size_t end = 0;
  if (const vorlane::Error error = WalkRunLength(
          file, layout, palette, table.count, [](std::int64_t, std::int64_t, int) {}, end, reason);
      error != vorlane::Error::kNone)
    return error;
  const std::int64_t codes = static_cast<std::int64_t>(end - layout.pixelOffset);
  const std::int64_t pixels = std::int64_t{layout.width} * layout.rows;
  if (pixels > kRunLengthFreePixels && pixels > kRunLengthPixelsPerByte * codes)
    return Refuse(reason, vorlane::Error::kInvalidBitmap,
                  "invalid bitmap: " + std::to_string(layout.width) + " x " + std::to_string(layout.rows) +
                      " pixels from " + std::to_string(codes) + " bytes of run-length codes (at most " +
                      std::to_string(kRunLengthPixelsPerByte) + " pixels per byte are taken)");
  // Pixels no code sets take the first colour of the table.
  std::uint8_t* out = Allocate(layout, image, converted);
  for (std::int64_t i = 0; i < pixels; ++i) {
    out[3 * i] = palette.bgr[0][0];
    out[3 * i + 1] = palette.bgr[0][1];
    out[3 * i + 2] = palette.bgr[0][2];
  }
  const auto put = [&](std::int64_t x, std::int64_t stored, int index) {
    std::uint8_t* pixel = out + 3 * (PictureRow(layout, stored) * layout.width + x);
    pixel[0] = palette.bgr[index][0];
    pixel[1] = palette.bgr[index][1];
    pixel[2] = palette.bgr[index][2];
  };
  return WalkRunLength(file, layout, palette, table.count, put, end, reason);
}

vorlane::Error ConvertBitFields(std::span<const std::uint8_t> file, const BitmapLayout& layout, const ChannelMasks& masks,
                             BitmapImage& image, std::vector<std::uint8_t>& converted, std::string& reason) {
  static const char* const kNames[4] = {"red", "green", "blue", "alpha"};
  const int bits = layout.bitCount;
  int shift[4] = {}, width[4] = {};
  std::uint32_t seen = 0;
  for (int c = 0; c < 4; ++c) {
    const std::uint32_t mask = masks.mask[c];
    const std::string name = std::string("its ") + kNames[c] + " mask ";
    if (mask == 0) {
      if (c < 3) return Refuse(reason, vorlane::Error::kInvalidBitmap, "invalid bitmap: " + name + "is 0");
      continue;
    }
    if (bits < 32 && (mask >> bits) != 0)
      return Refuse(reason, vorlane::Error::kInvalidBitmap, "invalid bitmap: " + name + Hex(mask) + " lies outside its " +
                                                       std::to_string(bits) + "-bit pixels");
    shift[c] = std::countr_zero(mask);
    width[c] = std::popcount(mask);
    if (((mask >> shift[c]) & ((mask >> shift[c]) + 1)) != 0)
      return Refuse(reason, vorlane::Error::kInvalidBitmap, "invalid bitmap: " + name + Hex(mask) + " is not one run of bits");
    if (width[c] > 8 && c < 3)
      return Refuse(reason, vorlane::Error::kUnsupportedBitmap,
                    "unsupported bitmap: " + name + Hex(mask) + " has " + std::to_string(width[c]) +
                        " bits; bit fields of up to 8 bits per channel can be converted");
    if ((seen & mask) != 0) return Refuse(reason, vorlane::Error::kInvalidBitmap, "invalid bitmap: its bit-field masks overlap");
    seen |= mask;
  }
  const int bytesPerPixel = bits / 8;
  const std::int64_t stride = RowStride(layout.width, bytesPerPixel);
  if (const vorlane::Error error =
          CheckPixelRows(file, layout, stride, std::int64_t{layout.width} * bytesPerPixel, reason);
      error != vorlane::Error::kNone)
    return error;

  std::uint8_t wide[3][256];
  for (int c = 0; c < 3; ++c)
    for (std::uint32_t v = 0; v < (1u << width[c]); ++v) wide[c][v] = Widen(v, width[c]);
  const std::uint32_t alpha = masks.mask[3];
  bool opaque = true;
  std::uint8_t* out = Allocate(layout, image, converted);
  for (std::int64_t stored = 0; stored < layout.rows && layout.width > 0; ++stored) {
    const std::uint8_t* in = file.data() + layout.pixelOffset + stored * stride;
    std::uint8_t* pixel = out + PictureRow(layout, stored) * 3 * std::int64_t{layout.width};
    for (std::int32_t x = 0; x < layout.width; ++x, in += bytesPerPixel, pixel += 3) {
      std::uint32_t value = 0;
      for (int i = bytesPerPixel - 1; i >= 0; --i) value = value << 8 | in[i];
      pixel[0] = wide[2][(value & masks.mask[2]) >> shift[2]];
      pixel[1] = wide[1][(value & masks.mask[1]) >> shift[1]];
      pixel[2] = wide[0][(value & masks.mask[0]) >> shift[0]];
      opaque = opaque && (value & alpha) == alpha;
    }
  }
  if (alpha != 0) image.fourthChannel = opaque ? FourthChannel::kOpaque : FourthChannel::kTransparent;
  return vorlane::Error::kNone;
}

}  // namespace iif
