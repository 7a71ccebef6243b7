// Streams (standard input, pipes, devices) read no further than the file
// they hold, as their first bytes tell its length, and within a bound.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "files/block_codec.h"
#include "files/input_file.h"
#include "formats/picture.h"
#include "test_images.h"

namespace {

using namespace testing_images;
using Bytes = std::vector<std::uint8_t>;

// A stream is read no further than the file it holds, whatever follows it
// (the rest of a pipe, a device's endless zeros), and no more than its bound.
TEST(InputStream, ReadNoFurtherThanTheFileItHolds) {
  const Picture picture = MakePicture(37, 19, [](int x, int y) {
    return Colour{static_cast<std::uint8_t>(x * 7), static_cast<std::uint8_t>(y * 13), static_cast<std::uint8_t>(x ^ y)};
  });
  const Bytes bmp = BitmapOf(picture);
  const Bytes iif = Compress(bmp);
  const auto lengthOfPicture = [](std::span<const std::uint8_t> start) { return iif::PictureFileLength(start, {}); };
  const auto lengthOfIif = [](std::span<const std::uint8_t> start) { return iif::IifFileLength(start, {}); };
  struct Case {
    const char* what;
    Bytes file;
    std::function<std::uint64_t(std::span<const std::uint8_t>)> length;
  } cases[] = {
      {"a bitmap", bmp, lengthOfPicture},
      {"an IIF file", iif, lengthOfIif},
      {"an IIF file of no pixels", IifHeader(0, 0, 24, 0), lengthOfIif},
  };
  std::vector<Case> all(std::begin(cases), std::end(cases));
  if (CBlockCodec::PngSupported()) {
    CBlockCodec codec;
    Bytes png;
    ASSERT_TRUE(codec.DecompressBytes(iif, png, CBlockCodec::ImageFormat::kPng)) << codec.LastMessage();
    all.push_back({"a PNG file", png, lengthOfPicture});
  }
  for (const Case& c : all) {
    SCOPED_TRACE(c.what);
    // The file, then as many bytes again and more, handed over 7 at a time.
    Bytes stream = c.file;
    stream.resize(2 * c.file.size() + 70000, 0x5A);
    std::size_t at = 0;
    const iif::ReadSome readSome = [&](std::span<std::uint8_t> into, std::string&) -> std::ptrdiff_t {
      const std::size_t n = std::min({into.size(), std::size_t{7}, stream.size() - at});
      std::copy_n(stream.begin() + static_cast<std::ptrdiff_t>(at), n, into.begin());
      at += n;
      return static_cast<std::ptrdiff_t>(n);
    };
    iif::InputBytes::Buffer bytes;
    std::string error;
    ASSERT_TRUE(iif::ReadBounded(readSome, {c.length}, bytes, error)) << error;
    EXPECT_EQ(Bytes(bytes.begin(), bytes.end()), c.file);
    // Once the first bytes tell the length, not a byte more.
    EXPECT_LT(at, c.file.size() + 7) << "read past the file";
  }
  // Endless zeros: neither a picture nor an IIF file, told by the first bytes.
  for (const auto& length : {std::function<std::uint64_t(std::span<const std::uint8_t>)>(lengthOfPicture),
                             std::function<std::uint64_t(std::span<const std::uint8_t>)>(lengthOfIif)}) {
    std::size_t given = 0;
    const iif::ReadSome zeros = [&](std::span<std::uint8_t> into, std::string&) -> std::ptrdiff_t {
      std::fill(into.begin(), into.end(), 0);
      given += into.size();
      return static_cast<std::ptrdiff_t>(into.size());
    };
    iif::InputBytes::Buffer bytes;
    std::string error;
    ASSERT_TRUE(iif::ReadBounded(zeros, {length}, bytes, error)) << error;
    EXPECT_LE(given, std::size_t{1} << 16) << "the first read, and no more";
  }
  // A header announcing more than the bound: refused before the rest is read.
  const Bytes vast = IifHeader(40000, 40000, 24, 0x7FFFFFFF);
  std::size_t at = 0;
  const iif::ReadSome readVast = [&](std::span<std::uint8_t> into, std::string&) -> std::ptrdiff_t {
    const std::size_t n = std::min(into.size(), vast.size() - at);
    std::copy_n(vast.begin() + static_cast<std::ptrdiff_t>(at), n, into.begin());
    at += n;
    return static_cast<std::ptrdiff_t>(n);
  };
  iif::InputBytes::Buffer bytes;
  std::string error;
  EXPECT_FALSE(iif::ReadBounded(readVast, {lengthOfIif, 1u << 20}, bytes, error));
  EXPECT_EQ(error, "cannot read: the file in it is 2147483663 bytes long, more than the 1048576 read from a stream; "
                   "read it from a file instead");
}

// The sizes a header announces, held to the limits before the rest is read.
TEST(InputStream, APictureBeyondTheLimitsStopsTheReading) {
  const Bytes bmp = BitmapOf(MakePicture(300, 200, [](int, int) { return Colour{1, 2, 3}; }));
  const iif::PictureLimits limits{300 * 200 - 1, 0};
  EXPECT_EQ(iif::PictureFileLength(bmp, {}), bmp.size());
  EXPECT_EQ(iif::PictureFileLength(std::span(bmp).first(64), limits), 64u) << "no more to read";
  const Bytes header = IifHeader(300, 200, 24, 1000);
  EXPECT_EQ(iif::IifFileLength(header, {}), 1016u);
  EXPECT_EQ(iif::IifFileLength(header, limits), 16u);
}

}  // namespace
