// The bitmaps whose pixels are not 24-bit B, G, R as they stand, converted to
// them: colour-table indices of 1, 2, 4 and 8 bits, uncompressed or
// run-length compressed, and bit-field pixels of 16, 24 and 32 bits.
// ParseBitmap (bitmap_file.h) checks the headers and calls these.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "formats/bitmap_file.h"

namespace iif {

// Compression field values.
inline constexpr std::uint32_t kBitmapUncompressed = 0;  // BI_RGB
inline constexpr std::uint32_t kBitmapRle8 = 1;
inline constexpr std::uint32_t kBitmapRle4 = 2;
inline constexpr std::uint32_t kBitmapBitFields = 3;
inline constexpr std::uint32_t kBitmapAlphaBitFields = 6;

// The header fields a conversion needs, checked by ParseBitmap.
struct BitmapLayout {
  std::uint32_t pixelOffset = 0;  // where the pixel data starts in the file
  std::int32_t width = 0;         // at least 0
  std::int32_t rows = 0;          // at least 0
  bool topDown = false;           // the first row stored is the top one
  int bitCount = 0;
  std::uint32_t compression = kBitmapUncompressed;
};

// A colour table: `count` entries (at least 1) of `entrySize` bytes, B, G, R
// first, inside the file.
struct ColourTable {
  const std::uint8_t* entries = nullptr;
  int count = 0;
  int entrySize = 4;
};

// Bit-field masks of red, green, blue and alpha (0: none), each a single run
// of at most 8 bits, none overlapping, inside the pixel's bits.
struct ChannelMasks {
  std::uint32_t mask[4] = {};
};

// Checks that the file holds `rows` rows of `stride` bytes from the pixel
// offset, the last of them only its `lastRowBytes` (its fill bytes are never
// read, so a file may lack them).
vorlane::Error CheckPixelRows(std::span<const std::uint8_t> file, const BitmapLayout& layout, std::int64_t stride,
                           std::int64_t lastRowBytes, std::string& reason);

// Each fills `converted` with the picture's B, G, R rows from the top and
// points `image.pixels` at them, or refuses with `reason`. They check the
// pixel data against the file before they allocate.
vorlane::Error ConvertIndexed(std::span<const std::uint8_t> file, const BitmapLayout& layout, const ColourTable& table,
                           BitmapImage& image, std::vector<std::uint8_t>& converted, std::string& reason);
vorlane::Error ConvertRunLength(std::span<const std::uint8_t> file, const BitmapLayout& layout, const ColourTable& table,
                             BitmapImage& image, std::vector<std::uint8_t>& converted, std::string& reason);
vorlane::Error ConvertBitFields(std::span<const std::uint8_t> file, const BitmapLayout& layout, const ChannelMasks& masks,
                             BitmapImage& image, std::vector<std::uint8_t>& converted, std::string& reason);

// A run-length bitmap is taken only when its picture has at most this many
// pixels per byte of its codes, or at most kRunLengthFreePixels in all: a
// run covers at most 255 pixels in two bytes, so a file of runs alone stays
// under 128 per byte, and a small file cannot make the reader allocate much.
inline constexpr std::int64_t kRunLengthPixelsPerByte = 256;
inline constexpr std::int64_t kRunLengthFreePixels = 65536;

}  // namespace iif
