// The benchmark's peers, memory to memory on 24-bit RGB pixels (rows from the
// top down): QOI and PNG (libpng at its default and at its fastest settings).
#pragma once

#include <cstdint>
#include <vector>

namespace bench {

using Bytes = std::vector<std::uint8_t>;

struct Rgb24 {
  int width = 0;
  int height = 0;
  Bytes pixels;  // width * height * 3, R, G, B, rows from the top down
};

// QOI returns memory it allocated; without `out` (or `image`) it is freed at
// once, so that a timed call measures QOI alone.
bool QoiEncode(const Rgb24& image, Bytes* out);
bool QoiDecode(const Bytes& in, Rgb24* image);

enum class PngSpeed {
  Default,  // libpng's defaults: zlib level 6, adaptive filtering
  Fastest,  // zlib level 1, no filtering
};
bool PngEncode(const Rgb24& image, PngSpeed speed, Bytes& out);
bool PngDecode(const Bytes& in, Rgb24& image);

}  // namespace bench
