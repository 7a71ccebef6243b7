// Pictures in memory: reading a bitmap or PNG file for encoding, decoding an
// IIF file whole into one.
#include "formats/picture.h"

#include <algorithm>
#include <cctype>
#include <string>

#include "core/iif_format.h"
#include "formats/bitmap_convert.h"
#include "formats/bitmap_file.h"
#include "formats/png_file.h"

namespace iif {

// Turns the bytes of a BMP or PNG file into pixels for encoding, and a decoded IIF file into the
// bytes of a bitmap, a PNG file or bare R, G, B rows. Reading hands the bytes to the parser of the
// given format, copies what it found into the Picture and judges transparency last. Decoding rests
// on CheckDecodable having filled the Decoding's info, since the decoding calls size their buffers
// from it without checking again. A separate path looks at the first bytes of a stream for the
// picture's size and the file's end.
PictureFormat FormatForName(std::string_view path) {
  // Without this test size() - 4 would wrap round for a shorter name and substr would throw.
  if (path.size() < 4) return PictureFormat::kBitmap;
  std::string last(path.substr(path.size() - 4));
  // tolower is undefined for most negative values, so a char outside ASCII goes through unsigned
  // char first.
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
    // The view may point into the buffer, so both are emptied together. sourceChannelBits stays as
    // read: a PNG file refused for its 16 bits still tells 16.
    picture.converted = {};
    picture.pixels = {};
    picture.fourthChannel = FourthChannel::kNone;
    return error;
  }
  // IIF keeps blue, green and red; transparency is lost only when asked for.
  if (picture.fourthChannel == FourthChannel::kTransparent && !rules.dropAlpha) {
    // Unlike after a parser's refusal, the picture keeps its pixels and what was found of its
    // fourth channel.
    reason = "has transparency, which IIF cannot keep";
    return vorlane::Error::kTransparency;
  }
  return vorlane::Error::kNone;
}

