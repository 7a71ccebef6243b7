// Uncompressed Windows bitmaps (BMP) as the codec reads and writes them.
//
// Read: a 14-byte file header, an info header of 40 bytes or one of its longer
// versions, then pixel rows from the offset the file header gives, bottom-up
// (positive height) or top-down (negative height), 24 or 32 bits per pixel.
// Written: a 54-byte header and bottom-up rows, no colour table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "files/fourth_channel.h"
#include "vorlane/iif.hpp"

namespace iif {

inline constexpr std::size_t kBitmapHeaderSize = 54;  // file header + 40-byte info header

// Bytes of a bitmap row: width x bytes per pixel raised to a multiple of 4.
constexpr std::int64_t RowStride(std::int64_t width, int bytesPerPixel) {
  return (width * bytesPerPixel + 3) / 4 * 4;
}

enum class BitmapError {
  kNone,
  kNotBitmap,    // it does not start with "BM"
  kTruncated,    // it ends inside its headers or its pixels
  kUnsupported,  // a kind of bitmap IIF does not take: palette, 16-bit, compressed...
  kInvalid,      // header values no bitmap has
};

// Reads the headers of `file` and points `image` at its pixel rows, which stay
// in `file` (B, G, R, and a fourth byte in 32-bit ones). On a refusal returns
// why, with `reason` in words.
BitmapError ParseBitmap(std::span<const std::uint8_t> file, vorlane::PixelView& image, std::string& reason);

// Looks at the fourth byte of every pixel of `image`, which ParseBitmap took
// from `file`.
FourthChannel ExamineFourthChannel(std::span<const std::uint8_t> file, const vorlane::PixelView& image);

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
