/*
 * Decodes IIF files into bitmap files and encodes pixels as IIF files. PlainReadIif checks the
 * header, has Measure size the blocks one after another, and only then decodes, so the pixel loop
 * works on blocks already known to lie inside the payload. PlainWriteIif gathers a block's
 * colours, slice values and channel ranges in one pass, picks a mode by estimated cost and appends
 * the block. Both directions take 16 x 16 blocks from the top of the image down, while the 256
 * slots inside a block run bottom row first. PlainCode and PutCode share BitPlace, so reading and
 * writing agree on bit order.
 */
#include "plain_iif.h"

#include <algorithm>
#include <cstdint>
#include <map>

namespace iif_fuzz {
namespace {

constexpr std::size_t kHeader = 16;
constexpr std::size_t kBitmapHeader = 54;

// Little-endian and signed. The bytes are widened to unsigned before shifting because a byte of
// 128 or more shifted left by 24 does not fit an int. FF FF FF FF becomes -1, which PlainReadIif
// refuses in each of the four header fields.
std::int32_t Word(const std::uint8_t* p) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
                                   static_cast<std::uint32_t>(p[2]) << 16 |
                                   static_cast<std::uint32_t>(p[3]) << 24);
}

// Overwrites four bytes, low byte first; `out` must already reach to at + 4, as nothing is
// appended here.
void PutWord(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
}

// Which bit of the area holds bit number `bit` of the code string.
void BitPlace(std::size_t bit, bool words, std::size_t& byte, int& shift) {
  // Bits count from the top of a byte, so bit 10 is byte 1, shift 5. With words, bit 0 is the top
  // bit of the high byte, which is stored second: byte 1, shift 7. Bit 8 is then byte 0, shift 7,
  // and bit 20 is byte 3, shift 3.
  if (!words) {
    byte = bit / 8;
    shift = 7 - static_cast<int>(bit % 8);
  } else {
    const int inWord = 15 - static_cast<int>(bit % 16);  // bit of the 16-bit word
    byte = 2 * (bit / 16) + (inWord >= 8 ? 1 : 0);       // words are stored low byte first
    shift = inWord % 8;
  }
}

// Only sets bits and never clears them, so the area must be zero beforehand; the writer's resize
// calls see to that. The code's highest bit goes first: code 3 of width 3 fills bits 9 to 11 of
// the string.
void PutCode(std::uint8_t* area, int index, int bits, std::uint32_t code, bool words) {
  for (int i = 0; i < bits; ++i) {
    std::size_t byte;
    int shift;
    BitPlace(static_cast<std::size_t>(index) * static_cast<std::size_t>(bits) + static_cast<std::size_t>(i),
             words, byte, shift);
    if ((code >> (bits - 1 - i)) & 1u) area[byte] = static_cast<std::uint8_t>(area[byte] | (1u << shift));
  }
}

