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

#include "core/image_view.h"

namespace iif {

inline constexpr std::size_t kBitmapHeaderSize = 54;  // file header + 40-byte info header

// Reads the headers of `file` and points `image` at its pixel rows, which stay
// in `file`. Returns an empty string on success, else why the file is refused.
std::string ParseBitmap(std::span<const std::uint8_t> file, ImageView& image);

// What the fourth byte of a 32-bit bitmap's pixels holds, which IIF does not
// keep: only when it carries something is anything lost.
enum class FourthChannel {
  kNone,         // 24 bits per pixel: there is no fourth byte
  kEmpty,        // no alpha mask in the header, and every fourth byte is 0
  kNonZero,      // no alpha mask, and some fourth byte is not 0
  kOpaque,       // an alpha mask, and every pixel is fully opaque
  kTransparent,  // an alpha mask, and some pixel is not fully opaque
};

// Looks at the fourth byte of every pixel of `image`, which ParseBitmap took
// from `file`.
FourthChannel ExamineFourthChannel(std::span<const std::uint8_t> file, const ImageView& image);

// Size of the bitmap file WriteBitmapHeader describes, or -1 when it is larger
// than a bitmap can say (its size field is 32 bits).
std::int64_t BitmapFileSize(std::int64_t width, std::int64_t height, int bytesPerPixel);

// Fills the 54 header bytes of a bottom-up bitmap with uncompressed rows.
void WriteBitmapHeader(std::uint8_t* header, std::int32_t width, std::int32_t height, int bytesPerPixel);

}  // namespace iif
