// A plain implementation of the IIF rules, written for the tests to hold the
// codec against: linear searches, one bit at a time, no shortcuts. It is slow
// on purpose; what it does can be checked against the rules line by line.
#pragma once

#include <cstdint>
#include <vector>

namespace reference {

using Bytes = std::vector<std::uint8_t>;

struct Rgb {
  std::uint8_t r = 0, g = 0, b = 0;
  bool operator==(const Rgb&) const = default;
};

// Pixels as a bottom-up bitmap holds them: row 0 is the bottom row.
struct Image {
  int width = 0;
  int height = 0;
  std::vector<Rgb> pixels;  // width * height, row 0 first

  Rgb& At(int x, int row) { return pixels[static_cast<std::size_t>(row) * width + x]; }
  const Rgb& At(int x, int row) const { return pixels[static_cast<std::size_t>(row) * width + x]; }
};

// How an image is stored in the bitmap file the codec reads.
struct BitmapLayout {
  int bitsPerPixel = 24;  // 24 or 32
  bool topDown = false;   // negative height, first row stored is the top one
};

// A bitmap file: a 54-byte header, then the rows, each filled to a multiple
// of 4 bytes with zeros (and the fourth byte of a 32-bit pixel `fourth`).
Bytes BitmapFile(const Image& image, const BitmapLayout& layout = {}, std::uint8_t fourth = 0);

// The IIF file of an image; bitsPerPixel goes into the header (24 or 32).
// `modes`, if given, receives the mode byte of every block in file order.
Bytes Compress(const Image& image, int bitsPerPixel = 24, std::vector<int>* modes = nullptr);

// The bitmap file that an IIF file decodes to, as the codec writes it; false
// when the file is refused.
bool Decompress(const Bytes& iif, Bytes& bitmap);

// The width rule: the smallest number of bits, at least 1, that numbers n values.
int WidthFor(int n);

// The colour whose slice values are s1, s2 and s3.
Rgb ColourOfSlices(std::uint8_t s1, std::uint8_t s2, std::uint8_t s3);

// The code area of 256 codes of `bits` bits: bytes, or 16-bit words stored
// low byte first.
Bytes CodeArea(const std::vector<std::uint32_t>& codes, int bits, bool words);

}  // namespace reference
