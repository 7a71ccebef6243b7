// block-encoders: the two block encoders alone on the same pixels, in one
// process, for the cost of each without the rest of a conversion.
//
//   block-encoders [-r REPETITIONS] BITMAP...
//
// For each 24-bit bitmap, every block is encoded on one thread by the
// portable encoder and by the vector one (where the processor runs it), in
// turn, REPETITIONS times (default 15); the best time of each is printed as
// nanoseconds per pixel, with the check that both wrote the same bytes.
// The best rather than the median, so that other jobs on the machine count
// as little as they can.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/block_encoder.h"
#include "core/image_view.h"
#include "formats/bitmap_file.h"

namespace {

struct Loaded {
  std::vector<std::uint8_t> bytes;
  iif::ImageView view;
};

bool Load(const char* path, Loaded& out) {
  FILE* f = std::fopen(path, "rb");
  if (!f) return false;
  std::vector<std::uint8_t> bytes;
  std::uint8_t buffer[1 << 16];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) bytes.insert(bytes.end(), buffer, buffer + n);
  std::fclose(f);
  out.bytes = std::move(bytes);
  iif::BitmapImage image;
  std::vector<std::uint8_t> converted;
  std::string reason;
  if (iif::ParseBitmap(out.bytes, {}, image, converted, reason) != vorlane::Error::kNone || image.converted ||
      image.pixels.order != vorlane::ChannelOrder::kBgr) {
    std::fprintf(stderr, "block-encoders: skipping %s: not an uncompressed 24-bit bitmap %s\n", path, reason.c_str());
    return false;
  }
  const vorlane::PixelView& pixels = image.pixels;
  // Row 0 of the codec's view is the bottom row.
  out.view.row0 = pixels.pixels + (pixels.height - 1) * pixels.stride;
  out.view.rowStep = -pixels.stride;
  out.view.width = pixels.width;
  out.view.height = pixels.height;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  int repetitions = 15, first = 1;
  if (argc > 2 && std::strcmp(argv[1], "-r") == 0) {
    repetitions = std::atoi(argv[2]);
    first = 3;
  }
  if (first >= argc || repetitions < 1) {
    std::fprintf(stderr, "usage: block-encoders [-r REPETITIONS] BITMAP...\n");
    return 2;
  }
  const bool vector = iif::EncoderPathAvailable(iif::EncoderPath::kAvx2);
  std::printf("| image | MP | portable ns/px | vector ns/px | portable / vector |\n|---|--:|--:|--:|--:|\n");
  for (int a = first; a < argc; ++a) {
    Loaded image;
    if (!Load(argv[a], image)) continue;
    const iif::BlockGrid grid(image.view.width, image.view.height);
    std::unique_ptr<iif::BlockEncoder> encoders[2] = {iif::MakeBlockEncoder(iif::EncoderPath::kPortable),
                                                      iif::MakeBlockEncoder(iif::EncoderPath::kAvx2)};
    std::vector<std::uint8_t> out[2];
    double best[2] = {1e30, 1e30};
    for (int r = 0; r < repetitions; ++r)
      for (int k = 0; k < (vector ? 2 : 1); ++k) {
        out[k].resize(static_cast<std::size_t>(grid.count) * iif::kRawBlockSize);
        const auto start = std::chrono::steady_clock::now();
        std::size_t size = 0;
        for (std::int64_t b = 0; b < grid.count; ++b)
          size += encoders[k]->EncodeBlock(image.view, grid.ExtentOf(b), out[k].data() + size);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        out[k].resize(size);
        if (seconds < best[k]) best[k] = seconds;
      }
    const double pixels = static_cast<double>(image.view.width) * image.view.height;
    if (vector && out[0] != out[1]) {
      std::fprintf(stderr, "block-encoders: %s: the encoders wrote different bytes\n", argv[a]);
      return 1;
    }
    if (vector)
      std::printf("| %s | %.2f | %.2f | %.2f | %.2f |\n", argv[a], pixels / 1e6, 1e9 * best[0] / pixels,
                  1e9 * best[1] / pixels, best[0] / best[1]);
    else
      std::printf("| %s | %.2f | %.2f | | |\n", argv[a], pixels / 1e6, 1e9 * best[0] / pixels);
  }
  return 0;
}
