// Windows and OS/2 bitmaps (BMP) as the codec reads them, and the bitmaps it
// writes.
//
// Read: a 14-byte file header, an info header (the 12-byte core header of
// OS/2 1.x, the 40-byte one or its longer versions, the 64-byte one of OS/2
// 2.x), a colour table where the pixels index one, then pixel rows from the
// offset the file header gives, bottom-up (positive height) or top-down
// (negative height). Pixels of 1, 2, 4 or 8 bits index the colour table, also
// run-length compressed (RLE8, RLE4); pixels of 16, 24 or 32 bits hold their
// channels where bit-field masks say (16 bits without masks: 5-5-5).
// Uncompressed 24-bit pixels, and 32-bit ones with blue, green and red in
// bytes 0, 1 and 2, are encoded where they are in the file; every other kind
// is converted to 24-bit B, G, R rows first. An n-bit channel becomes 8 bits
// by repeating its bits from the top ((v << 3) | (v >> 2) for 5 bits).
//
// Written: a 54-byte header and bottom-up rows, no colour table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "formats/fourth_channel.h"
#include "formats/picture_limits.h"
#include "vorlane/iif.hpp"

namespace iif {

inline constexpr std::size_t kBitmapHeaderSize = 54;  // file header + 40-byte info header

// Bytes of a bitmap row: width x bytes per pixel raised to a multiple of 4.
constexpr std::int64_t RowStride(std::int64_t width, int bytesPerPixel) {
  return (width * bytesPerPixel + 3) / 4 * 4;
}

// Refusals: kNotBitmap (it does not start with "BM"), kTruncatedBitmap (it
// ends inside its headers, colour table, masks or pixels), kUnsupportedBitmap
// (a kind of bitmap IIF does not take: JPEG or PNG inside, OS/2 Huffman...),
// kInvalidBitmap (header values or pixel data no bitmap has).

// A bitmap as ParseBitmap found it.
struct BitmapImage {
  // The picture to encode: in the file (B, G, R and for 32 bits a fourth
  // byte), or in the converted buffer (B, G, R).
  vorlane::PixelView pixels;
  bool converted = false;
  // What the fourth channel holds. For a converted bitmap: kOpaque or
  // kTransparent where its header declares an alpha mask, else kNone.
  FourthChannel fourthChannel = FourthChannel::kNone;
};

// Reads the headers of `file` and finds its pixels: `image.pixels` points into
// `file` where it can, and otherwise into `converted`, which is filled with the
// picture's B, G, R rows from the top (the caller keeps it for the
// conversion). Nothing is allocated before the headers are checked against
// the bytes present and the picture's size against `limits`
// (kLimitExceeded). On a refusal returns why, with `reason` in words.
vorlane::Error ParseBitmap(std::span<const std::uint8_t> file, const PictureLimits& limits, BitmapImage& image,
                           std::vector<std::uint8_t>& converted, std::string& reason);

// Looks at the fourth byte of every pixel of `image`, 32-bit pixels that
// ParseBitmap found in `file`.
FourthChannel ExamineFourthChannel(std::span<const std::uint8_t> file, const vorlane::PixelView& image);

// Bytes of the bitmap file WriteBitmapHeader describes, header and rows,
// whether or not a bitmap can say so much (sides of at most 2^31 - 1).
constexpr std::uint64_t BitmapBytes(std::uint32_t width, std::uint32_t height, int bytesPerPixel) {
  return kBitmapHeaderSize + static_cast<std::uint64_t>(RowStride(width, bytesPerPixel)) * height;
}

// Size of the bitmap file WriteBitmapHeader describes, or -1 when it is larger
// than a bitmap can say (its size field is 32 bits).
std::int64_t BitmapFileSize(std::int64_t width, std::int64_t height, int bytesPerPixel);

// Fills the 54 header bytes of a bottom-up bitmap with uncompressed rows.
void WriteBitmapHeader(std::uint8_t* header, std::int32_t width, std::int32_t height, int bytesPerPixel);

// The rows of the pixel area behind such a header, as a view to decode into.
vorlane::MutablePixelView BitmapPixels(std::uint8_t* file, std::int32_t width, std::int32_t height,
                                       int bytesPerPixel);

// Sets the fill bytes behind each row's pixels to 0.
void ClearRowFill(std::uint8_t* file, std::int32_t width, std::int32_t height, int bytesPerPixel);

}  // namespace iif
