// The tests' pictures.
#include <algorithm>
#include <random>

#include "oracle.h"

namespace oracle {
namespace {

std::uint8_t Byte(std::mt19937& random) { return static_cast<std::uint8_t>(random() & 0xFF); }

Colour RandomColour(std::mt19937& random) {
  // Separate declarators run in order, so r, g and b take the generator's values in that sequence.
  // As arguments of an ordinary function call the three draws would have no fixed order.
  const std::uint8_t r = Byte(random), g = Byte(random), b = Byte(random);
  return {r, g, b};
}

std::vector<Colour> RandomColours(std::mt19937& random, int count) {
  std::vector<Colour> colours;
  for (int i = 0; i < count; ++i) colours.push_back(RandomColour(random));
  return colours;
}

// Colours whose slices take 1 << bits[k] values each.
std::vector<Colour> FewSliceColours(std::mt19937& random, const int bits[3], int count) {
  // Values are drawn with repetition, so 1 << bits[k] is an upper limit on the distinct ones: bits
  // of 2, 2 and 3 give at most 4 * 4 * 8 = 128 different colours, however large count is.
  std::vector<std::uint8_t> values[3];
  for (int k = 0; k < 3; ++k)
    for (int i = 0; i < (1 << bits[k]); ++i) values[k].push_back(Byte(random));
  std::vector<Colour> colours;
  for (int i = 0; i < count; ++i) {
    const std::uint8_t s1 = values[0][random() % values[0].size()];
    const std::uint8_t s2 = values[1][random() % values[1].size()];
    const std::uint8_t s3 = values[2][random() % values[2].size()];
    colours.push_back(JoinSlices(s1, s2, s3));
  }
  return colours;
}

// Saturates instead of wrapping, so a gradient that runs past 255 stays flat there rather than
// jumping back to dark.
std::uint8_t Clamp(int v) { return static_cast<std::uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

// The colours of one kind of content, drawn from what is made once per area.
struct AreaPainter {
  Content content = Content::kNoise;
  std::vector<Colour> colours;
  int base[3] = {0, 0, 0};
  int slope[3] = {1, 1, 1};
  int noise = 0;
  // Filled for kFewColours alone; At indexes it by slot, so it needs all 256 entries there.
  std::vector<int> order;  // a shuffle of 0..255

  // The colour at column x of row `row`, counted from the bottom; `slot` is
  // the pixel's place in its block, 0 to 255.
  Colour At(int x, int row, int slot, std::mt19937& random) const {
    switch (content) {
      case Content::kOneColour:
        return colours[0];
      case Content::kFewColours:
        // Every colour in every whole block, in an order of its own.
        return colours[static_cast<std::size_t>(order[static_cast<std::size_t>(slot)]) % colours.size()];
      case Content::kFewSlices:
        return colours[random() % colours.size()];
      case Content::kGradient:
      case Content::kSmoothNoise: {
        int c[3];
        for (int k = 0; k < 3; ++k) {
          // The remainder is taken unsigned and then shifted to -noise..noise: noise 12 gives
          // 0..24, then -12..12. With noise 0 nothing is drawn, so a plain gradient leaves the
          // generator untouched.
          const int wobble = noise ? static_cast<int>(random() % static_cast<unsigned>(2 * noise + 1)) - noise : 0;
          // The product is formed before the integer division, which keeps shallow slopes visible:
          // slope 3 at x 5, row 2 adds 3 * 9 / 4 = 6. A step up one row counts as much as two
          // columns.
          c[k] = base[k] + slope[k] * (x + 2 * row) / 4 + wobble;
        }
        return {Clamp(c[0]), Clamp(c[1]), Clamp(c[2])};
      }
      default:
        return RandomColour(random);
    }
  }
};

// The slot of pixel (x, y) in its block: blocks are aligned at the top left,
// and grid row 0 is a block's lowest row.
int SlotOf(int x, int y) { return 16 * (15 - y % 16) + x % 16; }

AreaPainter PainterFor(Content content, std::mt19937& random, int colours) {
  AreaPainter p;
  p.content = content;
  switch (content) {
    case Content::kOneColour:
      p.colours = RandomColours(random, 1);
      break;
    case Content::kFewColours:
      p.colours = RandomColours(random, colours);
      for (int i = 0; i < 256; ++i) p.order.push_back(i);
      // The permutation depends on the generator state and on the standard library's shuffle,
      // whose algorithm the C++ standard leaves open.
      std::shuffle(p.order.begin(), p.order.end(), random);
      break;
    case Content::kFewSlices: {
      const int bits[3] = {static_cast<int>(random() % 4) + 1, static_cast<int>(random() % 4) + 1,
                           static_cast<int>(random() % 5) + 1};
      // The colour count, 64 to 255, is drawn as an argument, hence after the three widths and
      // before the slice values.
      p.colours = FewSliceColours(random, bits, 64 + static_cast<int>(random() % 192));
      break;
    }
    case Content::kGradient:
    case Content::kSmoothNoise:
      for (int k = 0; k < 3; ++k) {
        p.base[k] = static_cast<int>(random() % 200);
        p.slope[k] = static_cast<int>(random() % 9);
      }
      p.noise = content == Content::kSmoothNoise ? 1 + static_cast<int>(random() % 12) : 0;
      break;
    // Noise needs no preparation, since At draws every pixel afresh.
    default:
      break;
  }
  return p;
}

}  // namespace

Picture MakePicture(int width, int height, const std::function<Colour(int x, int y)>& colour) {
  Picture p{width, height, {}};
  p.pixels.reserve(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
  // Rows run from the top and columns from the left. With a zero width or height colour is never
  // called, so a null function is accepted then.
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) p.pixels.push_back(colour(x, y));
  return p;
}

Picture NoisePicture(int width, int height, std::uint32_t state) {
  // The capture by reference carries state from one pixel to the next, so the picture follows from
  // the starting state alone. Unsigned arithmetic wraps modulo 2^32, and the lowest byte, the
  // least random part of such a generator, is left out.
  return MakePicture(width, height, [&](int, int) {
    state = state * 1664525u + 1013904223u;
    return Colour{static_cast<std::uint8_t>(state >> 24), static_cast<std::uint8_t>(state >> 16),
                  static_cast<std::uint8_t>(state >> 8)};
  });
}

std::string NameOf(Content content) {
  switch (content) {
    case Content::kNoise: return "noise";
    case Content::kOneColour: return "one colour";
    case Content::kFewColours: return "few colours";
    case Content::kGradient: return "gradient";
    case Content::kFewSlices: return "few slices";
    case Content::kSmoothNoise: return "smooth noise";
    case Content::kMixed: return "mixed";
  }
  return "?";
}

Picture ContentPicture(Content content, int width, int height, std::uint32_t randomState, int colours) {
  std::mt19937 random(randomState);
  Picture picture{width, height,
                  std::vector<Colour>(static_cast<std::size_t>(width) * static_cast<std::size_t>(height))};
  // The pixels are drawn in the order a bottom-up bitmap stores them.
  if (content != Content::kMixed) {
    // One painter serves the whole picture, so with kFewColours every block repeats the same
    // arrangement.
    const AreaPainter painter = PainterFor(content, random, colours);
    for (int row = 0; row < height; ++row) {
      const int y = height - 1 - row;
      for (int x = 0; x < width; ++x) picture.At(x, y) = painter.At(x, row, SlotOf(x, y), random);
    }
    return picture;
  }
  // Colour counts near the points where one mode takes over from another.
  const int counts[] = {2, 3, 4, 5, 8, 9, 16, 17, 33, 64, 65, 100, 128, 129, 169, 170, 171, 200, 256};
  const Content kinds[] = {Content::kNoise,     Content::kOneColour,  Content::kFewColours,
                           Content::kGradient,  Content::kFewSlices,  Content::kSmoothNoise};
  for (int top = 0; top < height; top += 16)
    for (int left = 0; left < width; left += 16) {
      const Content kind = kinds[random() % 6];
      // A count is drawn for every block, even when its kind ignores it; the colours parameter has
      // no effect on mixed pictures.
      const AreaPainter painter = PainterFor(kind, random, counts[random() % (sizeof counts / sizeof counts[0])]);
      for (int y = top; y < top + 16 && y < height; ++y)
        for (int x = left; x < left + 16 && x < width; ++x)
          picture.At(x, y) = painter.At(x, height - 1 - y, SlotOf(x, y), random);
    }
  return picture;
}

}  // namespace oracle
