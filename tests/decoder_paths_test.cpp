// The vector block decoder against the portable one: the same pixels, byte
// for byte, on payloads the encoder wrote from random pictures (every mode,
// range widths 0..8 in each channel, palettes of 2..256 entries, partial
// blocks) and on payloads of random blocks no encoder writes (codes at or past
// the entry count, minima whose deltas wrap, undefined mode bytes), in both
// pixel orders, 3 and 4 bytes a pixel, rows stored either way, with bytes
// between the rows that neither may touch.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "core/block_encoder.h"
#include "core/block_reader.h"
#include "core/image_decoder.h"
#include "core/image_view.h"
#include "core/iif_format.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint8_t kUntouched = 0xA5;
constexpr int kRowGap = 5;  // bytes behind each row

struct Shape {
  int width = 0, height = 0, bytesPerPixel = 3;
  bool redFirst = false, topDown = false;

  std::string Text() const {
    return std::to_string(width) + " x " + std::to_string(height) + ", " + std::to_string(bytesPerPixel) +
           " bytes a pixel" + (redFirst ? ", red first" : "") + (topDown ? ", top-down" : ", bottom-up");
  }
  std::ptrdiff_t Stride() const { return static_cast<std::ptrdiff_t>(width) * bytesPerPixel + kRowGap; }

  template <typename Byte>
  iif::BasicImageView<Byte> View(Byte* data) const {
    iif::BasicImageView<Byte> v;
    // Row 0 of a view is the bottom row; stored top-down it steps back.
    v.row0 = topDown ? data + (height - 1) * Stride() : data;
    v.rowStep = topDown ? -Stride() : Stride();
    v.width = width;
    v.height = height;
    v.bytesPerPixel = bytesPerPixel;
    v.redFirst = redFirst;
    return v;
  }
};

Shape RandomShape(std::mt19937& random) {
  const auto below = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
  Shape s;
  // Mostly several whole blocks, with partial ones at the right and top.
  s.width = 1 + below(below(3) == 0 ? 20 : 70);
  s.height = 1 + below(below(3) == 0 ? 20 : 70);
  s.bytesPerPixel = below(2) == 0 ? 4 : 3;
  s.redFirst = below(2) == 0;
  s.topDown = below(2) == 0;
  return s;
}

// The picture's pixels decoded by the decoder of `path` into rows of
// kUntouched.
Bytes Decode(const Shape& shape, const Bytes& payload, iif::DecoderPath path) {
  Bytes pixels(static_cast<std::size_t>(shape.Stride() * shape.height), kUntouched);
  iif::BlockRefusal refusal;
  iif::DecodeSettings settings;
  settings.path = path;
  EXPECT_TRUE(iif::DecodeBlocks(payload, shape.View(pixels.data()), settings, refusal)) << refusal.reason;
  return pixels;
}

// Decodes with both paths and reports the first difference, and any byte
// between the rows written.
bool SamePixels(const Shape& shape, const Bytes& payload, const std::string& what) {
  const Bytes portable = Decode(shape, payload, iif::DecoderPath::kPortable);
  const Bytes vector = Decode(shape, payload, iif::DecoderPath::kAvx2);
  const auto rowBytes = static_cast<std::size_t>(shape.width * shape.bytesPerPixel);
  for (std::size_t i = 0; i < vector.size(); ++i) {
    const auto column = i % static_cast<std::size_t>(shape.Stride());
    if (column >= rowBytes && vector[i] != kUntouched) {
      ADD_FAILURE() << what << ", " << shape.Text() << ": the vector decoder wrote byte " << column
                    << " of a row, behind its pixels";
      return false;
    }
    if (vector[i] != portable[i]) {
      const auto row = i / static_cast<std::size_t>(shape.Stride());
      ADD_FAILURE() << what << ", " << shape.Text() << ": stored row " << row << ", pixel "
                    << column / static_cast<std::size_t>(shape.bytesPerPixel) << ", byte "
                    << column % static_cast<std::size_t>(shape.bytesPerPixel) << ": portable "
                    << int{portable[i]} << ", vector " << int{vector[i]};
      return false;
    }
  }
  return true;
}

// What a payload's blocks are, by MeasureBlock.
struct Coverage {
  int modes[4] = {};
  int undefined = 0;
  bool rangeWidth[3][9] = {};
  bool paletteEntries[257] = {};