// A block's layout from its first bytes; the empty string when all its bytes
// are in the payload and its widths are ones the format allows.
std::string Measure(std::span<const std::uint8_t> payload, std::size_t at, PlainBlock& b) {
  b = PlainBlock{};
  b.offset = at;
  auto byteAt = [&](std::size_t i, int& v) {
    if (at + i >= payload.size()) return false;
    v = payload[at + i];
    return true;
  };
  int v = 0;
  if (!byteAt(0, v)) return "payload ends before a block";
  b.mode = static_cast<std::uint8_t>(v);
  std::size_t size = 1;
  if (b.mode == 0 || b.mode == 1) {
    if (!byteAt(1, v)) return "payload ends inside a block";
    b.entries = v + 1;
    // The count byte holds entries minus one, so 255 means 256, and that count stands for raw
    // pixels whether the mode byte is 0 or 1. Such a block is 2 + 768 = 770 bytes and has no
    // codes.
    if (b.entries == 256) {
      size = 2 + 3 * 256;
    } else if (b.entries == 1) {
      size = 5;
      b.codeBits = 0;
    } else {
      b.codeBits = PlainWidth(b.entries);
      // 256 codes of n bits take 32 * n bytes. Five entries need 3-bit codes, so the block is 2 +
      // 15 + 96 = 113 bytes.
      size = 2 + 3 * static_cast<std::size_t>(b.entries) + 32 * static_cast<std::size_t>(b.codeBits);
    }
  } else if (b.mode == 2) {
    std::size_t pos = 1;
    for (int k = 0; k < 3; ++k) {
      if (!byteAt(pos, v)) return "payload ends inside a block";
      b.sliceCount[k] = v + 1;
      b.codeBits += PlainWidth(b.sliceCount[k]);
      // The table's own bytes are not checked here. If they run past the payload, the next byteAt
      // or the size check at the end refuses the block.
      pos += 1 + static_cast<std::size_t>(b.sliceCount[k]);
    }
    if (b.codeBits > 16) return "slice codes wider than 16 bits";
    size = pos + 32 * static_cast<std::size_t>(b.codeBits);
  } else if (b.mode == 3) {
    if (at + 7 > payload.size()) return "payload ends inside a block";
    for (int k = 0; k < 3; ++k) {
      // Each channel has a base byte followed by its width byte, so the widths sit at offsets 2, 4
      // and 6.
      b.rangeBits[k] = payload[at + 2 + 2 * static_cast<std::size_t>(k)];
      if (b.rangeBits[k] > 8) return "range deltas wider than 8 bits";
    }
    size = 7 + 32 * static_cast<std::size_t>(b.rangeBits[0] + b.rangeBits[1] + b.rangeBits[2]);
  }
  // An undefined mode byte arrives here with size still 1, so the next block starts right behind
  // it. The size is never 0, which the caller's walk relies on to run out of payload.
  b.size = size;
  if (at + size > payload.size()) return "payload ends inside a block";
  return {};
}

// Slice values of a colour and the colour of three slice values.
void Slice(int r, int g, int b, int s[3]) {
  // Each slice value mixes bits of all three channels, and together the three hold all 24 bits, so
  // Join restores the colour exactly. R, G, B = B5, 6C, 9A gives AA, AF, A4. A change to one of
  // the two functions needs the matching change in the other.
  s[0] = (r & 0xE0) | (((g >> 6) & 3) << 3) | (b & 7);
  s[1] = (((r >> 3) & 3) << 6) | (((g >> 2) & 15) << 2) | ((b >> 3) & 3);
  s[2] = ((r & 7) << 5) | ((g & 3) << 3) | ((b >> 5) & 7);
}
void Join(int s1, int s2, int s3, int& r, int& g, int& b) {
  r = (s1 & 0xE0) | (((s2 >> 6) & 3) << 3) | ((s3 >> 5) & 7);
  g = (((s1 >> 3) & 3) << 6) | (((s2 >> 2) & 15) << 2) | ((s3 >> 3) & 3);
  b = (((s3 & 7)) << 5) | (((s2 & 3)) << 3) | (s1 & 7);
}

}  // namespace

// A count of 1 still yields 1 bit, so a slice table with one value takes 32 bytes of codes. A
// palette of one colour has no codes and is handled by the callers instead. 2 gives 1, 3 gives 2
// and 129 gives 8.
int PlainWidth(int count) {
  int bits = 1;
  while ((1 << bits) < count) ++bits;
  return bits;
}

// The first bit read ends up highest. Nothing is bounds-checked here: the caller must know that
// the area holds 32 * bits bytes for indexes up to 255, which Measure has established for the
// reader.
std::uint32_t PlainCode(const std::uint8_t* area, int index, int bits, bool words) {
  std::uint32_t code = 0;
  for (int i = 0; i < bits; ++i) {
    std::size_t byte;
    int shift;
    BitPlace(static_cast<std::size_t>(index) * static_cast<std::size_t>(bits) + static_cast<std::size_t>(i),
             words, byte, shift);
    code = code << 1 | ((area[byte] >> shift) & 1u);
  }
  return code;
}

