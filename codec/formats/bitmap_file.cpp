// Bitmaps: reading their headers, finding or converting their pixels, judging the fourth byte, writing the 54-byte header.
#include "formats/bitmap_file.h"

#include <algorithm>
#include <cstring>

#include "core/iif_format.h"
#include "formats/bitmap_convert.h"

namespace iif {
namespace {

constexpr std::uint32_t kOs2HeaderSize = 64;  // OS/2 2.x, whose compression 3 and 4 mean Huffman and RLE24
constexpr std::uint32_t kCoreHeaderSize = 12; // OS/2 1.x: 16-bit sizes, 3-byte colour-table entries

// With these masks blue, green and red already lie in bytes 0, 1 and 2 of a 32-bit pixel, so
// ParseBitmap can view the file's own bytes instead of converting them. The 66 bytes asked for
// cover the three masks at 54 to 65.
bool HasPlainMasks(std::span<const std::uint8_t> file) {
  return file.size() >= 66 && LoadU32(&file[54]) == 0x00FF0000 && LoadU32(&file[58]) == 0x0000FF00 &&
         LoadU32(&file[62]) == 0x000000FF;
}

// Whether a bit-field header declares an alpha mask: inside an info header of
// 56 bytes or more, or behind a shorter one whose compression says four masks
// follow; both put it at byte 66, behind the three colour masks at 54.
bool DeclaresAlphaMask(std::uint32_t infoSize, std::uint32_t compression) {
  // With compression 3 behind a header shorter than 56 bytes, byte 66 is no longer part of the
  // masks but may be pixel data, so it must not be read as an alpha mask.
  return compression == kBitmapAlphaBitFields || (compression == kBitmapBitFields && infoSize >= 56);
}

// The alpha mask a bit-field header declares, or 0.
std::uint32_t AlphaMask(std::span<const std::uint8_t> file) {
  // 70 bytes take in the mask at 66 to 69 and also the header fields at 14 and 30 read next. A
  // shorter file counts as having no alpha mask.
  if (file.size() < 70) return 0;
  return DeclaresAlphaMask(LoadU32(&file[14]), LoadU32(&file[30])) ? LoadU32(&file[66]) : 0;
}

bool IsValidBitCount(int bitCount) {
  switch (bitCount) {
    case 1: case 2: case 4: case 8: case 16: case 24: case 32: return true;
    default: return false;
  }
}

}  // namespace

// ORs and ANDs the fourth bytes in one pass, then judges them by whether the header declares an
// alpha mask. It walks by the view's signed stride, so bottom-up and top-down pictures work alike.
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
      // Bits outside the mask are set to 1 first, so they cannot clear anything in `all`. With
      // mask 0xF0, a byte 0xF3 gives 0xFF and leaves `all` as it was; 0x73 gives 0x7F, and 0x7F &
      // 0xF0 is 0x70, not 0xF0, so the picture is transparent.
      all &= pixel[3] | static_cast<std::uint8_t>(~alpha);
    }
  }
  // A declared mask decides between opaque and transparent. Without one, nothing says what the
  // fourth byte means, so the result just tells whether some of them are set.
  if (alpha != 0) return (all & alpha) == alpha ? FourthChannel::kOpaque : FourthChannel::kTransparent;
  return any == 0 ? FourthChannel::kEmpty : FourthChannel::kNonZero;
}