  void Count(const Bytes& payload) {
    for (std::size_t at = 0; at < payload.size();) {
      iif::BlockLayout layout;
      ASSERT_EQ(iif::MeasureBlock(payload.data() + at, payload.size() - at, layout), nullptr);
      if (layout.mode < 4)
        ++modes[layout.mode];
      else
        ++undefined;
      if (layout.mode == iif::MODE_RANGE)
        for (int k = 0; k < 3; ++k) rangeWidth[k][layout.rangeBits[k]] = true;
      if (layout.mode <= iif::MODE_PALETTE) paletteEntries[layout.entries] = true;
      at += layout.size;
    }
  }
  // Range widths from `fewestBits` to 8 in each channel; palettes of 1 to
  // 17 entries (the vector decoder's shuffled ones and the first looked-up
  // one), of every code width, and raw blocks.
  void ExpectEveryKind(int fewestBits) const {
    for (int k = 0; k < 3; ++k)
      for (int w = fewestBits; w <= 8; ++w)
        EXPECT_TRUE(rangeWidth[k][w]) << "no range block of width " << w << " in channel " << k;
    for (int n = 1; n <= 17; ++n) EXPECT_TRUE(paletteEntries[n]) << "no palette of " << n << " entries";
    for (int bits = 1; bits <= 8; ++bits) {
      bool seen = false;
      for (int n = 2; n < 256; ++n) seen = seen || (paletteEntries[n] && iif::WidthFor(n) == bits);
      EXPECT_TRUE(seen) << "no palette of " << bits << "-bit codes";
    }
    EXPECT_TRUE(paletteEntries[256]) << "no raw block";
  }
};

// A picture whose blocks the encoder writes in every mode: channels within
// ranges of every width, palettes of 1..256 colours, colours of few slice
// values, noise.
Bytes RandomPixels(const Shape& shape, std::mt19937& random, std::string& what) {
  const auto below = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
  const int kind = below(4);
  std::vector<std::uint32_t> palette;
  std::uint32_t base = random() & 0xFFFFFF;
  int spread[3] = {};
  if (kind == 0) {
    for (int& s : spread) s = 1 << below(9);
    what = "ranges " + std::to_string(spread[0]) + ", " + std::to_string(spread[1]) + ", " + std::to_string(spread[2]);
  } else if (kind == 1) {
    const int colours = below(2) == 0 ? 1 + below(20) : 1 + below(256);
    for (int i = 0; i < colours; ++i) palette.push_back(random() & 0xFFFFFF);
    what = std::to_string(colours) + " colours";
  } else if (kind == 2) {
    // Colours joined from few values of each slice.
    Bytes tables[3];
    for (Bytes& t : tables) {
      t.resize(static_cast<std::size_t>(1 + below(1 + below(24))));
      for (auto& v : t) v = static_cast<std::uint8_t>(random());
    }
    const auto pick = [&](const Bytes& t) { return t[static_cast<std::size_t>(below(static_cast<int>(t.size())))]; };
    for (int i = 0; i < 300; ++i) {
      const iif::Rgb c = iif::JoinSlices(pick(tables[0]), pick(tables[1]), pick(tables[2]));
      palette.push_back(static_cast<std::uint32_t>(c.r) << 16 | static_cast<std::uint32_t>(c.g) << 8 | c.b);
    }
    what = "few slice values";
  } else {
    what = "noise";
  }
  Bytes pixels(static_cast<std::size_t>(shape.Stride() * shape.height), 0);
  for (int y = 0; y < shape.height; ++y)
    for (int x = 0; x < shape.width; ++x) {
      std::uint32_t c = 0;
      if (kind == 0) {
        for (int ch = 0; ch < 3; ++ch) {
          // Wrapping past 255 makes the block's range as wide as a byte.
          const std::uint32_t v = ((base >> (8 * ch)) + static_cast<std::uint32_t>(below(spread[ch]))) & 0xFF;
          c |= v << (8 * ch);
        }
      } else if (kind == 3) {
        c = random() & 0xFFFFFF;
      } else {
        c = palette[static_cast<std::size_t>(below(static_cast<int>(palette.size())))];
      }
      std::uint8_t* p = pixels.data() + y * shape.Stride() + x * shape.bytesPerPixel;
      for (int b = 0; b < 3; ++b) p[b] = static_cast<std::uint8_t>(c >> (8 * b));
      if (shape.bytesPerPixel == 4) p[3] = static_cast<std::uint8_t>(random());
    }
  return pixels;
}

Bytes EncodePayload(const Shape& shape, const Bytes& pixels) {
  const iif::ImageView view = shape.View(pixels.data());
  const iif::BlockGrid grid(shape.width, shape.height);
  iif::PortableBlockEncoder encoder;
  Bytes payload;
  std::uint8_t block[iif::kRawBlockSize];
  for (std::int64_t b = 0; b < grid.count; ++b) {
    const std::size_t size = encoder.EncodeBlock(view, grid.ExtentOf(b), block);
    payload.insert(payload.end(), block, block + size);
  }
  return payload;
}

bool VectorPathRuns() {
  if (!iif::DecoderPathAvailable(iif::DecoderPath::kAvx2)) return false;
  // The tests name both paths themselves: the run with the portable one
  // forced would repeat them.
  const char* asked = std::getenv("IIF_DECODER");
  return !(asked && std::string(asked) == "portable");
}