std::string PlainReadIif(std::span<const std::uint8_t> file, PlainImage& image, bool decodePixels) {
  image = PlainImage{};
  if (file.size() < kHeader) return "no complete header";
  image.width = Word(&file[0]);
  image.height = Word(&file[4]);
  image.bitsPerPixel = Word(&file[8]);
  image.payloadSize = Word(&file[12]);
  if (image.width < 0 || image.height < 0) return "negative size";
  if (image.bitsPerPixel != 24 && image.bitsPerPixel != 32) return "bits per pixel not 24 or 32";
  // The subtraction cannot wrap because the file is at least kHeader long by now. A payload size
  // smaller than the rest of the file is accepted, and the bytes behind it are ignored.
  if (image.payloadSize < 0 || static_cast<std::size_t>(image.payloadSize) > file.size() - kHeader)
    return "payload larger than the file";
  const std::span<const std::uint8_t> payload =
      file.subspan(kHeader, static_cast<std::size_t>(image.payloadSize));

  // The layout first: every block takes at least one byte, so the walk ends
  // within the payload however large the header says the image is.
  const std::int64_t across = (std::int64_t{image.width} + 15) / 16;
  const std::int64_t down = (std::int64_t{image.height} + 15) / 16;
  // Partly filled blocks count whole: width 17 gives 2 across. Each factor is at most 2^27, so the
  // product fits 64 bits. A width or height of 0 gives no blocks at all.
  const std::int64_t count = across * down;
  std::size_t at = 0;
  for (std::int64_t n = 0; n < count; ++n) {
    PlainBlock b;
    const std::string refusal = Measure(payload, at, b);
    if (!refusal.empty()) return refusal;
    image.blocks.push_back(b);
    at += b.size;
  }
  // The blocks may end before the payload does; the rest is not an error and shows only as a
  // difference from payloadSize.
  image.payloadUsed = at;

  const int bpp = image.bitsPerPixel / 8;
  const std::uint64_t stride =
      (static_cast<std::uint64_t>(image.width) * static_cast<std::uint64_t>(bpp) + 3) / 4 * 4;
  // Rows are filled to a multiple of 4 bytes: 5 pixels of 3 bytes take 16. Even the largest width
  // and height at 32 bits stay just below 2^64, so the sum cannot wrap before the limit test. That
  // test comes before the decodePixels return, so a layout-only read refuses the same files.
  const std::uint64_t fileSize = kBitmapHeader + stride * static_cast<std::uint64_t>(image.height);
  if (fileSize > UINT32_MAX) return "bitmap larger than 4 GiB";
  if (!decodePixels) return {};

  std::vector<std::uint8_t>& bmp = image.bitmap;
  bmp.assign(static_cast<std::size_t>(fileSize), 0);
  image.leftOpen.assign(bmp.size(), 0);
  bmp[0] = 'B';
  bmp[1] = 'M';
  PutWord(bmp, 2, static_cast<std::uint32_t>(fileSize));
  PutWord(bmp, 10, kBitmapHeader);
  PutWord(bmp, 14, 40);
  PutWord(bmp, 18, static_cast<std::uint32_t>(image.width));
  PutWord(bmp, 22, static_cast<std::uint32_t>(image.height));
  bmp[26] = 1;
  bmp[28] = static_cast<std::uint8_t>(bpp * 8);

  for (std::int64_t n = 0; n < count; ++n) {
    const PlainBlock& b = image.blocks[static_cast<std::size_t>(n)];
    const std::uint8_t* block = payload.data() + b.offset;
    // Bitmap row 0 is the bottom one. With height 20 the first block row has top 19 and covers
    // rows 4 to 19; the second has top 3 and covers -12 to 3, so its slots 0 to 191 are outside.
    // The division is never reached with across at 0, since count is then 0 too.
    const std::int64_t top = image.height - 1 - 16 * (n / across);
    const std::int64_t left = 16 * (n % across);
    for (int s = 0; s < 256; ++s) {
      const std::int64_t y = top - 15 + s / 16;
      const std::int64_t x = left + s % 16;
      if (y < 0 || x >= image.width) continue;  // an outside slot
      int r = 0, g = 0, bl = 0;
      bool known = true;
      if (b.mode == 0 || b.mode == 1) {
        if (b.entries == 256) {
          // Raw pixels are stored B, G, R, whereas palette entries below are R, G, B.
          bl = block[2 + 3 * s];
          g = block[3 + 3 * s];
          r = block[4 + 3 * s];
        } else {
          const std::uint32_t code =
              b.entries == 1 ? 0 : PlainCode(block + 2 + 3 * b.entries, s, b.codeBits, false);
          // Codes can exceed the table when the entry count is no power of two: three entries use
          // 2-bit codes, and code 3 has no entry.
          if (code < static_cast<std::uint32_t>(b.entries)) {
            r = block[2 + 3 * code];
            g = block[3 + 3 * code];
            bl = block[4 + 3 * code];
          } else {
            known = false;
          }
        }
      } else if (b.mode == 2) {
        const std::uint8_t* table[3];
        int bits[3];
        std::size_t pos = 1;
        for (int k = 0; k < 3; ++k) {
          table[k] = block + pos + 1;
          bits[k] = PlainWidth(b.sliceCount[k]);
          pos += 1 + static_cast<std::size_t>(b.sliceCount[k]);
        }
        const std::uint32_t code = PlainCode(block + pos, s, b.codeBits, true);
        // The first table's index is in the highest bits. With widths 3, 2 and 1, code 45 (binary
        // 101101) splits into 5, 2 and 1.
        const std::uint32_t i1 = code >> (bits[1] + bits[2]);
        const std::uint32_t i2 = (code >> bits[2]) % (1u << bits[1]);
        const std::uint32_t i3 = code % (1u << bits[2]);
        if (i1 < static_cast<std::uint32_t>(b.sliceCount[0]) &&
            i2 < static_cast<std::uint32_t>(b.sliceCount[1]) &&
            i3 < static_cast<std::uint32_t>(b.sliceCount[2]))
          Join(table[0][i1], table[1][i2], table[2][i3], r, g, bl);
        else
          known = false;
      } else if (b.mode == 3) {
        const std::uint8_t* area = block + 7;
        int channel[3];
        for (int k = 0; k < 3; ++k) {
          const int w = b.rangeBits[k];
          const std::uint32_t delta = w == 0 ? 0 : PlainCode(area, s, w, false);
          // The sum wraps at 256, so base 250 with delta 10 gives 4. The deltas are stored per
          // channel, all 256 of one before the next, hence the step of 32 * w afterwards.
          channel[k] = (block[1 + 2 * k] + static_cast<int>(delta)) % 256;
          area += 32 * w;
        }
        r = channel[0];
        g = channel[1];
        bl = channel[2];
      }
      // Any other mode byte leaves its pixels zero.
      const std::size_t px = kBitmapHeader + static_cast<std::size_t>(y) * stride +
                             static_cast<std::size_t>(x) * static_cast<std::size_t>(bpp);
      bmp[px] = static_cast<std::uint8_t>(bl);
      bmp[px + 1] = static_cast<std::uint8_t>(g);
      bmp[px + 2] = static_cast<std::uint8_t>(r);
      // Only the three colour bytes are flagged; the fourth byte of a 32-bit pixel and the row
      // fill stay zero and are not open.
      if (!known) image.leftOpen[px] = image.leftOpen[px + 1] = image.leftOpen[px + 2] = 1;
    }
  }
  return {};
}

