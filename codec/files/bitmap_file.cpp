// Uncompressed bitmaps: reading their headers and pixels, judging the fourth byte, writing the 54-byte header.
#include "files/bitmap_file.h"

#include <algorithm>
#include <cstring>

#include "core/iif_format.h"

namespace iif {
namespace {

constexpr std::uint32_t kUncompressed = 0;  // BI_RGB
constexpr std::uint32_t kBitFields = 3;     // BI_BITFIELDS
constexpr std::uint32_t kAlphaBitFields = 6;

const char* const kConvertible = "24- and 32-bit uncompressed bitmaps can be converted";

std::string CompressionName(std::uint32_t compression) {
  switch (compression) {
    case 1: return "RLE8";
    case 2: return "RLE4";
    case 3: return "bit-field";
    case 4: return "JPEG";
    case 5: return "PNG";
    case 6: return "alpha bit-field";
    default: return "type " + std::to_string(compression);
  }
}

// 32-bit pixels whose masks put blue, green and red in bytes 0, 1 and 2 are
// plain B, G, R, X pixels whatever the compression field calls them.
bool HasPlainMasks(std::span<const std::uint8_t> file) {
  if (file.size() < 66) return false;
  return LoadU32(&file[54]) == 0x00FF0000 && LoadU32(&file[58]) == 0x0000FF00 &&
         LoadU32(&file[62]) == 0x000000FF;
}

// The alpha mask a bit-field header declares, or 0. It follows the three
// colour masks: inside an info header of 56 bytes or more, or behind a 40-byte
// one whose compression says four masks follow; both put it at byte 66.
std::uint32_t AlphaMask(std::span<const std::uint8_t> file) {
  if (file.size() < 70) return 0;
  const std::uint32_t infoSize = LoadU32(&file[14]);
  const std::uint32_t compression = LoadU32(&file[30]);
  const bool declared = compression == kAlphaBitFields || (compression == kBitFields && infoSize >= 56);
  return declared ? LoadU32(&file[66]) : 0;
}

}  // namespace

FourthChannel ExamineFourthChannel(std::span<const std::uint8_t> file, const vorlane::PixelView& image) {
  if (vorlane::BytesPerPixel(image.order) != 4) return FourthChannel::kNone;
  // No pixels, nothing to lose; and no walk down the rows of an image without
  // columns, however many its header claims.
  if (image.width == 0 || image.height == 0) return FourthChannel::kEmpty;
  // Blue, green and red fill bytes 0 to 2, so an alpha channel can only be in byte 3.
  const auto alpha = static_cast<std::uint8_t>(AlphaMask(file) >> 24);
  std::uint8_t any = 0;     // the fourth bytes ORed: 0 when all are
  std::uint8_t all = 0xFF;  // the fourth bytes ANDed with the mask
  for (int y = 0; y < image.height; ++y) {
    const std::uint8_t* pixel = image.pixels + y * image.stride;
    for (int x = 0; x < image.width; ++x, pixel += 4) {
      any |= pixel[3];
      all &= pixel[3] | static_cast<std::uint8_t>(~alpha);
    }
  }
  if (alpha != 0) return (all & alpha) == alpha ? FourthChannel::kOpaque : FourthChannel::kTransparent;
  return any == 0 ? FourthChannel::kEmpty : FourthChannel::kNonZero;
}

BitmapError ParseBitmap(std::span<const std::uint8_t> file, vorlane::PixelView& image, std::string& reason) {
  const auto refuse = [&reason](BitmapError error, std::string text) {
    reason = std::move(text);
    return error;
  };
  if (file.size() < 2 || file[0] != 'B' || file[1] != 'M')
    return refuse(BitmapError::kNotBitmap, "not a BMP file (it does not start with \"BM\")");
  if (file.size() < 18) return refuse(BitmapError::kTruncated, "truncated bitmap: the file ends inside its header");
  const std::uint32_t infoSize = LoadU32(&file[14]);
  if (infoSize < 40 || infoSize > 1024)
    return refuse(BitmapError::kUnsupported,
                  "unsupported bitmap: a " + std::to_string(infoSize) + "-byte info header; " + kConvertible);
  if (file.size() < 14 + std::size_t{infoSize})
    return refuse(BitmapError::kTruncated, "truncated bitmap: the file ends inside its header");

  const std::uint32_t offBits = LoadU32(&file[10]);
  const std::int32_t width = LoadI32(&file[18]);
  const std::int32_t height = LoadI32(&file[22]);
  const int bitCount = LoadU16(&file[28]);
  const std::uint32_t compression = LoadU32(&file[30]);

  if (bitCount != 24 && bitCount != 32)
    return refuse(BitmapError::kUnsupported,
                  "unsupported bitmap: " + std::to_string(bitCount) + " bits per pixel; " + kConvertible);
  const bool plain = compression == kUncompressed ||
                     (bitCount == 32 && (compression == kBitFields || compression == kAlphaBitFields) &&
                      HasPlainMasks(file));
  if (!plain)
    return refuse(BitmapError::kUnsupported,
                  "unsupported bitmap: " + CompressionName(compression) + " compression; " + kConvertible);
  if (width < 0) return refuse(BitmapError::kInvalid, "invalid bitmap: negative width " + std::to_string(width));
  if (height == INT32_MIN) return refuse(BitmapError::kInvalid, "invalid bitmap: height " + std::to_string(height));
  if (offBits < 14 + infoSize)
    return refuse(BitmapError::kInvalid,
                  "invalid bitmap: its pixel data offset " + std::to_string(offBits) + " lies inside its header");

  const bool topDown = height < 0;
  const std::int64_t rows = topDown ? -std::int64_t{height} : height;
  const int bytesPerPixel = bitCount / 8;
  const std::int64_t stride = RowStride(width, bytesPerPixel);
  // The fill bytes of the last row are never read, so a file may lack them.
  const std::uint64_t available = file.size() > offBits ? file.size() - offBits : 0;
  std::uint64_t needed = 0;
  if (width > 0 && rows > 0) {
    const std::uint64_t lastRow = static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(bytesPerPixel);
    if (static_cast<std::uint64_t>(rows - 1) > (available / static_cast<std::uint64_t>(stride)))
      needed = UINT64_MAX;  // far more rows than the file holds
    else
      needed = static_cast<std::uint64_t>(rows - 1) * static_cast<std::uint64_t>(stride) + lastRow;
  }
  if (needed > available) {
    std::string promised = needed == UINT64_MAX
                               ? "more than " + std::to_string(available)
                               : std::to_string(needed);
    return refuse(BitmapError::kTruncated, "truncated bitmap: its header promises " + promised +
                                               " bytes of pixels, the file holds " + std::to_string(available));
  }

  // The view starts at the top row of the picture: the last row stored in a
  // bottom-up file, the first in a top-down one.
  image.width = width;
  image.height = static_cast<int>(rows);
  image.order = bytesPerPixel == 4 ? vorlane::ChannelOrder::kBgrx : vorlane::ChannelOrder::kBgr;
  const std::uint8_t* pixels = file.data() + std::min<std::size_t>(offBits, file.size());
  if (topDown || rows == 0 || width == 0) {
    image.pixels = pixels;
    image.stride = static_cast<std::ptrdiff_t>(stride);
  } else {
    image.pixels = pixels + static_cast<std::ptrdiff_t>(rows - 1) * stride;
    image.stride = -static_cast<std::ptrdiff_t>(stride);
  }
  return BitmapError::kNone;
}

std::int64_t BitmapFileSize(std::int64_t width, std::int64_t height, int bytesPerPixel) {
  if (width < 0 || height < 0) return -1;
  const std::int64_t stride = RowStride(width, bytesPerPixel);
  if (height != 0 && stride > (std::int64_t{UINT32_MAX} - std::int64_t{kBitmapHeaderSize}) / height) return -1;
  return std::int64_t{kBitmapHeaderSize} + stride * height;
}

void WriteBitmapHeader(std::uint8_t* header, std::int32_t width, std::int32_t height, int bytesPerPixel) {
  std::memset(header, 0, kBitmapHeaderSize);
  header[0] = 'B';
  header[1] = 'M';
  StoreU32(header + 2, static_cast<std::uint32_t>(BitmapFileSize(width, height, bytesPerPixel)));
  StoreU32(header + 10, kBitmapHeaderSize);
  StoreU32(header + 14, 40);
  StoreU32(header + 18, static_cast<std::uint32_t>(width));
  StoreU32(header + 22, static_cast<std::uint32_t>(height));
  StoreU16(header + 26, 1);
  StoreU16(header + 28, static_cast<std::uint16_t>(bytesPerPixel * 8));
  // Compression 0 (uncompressed), image size 0 and the rest stay zero.
}

vorlane::MutablePixelView BitmapPixels(std::uint8_t* file, std::int32_t width, std::int32_t height,
                                       int bytesPerPixel) {
  const auto stride = static_cast<std::ptrdiff_t>(RowStride(width, bytesPerPixel));
  std::uint8_t* rows = file + kBitmapHeaderSize;
  return {height > 0 ? rows + (height - 1) * stride : rows, width, height, -stride,
          bytesPerPixel == 4 ? vorlane::ChannelOrder::kBgrx : vorlane::ChannelOrder::kBgr};
}

void ClearRowFill(std::uint8_t* file, std::int32_t width, std::int32_t height, int bytesPerPixel) {
  const auto stride = static_cast<std::size_t>(RowStride(width, bytesPerPixel));
  const auto used = static_cast<std::size_t>(width) * static_cast<std::size_t>(bytesPerPixel);
  if (used == stride) return;
  for (std::int32_t y = 0; y < height; ++y)
    std::memset(file + kBitmapHeaderSize + static_cast<std::size_t>(y) * stride + used, 0, stride - used);
}

}  // namespace iif
