// Pictures in memory, as a conversion reads and writes them: a bitmap's or a
// PNG file's bytes read into pixels for the codec, and an IIF file decoded
// whole into the bytes of a bitmap or a PNG file. Nothing here touches a file.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "formats/fourth_channel.h"
#include "formats/picture_limits.h"
#include "vorlane/iif.hpp"

namespace iif {

enum class PictureFormat { kBitmap, kPng };

// The format written to `path`: PNG where the name ends in ".png" (any case),
// a bitmap otherwise.
PictureFormat FormatForName(std::string_view path);

// The format of a file by its first bytes: PNG by its signature, a bitmap by
// "BM". False for neither, with `reason` in words.
bool FormatOfContent(std::span<const std::uint8_t> file, PictureFormat& format, std::string& reason);

// How a picture is read.
struct ReadRules {
  // Transparency (an alpha channel that is not fully opaque) is refused
  // (kTransparency), or the picture is taken without it.
  bool dropAlpha = false;
  // A PNG file of 16 bits per channel is refused (kUnsupportedBitmap), or
  // each value is reduced to its high byte (v >> 8).
  bool reduceSixteenBits = false;
  // The largest picture taken (kLimitExceeded beyond), judged on the size
  // its header announces.
  PictureLimits limits;
};

// A picture read for encoding.
struct Picture {
  // B, G, R (and for 32-bit bitmaps a fourth byte) where they are in the
  // file, or R, G, B or B, G, R in `converted`.
  vorlane::PixelView pixels;
  std::vector<std::uint8_t> converted;
  FourthChannel fourthChannel = FourthChannel::kNone;
  int sourceChannelBits = 8;  // per channel as stored: a PNG file's depth, 8 for a bitmap
};

// Reads `file` as `format` into `picture`, whose pixels may point into
// `file`. On a refusal returns why (kNotBitmap, kUnsupportedBitmap,
// kInvalidBitmap, kTruncatedBitmap, kImageTooLarge, kLimitExceeded,
// kTransparency) with
// `reason` in words; `picture` then tells what was found of it.
vorlane::Error ReadPicture(std::span<const std::uint8_t> file, PictureFormat format, const ReadRules& rules,
                           Picture& picture, std::string& reason);

// An IIF file to decode: its header, checked, and the codec that decodes it
// (keeping its threads from one call to the next).
struct Decoding {
  vorlane::Codec& codec;
  std::span<const std::uint8_t> iif;
  vorlane::ImageInfo info;
  vorlane::Options options;
};

// Checks the header of `iif` into `decoding.info`, that the picture is within
// `limits` (kLimitExceeded), and that it can be written: a bitmap (also the
// measure for a PNG file) of at most 4 GiB.
vorlane::Error CheckDecodable(Decoding& decoding, const PictureLimits& limits, std::string& reason);

// What the first bytes of a bitmap or PNG file announce: the picture's size
// (once its header is in), the file's length (once they tell it: where a
// bitmap's pixels end, a PNG file's IEND chunk; 0 before), and whether they
// already show that the file will be refused (no such file, a kind the
// readers do not take).
struct Announced {
  bool sized = false;
  std::uint64_t width = 0, height = 0;
  std::uint64_t length = 0;
  bool refused = false;
};
Announced AnnouncePicture(std::span<const std::uint8_t> start);

// How long a file is, from its first bytes, for a reader of a stream that
// must stop where the file ends: the length a bitmap's header gives its
// pixels (or its file), a PNG file's up to its IEND chunk, an IIF file's
// header and payload. 0 while the bytes do not tell it yet; the number of
// bytes given, or fewer, where they already show that the file will be
// refused (not a file of that kind, or a picture past `limits`), so that
// nothing more need be read.
std::uint64_t PictureFileLength(std::span<const std::uint8_t> start, const PictureLimits& limits);
std::uint64_t IifFileLength(std::span<const std::uint8_t> start, const PictureLimits& limits);

// Decodes the whole picture into the bytes of a `format` file in `out` (a
// vector of the right size already is reused as it is).
vorlane::Error DecodePicture(const Decoding& decoding, PictureFormat format, std::vector<std::uint8_t>& out,
                             std::string& reason);

// Decodes the whole picture as R, G, B rows from the top, without gaps.
vorlane::Error DecodeRgb(const Decoding& decoding, std::vector<std::uint8_t>& rgb, std::string& reason);

}  // namespace iif
