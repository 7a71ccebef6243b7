/*
 * Makes test images of a chosen kind from a random state, so the different block modes of the
 * codec get exercised. MakePicture asks PainterFor for an AreaPainter, which holds the random
 * choices made once per area, and then calls its At for each pixel. Mixed pictures get a new
 * painter for every 16 by 16 block, other kinds one for the whole picture. One generator is passed
 * by reference through all of this, so adding, dropping or reordering a draw changes everything
 * after it.
 */
#include "test_pictures.h"

#include <algorithm>
#include <random>
#include <vector>

namespace reference {
namespace {

std::uint8_t Byte(std::mt19937& random) { return static_cast<std::uint8_t>(random() & 0xFF); }

// Braced values are evaluated left to right, so the three draws go to red, green and blue in that
// order.
Rgb RandomColour(std::mt19937& random) { return {Byte(random), Byte(random), Byte(random)}; }

std::vector<Rgb> RandomColours(std::mt19937& random, int count) {
  std::vector<Rgb> colours;
  for (int i = 0; i < count; ++i) colours.push_back(RandomColour(random));
  return colours;
}

// Colours whose slices take 1 << bits[k] values each.
std::vector<Rgb> FewSliceColours(std::mt19937& random, const int bits[3], int count) {
  // The values are drawn independently and may repeat, so 1 << bits[k] is the most a slice can
  // take, not an exact count.
  std::vector<std::uint8_t> values[3];
  for (int k = 0; k < 3; ++k)
    for (int i = 0; i < (1 << bits[k]); ++i) values[k].push_back(Byte(random));
  std::vector<Rgb> colours;
  for (int i = 0; i < count; ++i)
    colours.push_back(ColourOfSlices(values[0][random() % values[0].size()], values[1][random() % values[1].size()],
                                     values[2][random() % values[2].size()]));
  return colours;
}

std::uint8_t Clamp(int v) { return static_cast<std::uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

// The colour at (x, row) of a picture of one kind; `area` holds what the kind
// draws from, made once per area.
struct AreaPainter {
  Content content = Content::kNoise;
  // Must not be empty for the one colour, few colours and few slices kinds, which index it or
  // divide by its size.
  std::vector<Rgb> colours;
  int base[3] = {0, 0, 0};
  int slope[3] = {1, 1, 1};
  // The largest step away from the gradient in either direction; 0 draws nothing from the
  // generator.
  int noise = 0;
  std::vector<int> order;  // a shuffle of 0..255

  // `slot` is the pixel's place in its block, 0 to 255.
  Rgb At(int x, int row, int slot, std::mt19937& random) const {
    switch (content) {
      case Content::kOneColour:
        return colours[0];
      // The shuffle holds each of 0 to 255 once, so the remainders reach every index if there are
      // at most 256 colours. With 170, indexes 0 to 85 come up twice and the rest once. The place
      // depends on the slot alone, so blocks sharing a painter look alike.
      case Content::kFewColours:
        // Every colour in every whole block, in an order of its own.
        return colours[order[static_cast<std::size_t>(slot)] % colours.size()];
      case Content::kFewSlices:
        return colours[random() % colours.size()];
      case Content::kGradient:
      case Content::kSmoothNoise: {
        int c[3];
        for (int k = 0; k < 3; ++k) {
          // With noise 3 the remainder is 0 to 6, which becomes -3 to 3.
          const int wobble = noise ? static_cast<int>(random() % (2 * noise + 1)) - noise : 0;
          // Multiplying before dividing keeps small slopes alive: slope 3 at x = 5, row = 2 adds 3
          // * 9 / 4 = 6. Large pictures run past 255, where Clamp holds them.
          c[k] = base[k] + slope[k] * (x + 2 * row) / 4 + wobble;
        }
        return {Clamp(c[0]), Clamp(c[1]), Clamp(c[2])};
      }
      default:
        return RandomColour(random);
    }
  }
};

// The slot of pixel (x, row) in its block: rows of blocks start at the top.
int SlotOf(int x, int row, int height) { return 16 * (15 - (height - 1 - row) % 16) + x % 16; }

// `colours` matters for the few colours kind alone and must be at least 1 there.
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
      std::shuffle(p.order.begin(), p.order.end(), random);
      break;
    case Content::kFewSlices: {
      // At most 4 + 4 + 5 = 13 bits per pixel, under the 16 that the slices mode can hold.
      const int bits[3] = {static_cast<int>(random() % 4) + 1, static_cast<int>(random() % 4) + 1,
                           static_cast<int>(random() % 5) + 1};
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
    default:
      break;
  }
  return p;
}

}  // namespace

// There is no default label, so a compiler can warn when an enumerator lacks a name; a value
// outside the enumeration gives "?".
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

Image MakePicture(Content content, int width, int height, std::uint32_t randomState, int colours) {
  std::mt19937 random(randomState);
  Image image{width, height, std::vector<Rgb>(static_cast<std::size_t>(width) * static_cast<std::size_t>(height))};
  if (content != Content::kMixed) {
    const AreaPainter painter = PainterFor(content, random, colours);
    for (int row = 0; row < height; ++row)
      for (int x = 0; x < width; ++x) image.At(x, row) = painter.At(x, row, SlotOf(x, row, height), random);
    return image;
  }
  // Colour counts near the points where one mode takes over from another.
  const int counts[] = {2, 3, 4, 5, 8, 9, 16, 17, 33, 64, 65, 100, 128, 129, 169, 170, 171, 200, 256};
  const Content kinds[] = {Content::kNoise,    Content::kOneColour, Content::kFewColours, Content::kGradient,
                           Content::kFewSlices, Content::kSmoothNoise};
  // Steps from the top row down, as Compress does, so each area is exactly one block of the codec.
  for (int top = height - 1; top >= 0; top -= 16)
    for (int left = 0; left < width; left += 16) {
      const Content kind = kinds[random() % 6];
      // A count is drawn for every kind, used or not, before PainterFor makes its own draws.
      const AreaPainter painter = PainterFor(kind, random, counts[random() % (sizeof counts / sizeof counts[0])]);
      for (int row = top; row > top - 16 && row >= 0; --row)
        for (int x = left; x < left + 16 && x < width; ++x)
          image.At(x, row) = painter.At(x, row, SlotOf(x, row, height), random);
    }
  return image;
}

}  // namespace reference