// Checks the header from the outside in, then takes one of two ways. Plain 24- and 32-bit pixels
// are viewed where they lie, so `image` points into `file` and `converted` is left alone; the
// other kinds are converted and `image` points into `converted`. Whichever buffer it is must
// outlive the view.
vorlane::Error ParseBitmap(std::span<const std::uint8_t> file, const PictureLimits& limits, BitmapImage& image,
                           std::vector<std::uint8_t>& converted, std::string& reason) {
  image = {};
  const auto refuse = [&reason](vorlane::Error error, std::string text) {
    reason = std::move(text);
    return error;
  };
  if (file.size() < 2 || file[0] != 'B' || file[1] != 'M')
    return refuse(vorlane::Error::kNotBitmap, "not a BMP file (it does not start with \"BM\")");
  // 14 bytes of file header and the 4-byte info header size read next.
  if (file.size() < 18) return refuse(vorlane::Error::kTruncatedBitmap, "truncated bitmap: the file ends inside its header");
  const std::uint32_t infoSize = LoadU32(&file[14]);
  const bool core = infoSize == kCoreHeaderSize;
  // The upper bound also keeps 14 + infoSize from wrapping in the 32-bit comparison with offBits
  // below.
  if (!core && (infoSize < 40 || infoSize > 1024))
    return refuse(vorlane::Error::kUnsupportedBitmap, "unsupported bitmap: a " + std::to_string(infoSize) +
                                                 "-byte info header (12, and 40 to 1024, can be read)");
  // From here on the fixed header fields can be read without further checks: a core header ends at
  // byte 26, the shortest info header at 54.
  if (file.size() < 14 + std::size_t{infoSize})
    return refuse(vorlane::Error::kTruncatedBitmap, "truncated bitmap: the file ends inside its header");

  const std::uint32_t offBits = LoadU32(&file[10]);
  std::int32_t width, height;
  int bitCount;
  std::uint32_t compression = kBitmapUncompressed;
  if (core) {
    // The core header's sizes are unsigned 16-bit values, so such a bitmap cannot have a negative
    // height and is bottom-up.
    width = LoadU16(&file[18]);
    height = LoadU16(&file[20]);
    bitCount = LoadU16(&file[24]);
  } else {
    width = LoadI32(&file[18]);
    height = LoadI32(&file[22]);
    bitCount = LoadU16(&file[28]);
    compression = LoadU32(&file[30]);
  }

  // The kinds that hold something else than pixels a bitmap reader can read.
  if (infoSize == kOs2HeaderSize && compression == 3)
    return refuse(vorlane::Error::kUnsupportedBitmap, "unsupported bitmap: OS/2 Huffman compression, which IIF cannot read");
  // Both OS/2 checks must come before the general ones: in a 64-byte header 3 would otherwise pass
  // as bit fields, and 4 would be reported as JPEG.
  if (infoSize == kOs2HeaderSize && compression == 4)
    return refuse(vorlane::Error::kUnsupportedBitmap, "unsupported bitmap: OS/2 RLE24 compression, which IIF cannot read");
  if (compression == 4)
    return refuse(vorlane::Error::kUnsupportedBitmap,
                  "unsupported bitmap: it holds a JPEG image (JPEG compression), which IIF cannot read");
  if (compression == 5)
    return refuse(vorlane::Error::kUnsupportedBitmap,
                  "unsupported bitmap: it holds a PNG image (PNG compression); convert the PNG itself");
  if (compression > kBitmapAlphaBitFields)
    return refuse(vorlane::Error::kUnsupportedBitmap,
                  "unsupported bitmap: compression type " + std::to_string(compression) + ", which IIF cannot read");
  // Comes after the compression checks because JPEG and PNG bitmaps may state 0 bits per pixel;
  // they get the message that names their real kind.
  if (!IsValidBitCount(bitCount))
    return refuse(vorlane::Error::kUnsupportedBitmap, "unsupported bitmap: " + std::to_string(bitCount) +
                                                 " bits per pixel (1, 2, 4, 8, 16, 24 and 32 can be read)");
  const bool runLength = compression == kBitmapRle8 || compression == kBitmapRle4;
  const bool bitFields = compression == kBitmapBitFields || compression == kBitmapAlphaBitFields;
  if (compression == kBitmapRle8 && bitCount != 8)
    return refuse(vorlane::Error::kInvalidBitmap, "invalid bitmap: RLE8 compression of " + std::to_string(bitCount) +
                                             "-bit pixels (it takes 8)");
  if (compression == kBitmapRle4 && bitCount != 4)
    return refuse(vorlane::Error::kInvalidBitmap, "invalid bitmap: RLE4 compression of " + std::to_string(bitCount) +
                                             "-bit pixels (it takes 4)");
  if (bitFields && bitCount < 16)
    return refuse(vorlane::Error::kInvalidBitmap, "invalid bitmap: bit fields in " + std::to_string(bitCount) +
                                             "-bit pixels (they take 16, 24 or 32)");
  if (width < 0) return refuse(vorlane::Error::kInvalidBitmap, "invalid bitmap: negative width " + std::to_string(width));
  // INT32_MIN has no positive counterpart in 32 bits, so the negations of height below would
  // overflow.
  if (height == INT32_MIN) return refuse(vorlane::Error::kInvalidBitmap, "invalid bitmap: height " + std::to_string(height));
  // Also keeps the subtraction that sizes a core header's colour table from wrapping. An offset
  // past the end of the file is left to the checks of the pixel data.
  if (offBits < 14 + infoSize)
    return refuse(vorlane::Error::kInvalidBitmap,
                  "invalid bitmap: its pixel data offset " + std::to_string(offBits) + " lies inside its header");
  if (runLength && height < 0)
    return refuse(vorlane::Error::kInvalidBitmap, "invalid bitmap: run-length compression in a top-down bitmap");
  // The limits are applied to the absolute height and before a conversion can allocate memory for
  // the picture.
  if (!limits.Admit(static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height < 0 ? -height : height), reason))
    return vorlane::Error::kLimitExceeded;

  BitmapLayout layout;
  layout.pixelOffset = offBits;
  layout.width = width;
  layout.topDown = height < 0;
  layout.rows = height < 0 ? -height : height;
  layout.bitCount = bitCount;
  layout.compression = compression;

  ChannelMasks masks;
  if (bitFields) {
    const bool alpha = DeclaresAlphaMask(infoSize, compression);
    if (file.size() < (alpha ? 70u : 66u))
      return refuse(vorlane::Error::kTruncatedBitmap, "truncated bitmap: the file ends inside its bit-field masks");
    // The masks start at byte 54 whether they follow a 40-byte header (14 + 40) or are part of a
    // longer one.
    for (int c = 0; c < (alpha ? 4 : 3); ++c) masks.mask[c] = LoadU32(&file[54 + 4 * static_cast<std::size_t>(c)]);
  } else if (bitCount == 16) {
    // Uncompressed 16-bit pixels carry no masks in the file, so they get fixed ones and go through
    // ConvertBitFields like the rest.
    masks.mask[0] = 0x7C00;  // 5-5-5, the top bit unused
    masks.mask[1] = 0x03E0;
    masks.mask[2] = 0x001F;
  }

  if (bitCount <= 8) {
    // The colour table follows the info header: as many entries as the
    // header says (biClrUsed; all 2^bits when it says 0 or more than that),
    // or for the core header as many as fit before the pixels.
    ColourTable table;
    const std::size_t tableAt = 14 + std::size_t{infoSize};
    const std::uint32_t most = 1u << bitCount;
    std::uint32_t count = most;
    if (core) {
      table.entrySize = 3;
      // The table may fill the gap between header and pixels: an 8-bit bitmap with its pixels at
      // 326 has (326 - 26) / 3 = 100 entries. A gap under 3 bytes leaves none.
      count = std::min<std::uint32_t>(most, (offBits - static_cast<std::uint32_t>(tableAt)) / 3);
      if (count == 0) return refuse(vorlane::Error::kInvalidBitmap, "invalid bitmap: it has no colour table");
    } else if (const std::uint32_t used = LoadU32(&file[46]); used != 0 && used < most) {
      // A 4-bit bitmap that states 10 gets 10 entries, and the conversions refuse a picture pixel
      // with index 10 to 15.
      count = used;
    }
    // The file is known to reach tableAt, so the subtraction cannot wrap.
    if (file.size() - tableAt < std::size_t{count} * static_cast<std::size_t>(table.entrySize))
      return refuse(vorlane::Error::kTruncatedBitmap, "truncated bitmap: the file ends inside its colour table");
    table.entries = file.data() + tableAt;
    table.count = static_cast<int>(count);
    return runLength ? ConvertRunLength(file, layout, table, image, converted, reason)
                     : ConvertIndexed(file, layout, table, image, converted, reason);
  }

  // A 32-bit pixel that is not uncompressed has bit fields by now, since run-length codes were
  // refused at this depth; that makes the mask test meaningful. 24-bit pixels with bit fields are
  // converted whatever their masks.
  const bool direct = (bitCount == 24 && compression == kBitmapUncompressed) ||
                      (bitCount == 32 && (compression == kBitmapUncompressed || HasPlainMasks(file)));
  if (!direct) return ConvertBitFields(file, layout, masks, image, converted, reason);

  const int bytesPerPixel = bitCount / 8;
  const std::int64_t stride = RowStride(width, bytesPerPixel);
  if (const vorlane::Error error = CheckPixelRows(file, layout, stride, std::int64_t{width} * bytesPerPixel, reason);
      error != vorlane::Error::kNone)
    return error;
  // The view starts at the top row of the picture: the last row stored in a
  // bottom-up file, the first in a top-down one.
  const std::int64_t rows = layout.rows;
  image.pixels.width = width;
  image.pixels.height = layout.rows;
  image.pixels.order = bytesPerPixel == 4 ? vorlane::ChannelOrder::kBgrx : vorlane::ChannelOrder::kBgr;
  // An empty picture passes CheckPixelRows even if its offset lies past the end of the file; the
  // clamp keeps the pointer inside the buffer then.
  const std::uint8_t* pixels = file.data() + std::min<std::size_t>(offBits, file.size());
  if (layout.topDown || rows == 0 || width == 0) {
    image.pixels.pixels = pixels;
    image.pixels.stride = static_cast<std::ptrdiff_t>(stride);
  } else {
    // With 3 rows of 12 bytes the view starts 24 bytes in and steps by -12, so its last row is the
    // first one stored.
    image.pixels.pixels = pixels + static_cast<std::ptrdiff_t>(rows - 1) * stride;
    image.pixels.stride = -static_cast<std::ptrdiff_t>(stride);
  }
  image.fourthChannel = ExamineFourthChannel(file, image.pixels);
  return vorlane::Error::kNone;
}

