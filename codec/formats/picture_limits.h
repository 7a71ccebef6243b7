// How large a picture a reader takes: a small file can announce a vast
// picture (a run-length bitmap, a PNG file of one colour), so the size its
// header gives is held to these before anything is allocated.
#pragma once

#include <cstdint>
#include <string>

namespace iif {

struct PictureLimits {
  std::uint64_t maxPixels = 0;  // width x height; 0: no limit
  std::uint64_t maxBytes = 0;   // of the picture's 24-bit pixels (3 a pixel); 0: no limit

  // Whether a `width` x `height` picture is within the limits; if not,
  // `reason` says so with its size and the limits passed.
  bool Admit(std::uint64_t width, std::uint64_t height, std::string& reason) const {
    const std::uint64_t pixels = width * height, bytes = 3 * pixels;  // sides of at most 2^32
    if ((!maxPixels || pixels <= maxPixels) && (!maxBytes || bytes <= maxBytes)) return true;
    std::string bounds;
    if (maxPixels) bounds = std::to_string(maxPixels) + " pixels";
    if (maxBytes) bounds += (bounds.empty() ? "" : " and ") + std::to_string(maxBytes) + " bytes";
    reason = "image too large: " + std::to_string(width) + " x " + std::to_string(height) + " pixels take " +
             std::to_string(bytes) + " bytes as 24-bit pixels, past the limits of " + bounds;
    return false;
  }
};

}  // namespace iif