namespace {

// Each byte is widened before its shift, as p[0] << 24 in an int could reach the sign bit. The
// bytes 00 00 01 2C give 300.
std::uint32_t LoadU32BigEndian(const std::uint8_t* p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

// A PNG file: its size from IHDR, its length from its chunks walked up to
// IEND (8 bytes of signature, then per chunk a 4-byte length, a 4-byte type,
// the data and a 4-byte CRC).
Announced AnnouncePng(std::span<const std::uint8_t> start) {
  Announced announced;
  std::uint64_t at = 8;
  // A chunk's length and type must both be in. When a chunk reaches past the bytes given, the loop
  // ends with length still 0, which asks the caller for more.
  while (at + 8 <= start.size()) {
    const std::uint8_t* chunk = start.data() + at;
    const std::uint32_t length = LoadU32BigEndian(chunk);
    const bool letters = std::all_of(chunk + 4, chunk + 8, [](std::uint8_t c) {
      return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    });
    if (!letters || length > 0x7FFFFFFFu) {  // no PNG chunk: refused as it is
      announced.refused = true;
      return announced;
    }
    // Only an IHDR right behind the signature gives the size, and only once its width and height
    // are in: 16 bytes from the chunk's start.
    if (at == 8 && std::equal(chunk + 4, chunk + 8, "IHDR") && at + 16 <= start.size()) {
      announced.sized = true;
      announced.width = LoadU32BigEndian(chunk + 8);
      announced.height = LoadU32BigEndian(chunk + 12);
    }
    // The 12 bytes are the length, type and CRC fields. An IHDR at 8 with 13 bytes of data puts
    // the next chunk at 33.
    at += 12 + std::uint64_t{length};
    if (std::equal(chunk + 4, chunk + 8, "IEND")) {
      // This already counts IEND's CRC, whether or not those bytes are in yet: an empty IEND at
      // 100 gives a length of 112.
      announced.length = at;
      return announced;
    }
  }
  return announced;
}

// A bitmap: its size, and where its pixels end by its headers (for
// run-length pixels, as far as the image size or the file size says).
Announced AnnounceBitmap(std::span<const std::uint8_t> start) {
  Announced announced;
  // 14 bytes of file header and the 4 that give the info header's size.
  if (start.size() < 18) return announced;
  const std::uint32_t infoSize = LoadU32(&start[14]);
  const bool core = infoSize == 12;
  announced.refused = !core && (infoSize < 40 || infoSize > 1024);
  // Once the whole info header is in, the fixed offsets below can be read: up to byte 25 for the
  // 12-byte header, up to byte 37 for the longer ones.
  if (announced.refused || start.size() < 14 + std::size_t{infoSize}) return announced;
  const std::uint64_t fileSize = LoadU32(&start[2]), offBits = LoadU32(&start[10]);
  // The 12-byte header holds unsigned 16-bit sides, the longer ones signed 32-bit sides; 64 bits
  // hold either, and the negated height too.
  const std::int64_t width = core ? LoadU16(&start[18]) : LoadI32(&start[18]);
  const std::int64_t height = core ? LoadU16(&start[20]) : LoadI32(&start[22]);
  const int bitCount = core ? LoadU16(&start[24]) : LoadU16(&start[28]);
  const std::uint32_t compression = core ? kBitmapUncompressed : LoadU32(&start[30]);
  announced.refused = width < 0 || height == INT32_MIN;
  if (announced.refused) return announced;
  announced.sized = true;
  announced.width = static_cast<std::uint64_t>(width);
  announced.height = static_cast<std::uint64_t>(height < 0 ? -height : height);
  if (compression == kBitmapUncompressed || compression == kBitmapBitFields || compression == kBitmapAlphaBitFields) {
    // Rows fill whole 32-bit units: 5 pixels of 24 bits are 120 bits, and (120 + 31) / 32 * 4
    // gives 16 bytes.
    const std::uint64_t stride = (announced.width * static_cast<std::uint64_t>(bitCount) + 31) / 32 * 4;
    announced.length = offBits + stride * announced.height;
  } else if (compression == kBitmapRle8 || compression == kBitmapRle4) {
    // The 12-byte header has no such field, but it counts as uncompressed and does not get here.
    // If neither size is of use, length stays 0, not known.
    if (const std::uint32_t imageSize = LoadU32(&start[34]); imageSize != 0)
      announced.length = offBits + imageSize;
    else if (fileSize > offBits)
      announced.length = fileSize;
  } else {
    announced.refused = true;  // a kind the reader refuses
  }
  return announced;
}

}  // namespace

Announced AnnouncePicture(std::span<const std::uint8_t> start) {
  PictureFormat format;
  std::string reason;
  if (FormatOfContent(start, format, reason))
    return format == PictureFormat::kPng ? AnnouncePng(start) : AnnounceBitmap(start);
  // What may still become "BM" or the PNG signature is not refused yet.
  constexpr std::uint8_t kBitmapStart[2] = {'B', 'M'};
  // No bytes at all compare equal, so an empty start is not refused; a single byte has to be 'B'
  // or the first of the PNG signature.
  const bool maybeBitmap = start.size() < 2 && std::equal(start.begin(), start.end(), kBitmapStart);
  Announced announced;
  announced.refused = !maybeBitmap && !MayBePngSignature(start);
  return announced;
}

std::uint64_t PictureFileLength(std::span<const std::uint8_t> start, const PictureLimits& limits) {
  const Announced announced = AnnouncePicture(start);
  std::string reason;
  // The size is judged as soon as it is in, even while the length is still unknown.
  if (announced.refused || (announced.sized && !limits.Admit(announced.width, announced.height, reason)))
    return start.size();
  return announced.length;
}

std::uint64_t IifFileLength(std::span<const std::uint8_t> start, const PictureLimits& limits) {
  if (start.size() < vorlane::kHeaderSize) return 0;
  vorlane::ImageInfo info;
  const vorlane::Error error = vorlane::ReadInfo(start.first(vorlane::kHeaderSize), info);
  // ReadInfo gets the header alone, so a report of a missing payload is expected here and the info
  // is used all the same.
  if (error != vorlane::Error::kNone && error != vorlane::Error::kTruncatedPayload) return vorlane::kHeaderSize;
  std::string reason;
  if (!limits.Admit(static_cast<std::uint32_t>(info.width), static_cast<std::uint32_t>(info.height), reason))
    return vorlane::kHeaderSize;
  return vorlane::kHeaderSize + static_cast<std::uint64_t>(info.payloadSize);
}

vorlane::Error CheckDecodable(Decoding& decoding, const PictureLimits& limits, std::string& reason) {
  if (const vorlane::Error error = decoding.codec.ReadInfo(decoding.iif, decoding.info);
      error != vorlane::Error::kNone) {
    reason = decoding.codec.LastMessage();
    return error;
  }
  const vorlane::ImageInfo& info = decoding.info;
  if (!limits.Admit(static_cast<std::uint32_t>(info.width), static_cast<std::uint32_t>(info.height), reason))
    return vorlane::Error::kLimitExceeded;
  // DecodePicture casts BitmapFileSize's result to size_t without a look at -1, so this test has
  // to come before it.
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
    // WritePng takes rows without gaps, so the picture is decoded whole into a buffer of its own
    // first.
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
    // Emptied before it grows, so that the old bytes are not copied into the new allocation.
    if (out.capacity() < fileSize) out = {};
    out.resize(fileSize);
  }
  WriteBitmapHeader(out.data(), info.width, info.height, bytesPerPixel);
  // The bytes that fill up each row are no pixels, and a reused vector would otherwise keep old
  // ones there.
  ClearRowFill(out.data(), info.width, info.height, bytesPerPixel);
  const vorlane::Error error = decoding.codec.Decode(
      decoding.iif, BitmapPixels(out.data(), info.width, info.height, bytesPerPixel), decoding.options);
  // After a failure `out` still has its full size and a header, so only the returned error tells
  // it from a good file.
  if (error != vorlane::Error::kNone) reason = decoding.codec.LastMessage();
  return error;
}

}  // namespace iif