// Returns -1 for a size the header cannot hold: width and height are signed 32-bit fields there,
// the file size an unsigned 32-bit one.
std::int64_t BitmapFileSize(std::int64_t width, std::int64_t height, int bytesPerPixel) {
  if (width < 0 || height < 0 || width > INT32_MAX || height > INT32_MAX) return -1;
  const std::uint64_t bytes =
      BitmapBytes(static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height), bytesPerPixel);
  return bytes > UINT32_MAX ? -1 : static_cast<std::int64_t>(bytes);
}

// `header` needs room for kBitmapHeaderSize bytes. Callers must first make sure that
// BitmapFileSize does not return -1 for these sizes, as the cast would store it as 0xFFFFFFFF.
void WriteBitmapHeader(std::uint8_t* header, std::int32_t width, std::int32_t height, int bytesPerPixel) {
  std::memset(header, 0, kBitmapHeaderSize);
  header[0] = 'B';
  header[1] = 'M';
  StoreU32(header + 2, static_cast<std::uint32_t>(BitmapFileSize(width, height, bytesPerPixel)));
  StoreU32(header + 10, kBitmapHeaderSize);
  StoreU32(header + 14, 40);
  StoreU32(header + 18, static_cast<std::uint32_t>(width));
  // A positive height declares the rows bottom-up, which is the order BitmapPixels lays them out
  // in.
  StoreU32(header + 22, static_cast<std::uint32_t>(height));
  StoreU16(header + 26, 1);
  StoreU16(header + 28, static_cast<std::uint16_t>(bytesPerPixel * 8));
  // Compression 0 (uncompressed), image size 0 and the rest stay zero.
}

