/*
 * Turns images into a 16-byte header plus a payload of 16 by 16 blocks, and turns such files back
 * into bitmaps. Compress walks the blocks from the top left; for each, EncodeBlock collects a
 * palette, slice tables and channel ranges, picks a mode by estimated size and writes its codes
 * through BitString. Decompress checks the header, then walks the blocks in the same order, with
 * DecodeBlock advancing one shared payload position, and hands the pixels to BitmapFile. Block,
 * slot and bit order are not stored in the file, so a change on one side needs the same change on
 * the other.
 */
#include "reference_codec.h"

#include <algorithm>

namespace reference {
namespace {

constexpr int kEdge = 16;
constexpr int kSlots = 256;

// Overwrites four existing bytes, low byte first, so the buffer must already reach at + 4: 54 is
// stored as 36 00 00 00 in hex. A negative number cast to unsigned goes in as two's complement,
// which BitmapFile needs for a top-down height.
void PutWord(Bytes& out, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

std::uint32_t GetWord(const Bytes& in, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= std::uint32_t{in[at + i]} << (8 * i);
  return v;
}

// Rounds a row up to a multiple of 4 bytes: 5 pixels of 3 bytes make 15, so the stride is 16. The
// 64-bit result lets Decompress test the bitmap's size before allocating it.
std::int64_t Stride(std::int64_t width, int bytesPerPixel) {
  std::int64_t stride = width * bytesPerPixel;
  while (stride % 4 != 0) ++stride;
  return stride;
}

// The slice values of a colour, bit by bit as the format's table gives them.
struct Slices {
  std::uint8_t s[3];
};

int Bit(int value, int bit) { return (value >> bit) & 1; }

// Spreads the 24 colour bits over three bytes without losing any; ColourOf is the inverse and must
// keep the same table. Pure red, 255, 0, 0, gives the slices 224, 192 and 224.
Slices SlicesOf(const Rgb& c) {
  // Each row: the colour bit that goes to bit 7, 6, ... 0 of the slice.
  struct Source {
    char channel;
    int bit;
  };
  const Source table[3][8] = {
      {{'R', 7}, {'R', 6}, {'R', 5}, {'G', 7}, {'G', 6}, {'B', 2}, {'B', 1}, {'B', 0}},
      {{'R', 4}, {'R', 3}, {'G', 5}, {'G', 4}, {'G', 3}, {'G', 2}, {'B', 4}, {'B', 3}},
      {{'R', 2}, {'R', 1}, {'R', 0}, {'G', 1}, {'G', 0}, {'B', 7}, {'B', 6}, {'B', 5}},
  };
  Slices out{};
  for (int k = 0; k < 3; ++k) {
    int v = 0;
    for (int i = 0; i < 8; ++i) {
      const int channel = table[k][i].channel == 'R' ? c.r : table[k][i].channel == 'G' ? c.g : c.b;
      // Shifting before adding makes the first entry of a row end up in bit 7.
      v = v << 1 | Bit(channel, table[k][i].bit);
    }
    out.s[k] = static_cast<std::uint8_t>(v);
  }
  return out;
}

// Puts each slice bit back where SlicesOf took it from: the letter of a name selects the channel,
// the digit the bit within it.
Rgb ColourOf(const std::uint8_t s[3]) {
  const char* names[3][8] = {{"R7", "R6", "R5", "G7", "G6", "B2", "B1", "B0"},
                             {"R4", "R3", "G5", "G4", "G3", "G2", "B4", "B3"},
                             {"R2", "R1", "R0", "G1", "G0", "B7", "B6", "B5"}};
  int r = 0, g = 0, b = 0;
  for (int k = 0; k < 3; ++k)
    for (int i = 0; i < 8; ++i) {
      const int bit = Bit(s[k], 7 - i);
      int& channel = names[k][i][0] == 'R' ? r : names[k][i][0] == 'G' ? g : b;
      channel |= bit << (names[k][i][1] - '0');
    }
  return {static_cast<std::uint8_t>(r), static_cast<std::uint8_t>(g), static_cast<std::uint8_t>(b)};
}

// A string of bits, most significant bit of each code first.
class BitString {
 public:
  // Only the low `bits` bits of the code are kept, so a code too large for its width loses its top
  // bits.
  void Add(std::uint32_t code, int bits) {
    for (int i = bits - 1; i >= 0; --i) m_bits.push_back(Bit(static_cast<int>(code), i));
  }
  // As bytes: bit 0 of the string is bit 7 of the first byte.
  void AppendBytes(Bytes& out) const {
    // The string must hold a multiple of 8 bits, as the inner loop takes eight without testing for
    // the end. A block's 256 codes fill 32 bytes per bit of width, so they fit whatever the width.
    for (std::size_t i = 0; i < m_bits.size(); i += 8) {
      int v = 0;
      for (int j = 0; j < 8; ++j) v = v << 1 | m_bits[i + j];
      out.push_back(static_cast<std::uint8_t>(v));
    }
  }
  // As 16-bit words stored low byte first: bit 0 is bit 15 of the first word.
  void AppendWords(Bytes& out) const {
    // Needs a multiple of 16 bits. The bits of hex 1234 come out as the bytes 34, 12.
    for (std::size_t i = 0; i < m_bits.size(); i += 16) {
      int v = 0;
      for (int j = 0; j < 16; ++j) v = v << 1 | m_bits[i + j];
      out.push_back(static_cast<std::uint8_t>(v & 0xFF));
      out.push_back(static_cast<std::uint8_t>(v >> 8));
    }
  }

 private:
  std::vector<int> m_bits;
};

// Reads codes back from bytes or words, one bit at a time.
class BitReader {
 public:
  BitReader(const Bytes& in, std::size_t start, bool words) : m_in(in), m_start(start), m_words(words) {}
  // Does not test for the end of the input: DecodeBlock makes sure the whole code area is there
  // before the first call. The position carries over, so codes may straddle bytes and words.
  std::uint32_t Get(int bits) {
    std::uint32_t v = 0;
    for (int i = 0; i < bits; ++i, ++m_bit) {
      std::size_t byte = m_bit / 8;
      if (m_words) byte ^= 1;  // the high byte of a word comes second
      v = v << 1 | static_cast<std::uint32_t>(Bit(m_in[m_start + byte], 7 - static_cast<int>(m_bit % 8)));
    }
    return v;
  }

 private:
  const Bytes& m_in;
  std::size_t m_start;
  bool m_words;
  std::size_t m_bit = 0;
};

// Returns the index of the value, adding it at the end when it is new. Tables therefore stand in
// order of first appearance, and since they are written to the file as they are, the order in
// which slots are visited affects the output.
template <typename T>
int PositionOf(std::vector<T>& table, const T& value) {
  for (std::size_t i = 0; i < table.size(); ++i)
    if (table[i] == value) return static_cast<int>(i);
  table.push_back(value);
  return static_cast<int>(table.size()) - 1;
}

// Works in two passes: the first fills the tables and ranges from the slots inside the image, the
// second writes the chosen mode. The block's top left pixel must lie in the image, so that there
// is at least one colour and each minimum is at most its maximum.
void EncodeBlock(const Image& image, int blockX, int blockRow, Bytes& out, std::vector<int>* modes) {
  // The slots: grid row r is image row blockRow - 15 + r, column blockX + c.
  bool inside[kSlots];
  Rgb colour[kSlots];
  std::vector<Rgb> palette;
  std::vector<std::uint8_t> sliceTables[3];
  int paletteIndex[kSlots] = {};
  int sliceIndex[3][kSlots] = {};
  int minimum[3] = {255, 255, 255}, maximum[3] = {0, 0, 0};
  for (int s = 0; s < kSlots; ++s) {
    const int row = blockRow - 15 + s / kEdge;
    const int x = blockX + s % kEdge;
    // Blocks overhang only at the right and at the bottom, so two tests are enough. With height 20
    // the second block row has blockRow 3, and its grid rows 0 to 11 fall on image rows -12 to -1.
    // Such slots add nothing to the tables and are written as zeros.
    inside[s] = row >= 0 && x < image.width;
    if (!inside[s]) continue;
    colour[s] = image.At(x, row);
    paletteIndex[s] = PositionOf(palette, colour[s]);
    const Slices v = SlicesOf(colour[s]);
    for (int k = 0; k < 3; ++k) sliceIndex[k][s] = PositionOf(sliceTables[k], v.s[k]);
    const int channels[3] = {colour[s].r, colour[s].g, colour[s].b};
    for (int k = 0; k < 3; ++k) {
      minimum[k] = std::min(minimum[k], channels[k]);
      maximum[k] = std::max(maximum[k], channels[k]);
    }
  }

  const int p = static_cast<int>(palette.size());
  int c[3], b[3], w[3];
  for (int k = 0; k < 3; ++k) {
    c[k] = static_cast<int>(sliceTables[k].size());
    b[k] = WidthFor(c[k]);
    w[k] = WidthFor(maximum[k] - minimum[k] + 1);
  }
  // Each bit of code width costs 32 bytes, as 256 bits are 32 bytes. The palette figure charges
  // for codes even with one colour, where none are written, and the raw figure leaves out its two
  // leading bytes. These figures decide the mode, so making them exact would change the choice.
  const int paletteEstimate = 32 * WidthFor(p) + 3 * p + 2;
  const int slicesEstimate = 32 * (b[0] + b[1] + b[2]) + c[0] + c[1] + c[2] + 4;
  const int rangeEstimate = 32 * (w[0] + w[1] + w[2]) + 7;
  const int rawEstimate = 768;
  const int best = std::min({paletteEstimate, slicesEstimate, rangeEstimate, rawEstimate});
  enum { kRaw, kPalette, kSlices, kRange } mode = kRaw;
  // The order of the tests settles ties: 170 colours cost 32 * 8 + 510 + 2 = 768, equal to raw,
  // and the palette wins; 171 cost 771. When slices are cheapest but need more than 16 bits, the
  // block goes raw, even if another mode would beat raw.
  if (paletteEstimate == best)
    mode = kPalette;
  else if (slicesEstimate == best)
    mode = b[0] + b[1] + b[2] <= 16 ? kSlices : kRaw;
  else if (rangeEstimate == best)
    mode = kRange;

  // The enumerators run from 0 in the order of the mode bytes, so this is the byte written below.
  if (modes) modes->push_back(mode);
  switch (mode) {
    case kPalette: {
      out.push_back(1);
      out.push_back(static_cast<std::uint8_t>(p - 1));
      for (const Rgb& e : palette) out.insert(out.end(), {e.r, e.g, e.b});
      // A single colour needs no codes; the block ends after 5 bytes, and DecodeBlock stops at the
      // same point.
      if (p == 1) break;
      BitString codes;
      for (int s = 0; s < kSlots; ++s) codes.Add(inside[s] ? static_cast<std::uint32_t>(paletteIndex[s]) : 0, WidthFor(p));
      codes.AppendBytes(out);
      break;
    }
    case kSlices: {
      out.push_back(2);
      for (int k = 0; k < 3; ++k) {
        out.push_back(static_cast<std::uint8_t>(c[k] - 1));
        out.insert(out.end(), sliceTables[k].begin(), sliceTables[k].end());
      }
      BitString codes;
      for (int s = 0; s < kSlots; ++s) {
        // Packs the three indexes with the first slice on top: widths 2, 1, 3 and indexes 2, 1, 3
        // give 2 * 16 + 1 * 8 + 3 = 43.
        std::uint32_t code = 0;
        if (inside[s])
          code = static_cast<std::uint32_t>(sliceIndex[0][s] * (1 << (b[1] + b[2])) + sliceIndex[1][s] * (1 << b[2]) +
                                            sliceIndex[2][s]);
        codes.Add(code, b[0] + b[1] + b[2]);
      }
      codes.AppendWords(out);
      break;
    }
    case kRange: {
      out.push_back(3);
      for (int k = 0; k < 3; ++k) {
        out.push_back(static_cast<std::uint8_t>(minimum[k]));
        out.push_back(static_cast<std::uint8_t>(w[k]));
      }
      // The channels follow one another as whole planes, each with its own width and its own
      // byte-aligned bit string.
      for (int k = 0; k < 3; ++k) {
        BitString deltas;
        for (int s = 0; s < kSlots; ++s) {
          const int channels[3] = {colour[s].r, colour[s].g, colour[s].b};
          deltas.Add(inside[s] ? static_cast<std::uint32_t>(channels[k] - minimum[k]) : 0, w[k]);
        }
        deltas.AppendBytes(out);
      }
      break;
    }
    case kRaw:
      out.push_back(0);
      // 255 stands where a palette has its count less one. A palette block has at most 170
      // colours, so the decoder can tell raw pixels by this byte.
      out.push_back(255);
      for (int s = 0; s < kSlots; ++s) {
        const Rgb v = inside[s] ? colour[s] : Rgb{};
        out.insert(out.end(), {v.b, v.g, v.r});
      }
      break;
  }
}

// Reads one block into `pixels` (B, G, R per slot); false when it is refused.
bool DecodeBlock(const Bytes& payload, std::size_t& pos, Rgb slots[kSlots], bool& defined) {
  auto have = [&](std::size_t n) { return pos + n <= payload.size(); };
  if (!have(1)) return false;
  const int mode = payload[pos++];
  defined = mode <= 3;
  if (mode == 0 || mode == 1) {
    if (!have(1)) return false;
    const int n = payload[pos++] + 1;
    // The count alone marks raw pixels, so modes 0 and 1 share this path. Raw pixels are stored B,
    // G, R, palette entries R, G, B.
    if (n == 256) {
      if (!have(768)) return false;
      for (int s = 0; s < kSlots; ++s, pos += 3) slots[s] = {payload[pos + 2], payload[pos + 1], payload[pos]};
      return true;
    }
    if (!have(3 * static_cast<std::size_t>(n))) return false;
    std::vector<Rgb> entries;
    for (int i = 0; i < n; ++i, pos += 3) entries.push_back({payload[pos], payload[pos + 1], payload[pos + 2]});
    if (n == 1) {
      for (int s = 0; s < kSlots; ++s) slots[s] = entries[0];
      return true;
    }
    const int bits = WidthFor(n);
    if (!have(32 * static_cast<std::size_t>(bits))) return false;
    BitReader codes(payload, pos, false);
    for (int s = 0; s < kSlots; ++s) {
      const std::uint32_t code = codes.Get(bits);
      slots[s] = code < entries.size() ? entries[code] : Rgb{};  // past the entries: 0, 0, 0
    }
    pos += 32 * static_cast<std::size_t>(bits);
    return true;
  }
  if (mode == 2) {
    std::vector<std::uint8_t> tables[3];
    int bits[3];
    for (int k = 0; k < 3; ++k) {
      if (!have(1)) return false;
      const int count = payload[pos++] + 1;
      if (!have(static_cast<std::size_t>(count))) return false;
      tables[k].assign(payload.begin() + static_cast<std::ptrdiff_t>(pos),
                       payload.begin() + static_cast<std::ptrdiff_t>(pos) + count);
      pos += static_cast<std::size_t>(count);
      bits[k] = WidthFor(count);
    }
    const int sum = bits[0] + bits[1] + bits[2];
    if (sum > 16) return false;
    if (!have(32 * static_cast<std::size_t>(sum))) return false;
    BitReader codes(payload, pos, true);
    for (int s = 0; s < kSlots; ++s) {
      const std::uint32_t code = codes.Get(sum);
      // Undoes the packing of EncodeBlock: 43 with widths 2, 1, 3 gives 43 >> 4 = 2, (43 >> 3) % 2
      // = 1 and 43 % 8 = 3.
      const std::uint32_t index[3] = {code >> (bits[1] + bits[2]), (code >> bits[2]) % (1u << bits[1]),
                                      code % (1u << bits[2])};
      std::uint8_t values[3];
      // A width can number more values than the table has, as 5 entries take 3 bits; an index past
      // the end gives slice value 0.
      for (int k = 0; k < 3; ++k) values[k] = index[k] < tables[k].size() ? tables[k][index[k]] : 0;
      slots[s] = ColourOf(values);
    }
    pos += 32 * static_cast<std::size_t>(sum);
    return true;
  }
  if (mode == 3) {
    if (!have(6)) return false;
    int minimum[3], bits[3];
    for (int k = 0; k < 3; ++k) {
      minimum[k] = payload[pos++];
      bits[k] = payload[pos++];
      if (bits[k] > 8) return false;
    }
    if (!have(32 * static_cast<std::size_t>(bits[0] + bits[1] + bits[2]))) return false;
    int channels[3][kSlots];
    // A width of 0 is accepted here, though EncodeBlock writes at least 1, and gives the minimum
    // to the whole plane. Sums wrap: 250 + 10 becomes 4.
    for (int k = 0; k < 3; ++k) {
      BitReader deltas(payload, pos, false);
      for (int s = 0; s < kSlots; ++s)
        channels[k][s] = (minimum[k] + static_cast<int>(bits[k] == 0 ? 0 : deltas.Get(bits[k]))) % 256;
      pos += 32 * static_cast<std::size_t>(bits[k]);
    }
    for (int s = 0; s < kSlots; ++s)
      slots[s] = {static_cast<std::uint8_t>(channels[0][s]), static_cast<std::uint8_t>(channels[1][s]),
                  static_cast<std::uint8_t>(channels[2][s])};
    return true;
  }
  return true;  // any other mode byte: a block of one byte, pixels left black
}

}  // namespace

// Gives 1 for n = 1, 2 for 4 and 3 for 5. Encoder and decoder both derive palette and slice widths
// from the counts with it, as those widths are not stored.
int WidthFor(int n) {
  int bits = 1;
  while ((1 << bits) < n) ++bits;
  return bits;
}

Rgb ColourOfSlices(std::uint8_t s1, std::uint8_t s2, std::uint8_t s3) {
  const std::uint8_t s[3] = {s1, s2, s3};
  return ColourOf(s);
}

// The number of codes times `bits` must be a multiple of 8, or of 16 for words; 256 codes satisfy
// both.
Bytes CodeArea(const std::vector<std::uint32_t>& codes, int bits, bool words) {
  BitString string;
  for (std::uint32_t code : codes) string.Add(code, bits);
  Bytes out;
  if (words)
    string.AppendWords(out);
  else
    string.AppendBytes(out);
  return out;
}

Bytes BitmapFile(const Image& image, const BitmapLayout& layout, std::uint8_t fourth) {
  const int bytesPerPixel = layout.bitsPerPixel / 8;
  const auto stride = static_cast<std::size_t>(Stride(image.width, bytesPerPixel));
  // Starting from zeros supplies the row padding and the header fields not set below.
  Bytes file(54 + stride * static_cast<std::size_t>(image.height), 0);
  file[0] = 'B';
  file[1] = 'M';
  PutWord(file, 2, static_cast<std::uint32_t>(file.size()));
  PutWord(file, 10, 54);
  PutWord(file, 14, 40);
  PutWord(file, 18, static_cast<std::uint32_t>(image.width));
  PutWord(file, 22, static_cast<std::uint32_t>(layout.topDown ? -image.height : image.height));
  file[26] = 1;
  file[28] = static_cast<std::uint8_t>(layout.bitsPerPixel);
  for (int row = 0; row < image.height; ++row) {
    // Row 0 is the bottom row, so a top-down file stores it last: with height 3, row 2 goes first.
    const int stored = layout.topDown ? image.height - 1 - row : row;
    std::size_t at = 54 + static_cast<std::size_t>(stored) * stride;
    for (int x = 0; x < image.width; ++x, at += static_cast<std::size_t>(bytesPerPixel)) {
      const Rgb& c = image.At(x, row);
      file[at] = c.b;
      file[at + 1] = c.g;
      file[at + 2] = c.r;
      if (bytesPerPixel == 4) file[at + 3] = fourth;
    }
  }
  return file;
}

Bytes Compress(const Image& image, int bitsPerPixel, std::vector<int>* modes) {
  // Leaves room for the header, which is filled in last because the payload size is known only
  // after the blocks. An empty image gives the 16 bytes alone.
  Bytes out(16, 0);
  for (int blockRow = image.height - 1; blockRow >= 0; blockRow -= kEdge)
    for (int blockX = 0; blockX < image.width; blockX += kEdge) EncodeBlock(image, blockX, blockRow, out, modes);
  PutWord(out, 0, static_cast<std::uint32_t>(image.width));
  PutWord(out, 4, static_cast<std::uint32_t>(image.height));
  PutWord(out, 8, static_cast<std::uint32_t>(bitsPerPixel));
  PutWord(out, 12, static_cast<std::uint32_t>(out.size() - 16));
  return out;
}

bool Decompress(const Bytes& iif, Bytes& bitmap) {
  // Cleared first, so a refused file leaves an empty bitmap rather than an earlier result.
  bitmap.clear();
  if (iif.size() < 16) return false;
  const auto width = static_cast<std::int32_t>(GetWord(iif, 0));
  const auto height = static_cast<std::int32_t>(GetWord(iif, 4));
  const auto bits = static_cast<std::int32_t>(GetWord(iif, 8));
  const auto payloadSize = static_cast<std::int32_t>(GetWord(iif, 12));
  if (width < 0 || height < 0 || (bits != 24 && bits != 32) || payloadSize < 0) return false;
  if (static_cast<std::size_t>(payloadSize) > iif.size() - 16) return false;
  const std::int64_t blocks = std::int64_t{(width + 15) / 16} * ((height + 15) / 16);
  // Each block takes at least its mode byte, so a payload with fewer bytes than blocks cannot be
  // complete.
  if (blocks > payloadSize) return false;
  const int bytesPerPixel = bits / 8;
  const std::int64_t stride = Stride(width, bytesPerPixel);
  // The size field of a bitmap file has 32 bits.
  if (54 + stride * height > 0xFFFFFFFFll) return false;

  // Cut to the declared size, so DecodeBlock cannot read into bytes that follow the payload.
  const Bytes payload(iif.begin() + 16, iif.begin() + 16 + payloadSize);
  Image image{width, height, std::vector<Rgb>(static_cast<std::size_t>(width) * static_cast<std::size_t>(height))};
  std::size_t pos = 0;
  for (int blockRow = height - 1; blockRow >= 0; blockRow -= kEdge)
    for (int blockX = 0; blockX < width; blockX += kEdge) {
      Rgb slots[kSlots];
      bool defined = true;
      if (!DecodeBlock(payload, pos, slots, defined)) return false;
      // The same slot mapping as in EncodeBlock; slots outside the image are decoded but dropped.
      for (int s = 0; s < kSlots; ++s) {
        const int row = blockRow - 15 + s / kEdge;
        const int x = blockX + s % kEdge;
        if (row >= 0 && x < width) image.At(x, row) = defined ? slots[s] : Rgb{};
      }
    }
  bitmap = BitmapFile(image, {bits, false}, 0);
  return true;
}

}  // namespace reference