std::vector<std::uint8_t> PlainWriteIif(const std::vector<std::uint8_t>& pixels, std::int32_t width,
                                        std::int32_t height, std::int32_t bitsPerPixel) {
  std::vector<std::uint8_t> out(kHeader, 0);
  PutWord(out, 0, static_cast<std::uint32_t>(width));
  PutWord(out, 4, static_cast<std::uint32_t>(height));
  PutWord(out, 8, static_cast<std::uint32_t>(bitsPerPixel));
  for (std::int64_t top = std::int64_t{height} - 1; width > 0 && top >= 0; top -= 16) {
    for (std::int64_t left = 0; left < width; left += 16) {
      // The block's pixels in slot order, -1 for an outside slot.
      int slot[256];
      std::vector<std::uint32_t> colours;  // distinct colours, first use first
      std::map<std::uint32_t, std::uint32_t> colourIndex;
      std::vector<int> slices[3];
      int sliceIndex[3][256];  // position of each slice value in its table, -1 if absent
      std::fill(&sliceIndex[0][0], &sliceIndex[0][0] + 3 * 256, -1);
      // Slot 240 (row top, column left) is inside the image for every block visited, so each block
      // has at least one colour. That keeps lo <= hi and the tables non-empty, and the "count
      // minus one" bytes below cannot wrap.
      int lo[3] = {255, 255, 255}, hi[3] = {0, 0, 0};
      for (int s = 0; s < 256; ++s) {
        const std::int64_t y = top - 15 + s / 16;
        const std::int64_t x = left + s % 16;
        slot[s] = -1;
        if (y < 0 || x >= width) continue;
        const std::uint8_t* p = &pixels[3 * static_cast<std::size_t>(y * width + x)];
        const int rgb[3] = {p[2], p[1], p[0]};
        const std::uint32_t colour = static_cast<std::uint32_t>(rgb[0] << 16 | rgb[1] << 8 | rgb[2]);
        slot[s] = static_cast<int>(colour);
        // emplace inserts only a colour not seen before, so the stored index is the colour's
        // position in `colours`.
        if (colourIndex.emplace(colour, static_cast<std::uint32_t>(colours.size())).second)
          colours.push_back(colour);
        int sv[3];
        Slice(rgb[0], rgb[1], rgb[2], sv);
        for (int k = 0; k < 3; ++k) {
          if (sliceIndex[k][sv[k]] < 0) {
            sliceIndex[k][sv[k]] = static_cast<int>(slices[k].size());
            slices[k].push_back(sv[k]);
          }
          lo[k] = std::min(lo[k], rgb[k]);
          hi[k] = std::max(hi[k], rgb[k]);
        }
      }
      const int p = static_cast<int>(colours.size());
      int sliceBits = 0, sliceEntries = 0, rangeBits[3], rangeSum = 0;
      for (int k = 0; k < 3; ++k) {
        sliceBits += PlainWidth(static_cast<int>(slices[k].size()));
        sliceEntries += static_cast<int>(slices[k].size());
        // A channel with one value still gets width 1, so this writer never produces the width 0
        // that the reader accepts.
        rangeBits[k] = PlainWidth(hi[k] - lo[k] + 1);
        rangeSum += rangeBits[k];
      }
      // For one colour this estimate is 37 although the block takes 5 bytes. 170 colours cost
      // exactly 768 and 171 cost 771, so a palette block never has more than 170 entries.
      const int paletteCost = 32 * PlainWidth(p) + 3 * p + 2;
      const int slicesCost = 32 * sliceBits + sliceEntries + 4;
      const int rangeCost = 32 * rangeSum + 7;
      const int best = std::min({paletteCost, slicesCost, rangeCost, 768});
      // On equal cost the palette wins, then slices, then ranges, and raw comes last. When slices
      // are cheapest but need more than 16 bits, the block is written raw, even if ranges would
      // cost less than raw.
      int mode = 0;
      if (paletteCost == best)
        mode = 1;
      else if (slicesCost == best)
        mode = sliceBits <= 16 ? 2 : 0;
      else if (rangeCost == best)
        mode = 3;

      const std::size_t start = out.size();
      if (mode == 0) {
        out.resize(start + 770, 0);
        out[start] = 0;
        out[start + 1] = 255;
        for (int s = 0; s < 256; ++s) {
          if (slot[s] < 0) continue;
          const std::uint32_t c = static_cast<std::uint32_t>(slot[s]);
          out[start + 2 + 3 * static_cast<std::size_t>(s)] = static_cast<std::uint8_t>(c);
          out[start + 3 + 3 * static_cast<std::size_t>(s)] = static_cast<std::uint8_t>(c >> 8);
          out[start + 4 + 3 * static_cast<std::size_t>(s)] = static_cast<std::uint8_t>(c >> 16);
        }
      } else if (mode == 1) {
        // With one colour the block ends after its palette, so the code loop below must not run:
        // there is no code area to point into. Outside slots keep code 0, which is a valid entry.
        const int bits = p == 1 ? 0 : PlainWidth(p);
        out.resize(start + 2 + 3 * static_cast<std::size_t>(p) + 32 * static_cast<std::size_t>(bits), 0);
        out[start] = 1;
        out[start + 1] = static_cast<std::uint8_t>(p - 1);
        for (int i = 0; i < p; ++i) {
          out[start + 2 + 3 * static_cast<std::size_t>(i)] =
              static_cast<std::uint8_t>(colours[static_cast<std::size_t>(i)] >> 16);
          out[start + 3 + 3 * static_cast<std::size_t>(i)] =
              static_cast<std::uint8_t>(colours[static_cast<std::size_t>(i)] >> 8);
          out[start + 4 + 3 * static_cast<std::size_t>(i)] =
              static_cast<std::uint8_t>(colours[static_cast<std::size_t>(i)]);
        }
        for (int s = 0; bits > 0 && s < 256; ++s)
          if (slot[s] >= 0)
            PutCode(&out[start + 2 + 3 * static_cast<std::size_t>(p)], s, bits,
                    colourIndex.at(static_cast<std::uint32_t>(slot[s])), false);
      } else if (mode == 2) {
        out.resize(
            start + 4 + static_cast<std::size_t>(sliceEntries) + 32 * static_cast<std::size_t>(sliceBits), 0);
        out[start] = 2;
        std::size_t pos = start + 1;
        int bits[3];
        for (int k = 0; k < 3; ++k) {
          out[pos++] = static_cast<std::uint8_t>(slices[k].size() - 1);
          for (int v : slices[k]) out[pos++] = static_cast<std::uint8_t>(v);
          bits[k] = PlainWidth(static_cast<int>(slices[k].size()));
        }
        for (int s = 0; s < 256; ++s) {
          if (slot[s] < 0) continue;
          const std::uint32_t c = static_cast<std::uint32_t>(slot[s]);
          int sv[3];
          Slice(static_cast<int>(c >> 16), static_cast<int>((c >> 8) & 255), static_cast<int>(c & 255), sv);
          // Joins the three table positions in the order the reader splits them, first table
          // highest.
          const auto code =
              static_cast<std::uint32_t>(sliceIndex[0][sv[0]] << (bits[1] + bits[2]) |
                                         sliceIndex[1][sv[1]] << bits[2] | sliceIndex[2][sv[2]]);
          PutCode(&out[pos], s, sliceBits, code, true);
        }
      } else {
        out.resize(start + 7 + 32 * static_cast<std::size_t>(rangeSum), 0);
        out[start] = 3;
        std::size_t area = start + 7;
        for (int k = 0; k < 3; ++k) {
          out[start + 1 + 2 * static_cast<std::size_t>(k)] = static_cast<std::uint8_t>(lo[k]);
          out[start + 2 + 2 * static_cast<std::size_t>(k)] = static_cast<std::uint8_t>(rangeBits[k]);
          for (int s = 0; s < 256; ++s) {
            if (slot[s] < 0) continue;
            // slot holds R in bits 16 to 23, so k = 0, 1, 2 selects R, G, B, matching lo and
            // rangeBits.
            const int value = (slot[s] >> (16 - 8 * k)) & 255;
            PutCode(&out[area], s, rangeBits[k], static_cast<std::uint32_t>(value - lo[k]), false);
          }
          area += 32 * static_cast<std::size_t>(rangeBits[k]);
        }
      }
    }
  }
  // The payload size can be filled in only now that all blocks are appended.
  PutWord(out, 12, static_cast<std::uint32_t>(out.size() - kHeader));
  return out;
}

}  // namespace iif_fuzz