// A view for writing a picture from its top row into a file laid out by WriteBitmapHeader. The top
// row goes last in the buffer and the stride is negative; with no rows the pointer stays right
// behind the header.
vorlane::MutablePixelView BitmapPixels(std::uint8_t* file, std::int32_t width, std::int32_t height,
                                       int bytesPerPixel) {
  const auto stride = static_cast<std::ptrdiff_t>(RowStride(width, bytesPerPixel));
  std::uint8_t* rows = file + kBitmapHeaderSize;
  return {height > 0 ? rows + (height - 1) * stride : rows, width, height, -stride,
          bytesPerPixel == 4 ? vorlane::ChannelOrder::kBgrx : vorlane::ChannelOrder::kBgr};
}

// Zeroes the bytes between a row's last pixel and its stride, which lie outside the width of the
// view from BitmapPixels. Three 24-bit pixels use 9 of 12 bytes, so bytes 9 to 11 are cleared.
void ClearRowFill(std::uint8_t* file, std::int32_t width, std::int32_t height, int bytesPerPixel) {
  const auto stride = static_cast<std::size_t>(RowStride(width, bytesPerPixel));
  const auto used = static_cast<std::size_t>(width) * static_cast<std::size_t>(bytesPerPixel);
  if (used == stride) return;
  for (std::int32_t y = 0; y < height; ++y)
    std::memset(file + kBitmapHeaderSize + static_cast<std::size_t>(y) * stride + used, 0, stride - used);
}

}  // namespace iif
