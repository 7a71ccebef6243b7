// The oracle's bitmap files: a writer of the layouts the tests need and a
// reader of what the codec must read.
#include <algorithm>
#include <climits>

#include "oracle.h"

namespace oracle {
namespace {

constexpr std::uint32_t kRedMask = 0x00FF0000, kGreenMask = 0x0000FF00, kBlueMask = 0x000000FF;

}  // namespace

std::uint64_t RowStride(std::int64_t width, int bytesPerPixel) {
  std::uint64_t stride = static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(bytesPerPixel);
  while (stride % 4 != 0) ++stride;
  return stride;
}

Bytes BitmapOf(const Picture& picture, const BitmapLayout& layout) {
  const int bytesPerPixel = layout.bitsPerPixel / 8;
  const auto stride = static_cast<std::size_t>(RowStride(picture.width, bytesPerPixel));
  const std::size_t masks = layout.infoHeaderSize == 40 ? 4 * static_cast<std::size_t>(layout.masksBehindHeader) : 0;
  const std::size_t offset =
      14 + static_cast<std::size_t>(layout.infoHeaderSize) + masks + static_cast<std::size_t>(layout.gapBytes);
  Bytes file(offset + stride * static_cast<std::size_t>(picture.height), 0);
  // File header: signature, file size, two reserved words, pixel offset.
  file[0] = 'B';
  file[1] = 'M';
  Put32(file, 2, static_cast<std::uint32_t>(file.size()));
  Put32(file, 10, static_cast<std::uint32_t>(offset));
  // Info header: its size, width, height, one plane, bits per pixel, compression; the rest 0.
  Put32(file, 14, static_cast<std::uint32_t>(layout.infoHeaderSize));
  Put32(file, 18, static_cast<std::uint32_t>(picture.width));
  Put32(file, 22, static_cast<std::uint32_t>(layout.topDown ? -picture.height : picture.height));
  Put16(file, 26, 1);
  Put16(file, 28, static_cast<std::uint32_t>(layout.bitsPerPixel));
  Put32(file, 30, layout.compression);
  const std::uint32_t maskValues[4] = {kRedMask, kGreenMask, kBlueMask, layout.alphaMask};
  if (layout.infoHeaderSize >= 108) {
    for (int i = 0; i < 4; ++i) Put32(file, 54 + 4 * static_cast<std::size_t>(i), maskValues[i]);
    Put32(file, 70, 0x73524742);  // "sRGB"
  } else {
    for (int i = 0; i < layout.masksBehindHeader; ++i) Put32(file, 54 + 4 * static_cast<std::size_t>(i), maskValues[i]);
  }
  for (std::size_t i = offset - static_cast<std::size_t>(layout.gapBytes); i < offset; ++i)
    file[i] = static_cast<std::uint8_t>(0xA5 ^ i);
  for (int y = 0; y < picture.height && picture.width > 0; ++y) {
    const int stored = layout.topDown ? y : picture.height - 1 - y;
    const std::size_t row = offset + static_cast<std::size_t>(stored) * stride;
    for (int x = 0; x < picture.width; ++x) {
      const std::size_t at = row + static_cast<std::size_t>(x) * static_cast<std::size_t>(bytesPerPixel);
      const Colour& c = picture.At(x, y);
      file[at] = c.b;
      file[at + 1] = c.g;
      file[at + 2] = c.r;
      if (bytesPerPixel == 4)
        file[at + 3] = layout.fourthBytes.empty()
                           ? layout.fourthByte
                           : layout.fourthBytes.at(static_cast<std::size_t>(y) * static_cast<std::size_t>(picture.width) +
                                                   static_cast<std::size_t>(x));
    }
    for (std::size_t i = static_cast<std::size_t>(picture.width) * static_cast<std::size_t>(bytesPerPixel); i < stride;
         ++i)
      file[row + i] = layout.rowFill;
  }
  return file;
}

std::uint64_t CanonicalBitmapSize(std::int64_t width, std::int64_t height, int bitsPerPixel) {
  return kBitmapHeaderSize + RowStride(width, bitsPerPixel / 8) * static_cast<std::uint64_t>(height);
}

Bytes CanonicalBitmap(const Picture& picture, int bitsPerPixel) {
  BitmapLayout layout;
  layout.bitsPerPixel = bitsPerPixel;
  layout.rowFill = 0;
  return BitmapOf(picture, layout);
}

BitmapReading ReadBitmap(std::span<const std::uint8_t> file) {
  BitmapReading r;
  const auto refuse = [&](const std::string& why) {
    r = BitmapReading{};
    r.refusal = why;
    return r;
  };
  if (file.size() < 2 || file[0] != 'B' || file[1] != 'M') return refuse("no \"BM\" at the start");
  if (file.size() < 18) return refuse("the file ends inside its header");
  const std::uint32_t infoSize = Get32(file, 14);
  if (infoSize < 40 || infoSize > 1024) return refuse("an info header of " + std::to_string(infoSize) + " bytes");
  if (file.size() < 14 + std::size_t{infoSize}) return refuse("the file ends inside its info header");
  const std::uint32_t offBits = Get32(file, 10);
  const auto width = static_cast<std::int32_t>(Get32(file, 18));
  const auto height = static_cast<std::int32_t>(Get32(file, 22));
  const auto bitCount = static_cast<int>(Get16(file, 28));
  const std::uint32_t compression = Get32(file, 30);
  if (bitCount != 24 && bitCount != 32) return refuse(std::to_string(bitCount) + " bits per pixel");
  // Bit fields are read only as the masks of plain B, G, R pixels.
  if (compression != 0 &&
      !(bitCount == 32 && (compression == 3 || compression == 6) && file.size() >= 66 &&
        Get32(file, 54) == kRedMask && Get32(file, 58) == kGreenMask && Get32(file, 62) == kBlueMask))
    return refuse("compression " + std::to_string(compression));
  if (width < 0) return refuse("a negative width");
  if (height == INT32_MIN) return refuse("a height of -2^31");
  if (offBits < 14 + infoSize) return refuse("pixels that start inside the headers");

  const std::int64_t rows = height < 0 ? -std::int64_t{height} : height;
  const int bytesPerPixel = bitCount / 8;
  const std::uint64_t stride = RowStride(width, bytesPerPixel);
  r.used = std::max<std::size_t>(14 + std::size_t{infoSize}, compression != 0 ? 66 : 0);
  if (width > 0 && rows > 0) {
    // Every row but the last with its fill bytes, the last without.
    const std::uint64_t available = file.size() > offBits ? file.size() - offBits : 0;
    const std::uint64_t lastRow = static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(bytesPerPixel);
    if (lastRow > available || static_cast<std::uint64_t>(rows - 1) > (available - lastRow) / stride)
      return refuse("pixel rows that end past the file");
    r.used = std::max<std::size_t>(r.used, offBits + static_cast<std::size_t>(rows - 1) * stride + lastRow);
  }
  r.bitsPerPixel = bitCount;
  r.topDown = height < 0;
  r.picture = Picture{width, static_cast<int>(rows),
                      std::vector<Colour>(static_cast<std::size_t>(width) * static_cast<std::size_t>(rows))};
  for (std::int64_t stored = 0; stored < rows && width > 0; ++stored) {
    const auto y = static_cast<int>(r.topDown ? stored : rows - 1 - stored);
    for (int x = 0; x < width; ++x) {
      const std::size_t at = offBits + static_cast<std::size_t>(stored) * stride +
                             static_cast<std::size_t>(x) * static_cast<std::size_t>(bytesPerPixel);
      r.picture.At(x, y) = {file[at + 2], file[at + 1], file[at]};
    }
  }
  return r;
}

}  // namespace oracle
