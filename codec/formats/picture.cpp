// Pictures in memory: reading a bitmap or PNG file for encoding, decoding an
// IIF file whole into one.
#include "formats/picture.h"

#include <cctype>

#include "formats/bitmap_file.h"
#include "formats/png_file.h"

namespace iif {

PictureFormat FormatForName(std::string_view path) {
  if (path.size() < 4) return PictureFormat::kBitmap;
  std::string last(path.substr(path.size() - 4));
  for (char& c : last) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return last == ".png" ? PictureFormat::kPng : PictureFormat::kBitmap;
}

bool FormatOfContent(std::span<const std::uint8_t> file, PictureFormat& format, std::string& reason) {
  if (HasPngSignature(file)) {
    format = PictureFormat::kPng;
    return true;
  }
  if (file.size() >= 2 && file[0] == 'B' && file[1] == 'M') {
    format = PictureFormat::kBitmap;
    return true;
  }
  reason = "not a BMP or PNG file (it starts with neither \"BM\" nor the PNG signature)";
  return false;
}

vorlane::Error ReadPicture(std::span<const std::uint8_t> file, PictureFormat format, const ReadRules& rules,
                           Picture& picture, std::string& reason) {
  picture.pixels = {};
  picture.fourthChannel = FourthChannel::kNone;
  picture.sourceChannelBits = 8;
  vorlane::Error error;
  if (format == PictureFormat::kPng) {
    PngImage image;
    error = ReadPng(file, rules.reduceSixteenBits, rules.limits, picture.converted, image, reason);
    picture.sourceChannelBits = image.bitDepth;
    picture.pixels = image.pixels;
    picture.fourthChannel = image.fourthChannel;
  } else {
    BitmapImage image;
    error = ParseBitmap(file, rules.limits, image, picture.converted, reason);
    picture.pixels = image.pixels;
    picture.fourthChannel = image.fourthChannel;
  }
  if (error != vorlane::Error::kNone) {
    picture.converted = {};
    picture.pixels = {};
    picture.fourthChannel = FourthChannel::kNone;
    return error;
  }
  // IIF keeps blue, green and red; transparency is lost only when asked for.
  if (picture.fourthChannel == FourthChannel::kTransparent && !rules.dropAlpha) {
    reason = "has transparency, which IIF cannot keep";
    return vorlane::Error::kTransparency;
  }
  return vorlane::Error::kNone;
}

vorlane::Error CheckDecodable(Decoding& decoding, std::string& reason) {
  if (const vorlane::Error error = decoding.codec.ReadInfo(decoding.iif, decoding.info);
      error != vorlane::Error::kNone) {
    reason = decoding.codec.LastMessage();
    return error;
  }
  const vorlane::ImageInfo& info = decoding.info;
  if (BitmapFileSize(info.width, info.height, info.bitsPerPixel / 8) < 0) {
    reason = "image too large: a " + std::to_string(info.width) + " x " + std::to_string(info.height) +
             " bitmap exceeds the 4 GiB a BMP file can hold";
    return vorlane::Error::kImageTooLarge;
  }
  return vorlane::Error::kNone;
}

vorlane::Error DecodeRgb(const Decoding& decoding, std::vector<std::uint8_t>& rgb, std::string& reason) {
  const vorlane::ImageInfo& info = decoding.info;
  rgb.resize(3 * static_cast<std::size_t>(info.width) * static_cast<std::size_t>(info.height));
  const vorlane::Error error = decoding.codec.Decode(
      decoding.iif,
      {rgb.data(), info.width, info.height, 3 * static_cast<std::ptrdiff_t>(info.width), vorlane::ChannelOrder::kRgb},
      decoding.options);
  if (error != vorlane::Error::kNone) reason = decoding.codec.LastMessage();
  return error;
}

vorlane::Error DecodePicture(const Decoding& decoding, PictureFormat format, std::vector<std::uint8_t>& out,
                             std::string& reason) {
  const vorlane::ImageInfo& info = decoding.info;
  if (format == PictureFormat::kPng) {
    std::vector<std::uint8_t> rgb;
    if (const vorlane::Error error = DecodeRgb(decoding, rgb, reason); error != vorlane::Error::kNone) return error;
    return WritePng({rgb.data(), info.width, info.height, 3 * static_cast<std::ptrdiff_t>(info.width),
                     vorlane::ChannelOrder::kRgb},
                    out, reason)
               ? vorlane::Error::kNone
               : vorlane::Error::kCannotWrite;
  }
  // Every byte of the bitmap is written below, so a vector of the right size
  // is taken as it is.
  const int bytesPerPixel = info.bitsPerPixel / 8;
  const auto fileSize = static_cast<std::size_t>(BitmapFileSize(info.width, info.height, bytesPerPixel));
  if (out.size() != fileSize) {
    if (out.capacity() < fileSize) out = {};
    out.resize(fileSize);
  }
  WriteBitmapHeader(out.data(), info.width, info.height, bytesPerPixel);
  ClearRowFill(out.data(), info.width, info.height, bytesPerPixel);
  const vorlane::Error error = decoding.codec.Decode(
      decoding.iif, BitmapPixels(out.data(), info.width, info.height, bytesPerPixel), decoding.options);
  if (error != vorlane::Error::kNone) reason = decoding.codec.LastMessage();
  return error;
}

}  // namespace iif