TEST(DecoderPaths, VectorDecodesThePortablePixelsOfEncodedPictures) {
  if (!VectorPathRuns()) GTEST_SKIP() << "no vector decoder on this build or processor, or the portable one forced";
  std::mt19937 random(20261222);
  Coverage coverage;
  int failures = 0;
  for (int n = 0; n < 3000 && failures < 5; ++n) {
    const Shape shape = RandomShape(random);
    std::string what;
    const Bytes pixels = RandomPixels(shape, random, what);
    const Bytes payload = EncodePayload(shape, pixels);
    coverage.Count(payload);
    if (!SamePixels(shape, payload, "picture " + std::to_string(n) + " (" + what + ")")) ++failures;
  }
  for (int m = 0; m < 4; ++m) EXPECT_GT(coverage.modes[m], 200) << "mode " << m;
  // The encoder's range widths are at least 1.
  coverage.ExpectEveryKind(1);
  std::printf("blocks: raw %d, palette %d, slices %d, range %d\n", coverage.modes[0], coverage.modes[1],
              coverage.modes[2], coverage.modes[3]);
}

// Payloads of random blocks: random bytes behind valid mode, count and width
// bytes, so that palette codes point past the entries, range deltas wrap
// past 255, and mode bytes are undefined now and then.
Bytes RandomBlocks(const Shape& shape, std::mt19937& random) {
  const auto below = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
  const auto randomBytes = [&](Bytes& out, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) out.push_back(static_cast<std::uint8_t>(random()));
  };
  const iif::BlockGrid grid(shape.width, shape.height);
  Bytes payload;
  for (std::int64_t b = 0; b < grid.count; ++b) {
    const int kind = below(16);
    if (kind < 7) {
      const int entries = kind < 4 ? 2 + below(15) : 2 + below(255);  // 2..16, 2..256
      payload.push_back(entries == 256 ? iif::MODE_RAW : iif::MODE_PALETTE);
      payload.push_back(static_cast<std::uint8_t>(entries - 1));
      randomBytes(payload, iif::PaletteBlockSize(entries) - 2);
    } else if (kind < 14) {
      payload.push_back(iif::MODE_RANGE);
      int widths[3];
      for (int& w : widths) {
        w = below(9);
        // The minimum near the top, so that deltas wrap.
        payload.push_back(static_cast<std::uint8_t>(below(2) == 0 ? 255 - below(8) : below(256)));
        payload.push_back(static_cast<std::uint8_t>(w));
      }
      randomBytes(payload, iif::RangeBlockSize(widths[0], widths[1], widths[2]) - 7);
    } else if (kind == 14) {
      payload.push_back(iif::MODE_PALETTE);  // one colour
      payload.push_back(0);
      randomBytes(payload, 3);
    } else {
      payload.push_back(static_cast<std::uint8_t>(4 + below(252)));  // undefined: a block of one byte
    }
  }
  return payload;
}

TEST(DecoderPaths, VectorDecodesThePortablePixelsOfRandomBlocks) {
  if (!VectorPathRuns()) GTEST_SKIP() << "no vector decoder on this build or processor, or the portable one forced";
  std::mt19937 random(7);
  Coverage coverage;
  int failures = 0;
  for (int n = 0; n < 1500 && failures < 5; ++n) {
    const Shape shape = RandomShape(random);
    const Bytes payload = RandomBlocks(shape, random);
    coverage.Count(payload);
    if (!SamePixels(shape, payload, "random blocks " + std::to_string(n))) ++failures;
  }
  EXPECT_GT(coverage.undefined, 100);
  coverage.ExpectEveryKind(0);
}

// The decodings' path: the vector one where it runs, the portable one when
// IIF_DECODER says so (as the second run of the tests does).
TEST(DecoderPaths, TheSwitchChoosesThePath) {
  const char* asked = std::getenv("IIF_DECODER");
  if (asked && std::string(asked) == "portable")
    EXPECT_EQ(iif::DefaultDecoderPath(), iif::DecoderPath::kPortable);
  else if (iif::DecoderPathAvailable(iif::DecoderPath::kAvx2))
    EXPECT_EQ(iif::DefaultDecoderPath(), iif::DecoderPath::kAvx2);
  else
    EXPECT_EQ(iif::DefaultDecoderPath(), iif::DecoderPath::kPortable);
  EXPECT_EQ(iif::DecodeSettings{}.path, iif::DefaultDecoderPath());
  EXPECT_EQ(iif::BlockDecoderFor(iif::DecoderPath::kPortable), &iif::DecodeBlock);
  EXPECT_EQ(iif::BlockDecoderFor(iif::DefaultDecoderPath()) == &iif::DecodeBlock,
            iif::DefaultDecoderPath() == iif::DecoderPath::kPortable);
  std::printf("decodings take the %s block decoder\n", iif::NameOf(iif::DefaultDecoderPath()));
}

}  // namespace
