// The oracle's IIF files: the width rule, the slice cut, code areas, a
// block's statistics and mode, the encoder and the reader.
#include <algorithm>
#include <stdexcept>

#include "oracle.h"

namespace oracle {
namespace {

constexpr std::size_t kHeaderSize = 16;  // width, height, bits per pixel, payload size
constexpr int kEdge = 16;                // a block is 16 x 16 pixels
constexpr int kSlots = 256;              // slot s is grid row s / 16 (0 the lowest), column s % 16

int Bit(std::uint32_t value, int bit) { return static_cast<int>((value >> bit) & 1u); }

void Append(Bytes& out, const Bytes& more) {
  const std::size_t at = out.size();
  out.resize(at + more.size());
  std::copy(more.begin(), more.end(), out.begin() + static_cast<std::ptrdiff_t>(at));
}

// Byte `i` of `bytes`, which must be there.
std::uint8_t ByteAt(std::span<const std::uint8_t> bytes, std::size_t i) {
  if (i >= bytes.size()) throw std::logic_error("the oracle read past the bytes it was given");
  return bytes[i];
}

// Where bit `n` of an area's bit string is. In a byte area it is bit
// 7 - n % 8 of byte n / 8; in a word area bit 15 - n % 16 of word n / 16,
// whose bits 15..8 are its second byte.
void BitPlace(std::size_t n, bool words, std::size_t& byte, int& shift) {
  if (!words) {
    byte = n / 8;
    shift = 7 - static_cast<int>(n % 8);
    return;
  }
  const int inWord = 15 - static_cast<int>(n % 16);
  byte = 2 * (n / 16) + (inWord >= 8 ? 1 : 0);
  shift = inWord % 8;
}

// The slice table: for bit 7 down to bit 0 of each slice, the colour bit it holds.
struct ColourBit {
  char channel;
  int bit;
};
constexpr ColourBit kSliceTable[3][8] = {
    {{'R', 7}, {'R', 6}, {'R', 5}, {'G', 7}, {'G', 6}, {'B', 2}, {'B', 1}, {'B', 0}},
    {{'R', 4}, {'R', 3}, {'G', 5}, {'G', 4}, {'G', 3}, {'G', 2}, {'B', 4}, {'B', 3}},
    {{'R', 2}, {'R', 1}, {'R', 0}, {'G', 1}, {'G', 0}, {'B', 7}, {'B', 6}, {'B', 5}},
};

std::uint8_t& Channel(Colour& c, char channel) { return channel == 'R' ? c.r : channel == 'G' ? c.g : c.b; }
std::uint8_t Channel(const Colour& c, char channel) { return channel == 'R' ? c.r : channel == 'G' ? c.g : c.b; }
// Channel k of a colour: 0 red, 1 green, 2 blue.
std::uint8_t ChannelValue(const Colour& c, int k) { return k == 0 ? c.r : k == 1 ? c.g : c.b; }

// Where slot `s` of block `index` lies in a picture of that size, and whether
// it lies inside. Blocks run from the top row of blocks down, left to right;
// grid row 0 of a block is its lowest row.
struct SlotPlace {
  std::int64_t x, y;
  bool inside;
};
SlotPlace PlaceOf(std::int64_t width, std::int64_t height, std::int64_t index, int s) {
  const std::int64_t across = (width + kEdge - 1) / kEdge;
  const std::int64_t x = kEdge * (index % across) + s % kEdge;
  const std::int64_t y = kEdge * (index / across) + (kEdge - 1) - s / kEdge;
  return {x, y, x < width && y < height};
}

// The position of `value` in `table`, which takes it at its end if it is new.
template <typename T>
int PositionOf(std::vector<T>& table, const T& value) {
  for (std::size_t i = 0; i < table.size(); ++i)
    if (table[i] == value) return static_cast<int>(i);
  table.push_back(value);
  return static_cast<int>(table.size()) - 1;
}

// A block as the encoder takes it: per slot whether it is inside and its
// colour, the tables in order of first use in slot order, and each inside
// slot's positions in them.
struct BlockContents {
  bool inside[kSlots] = {};
  Colour colour[kSlots] = {};
  std::vector<Colour> palette;
  std::vector<std::uint8_t> sliceTables[3];
  int paletteIndex[kSlots] = {};
  int sliceIndex[3][kSlots] = {};
  BlockStatistics statistics;
};

BlockContents Gather(const Picture& picture, std::int64_t index) {
  if (index < 0 || index >= BlockCount(picture.width, picture.height))
    throw std::logic_error("the oracle was asked for a block the picture does not have");
  BlockContents b;
  BlockStatistics& st = b.statistics;
  for (int s = 0; s < kSlots; ++s) {
    const SlotPlace place = PlaceOf(picture.width, picture.height, index, s);
    if (!place.inside) continue;
    b.inside[s] = true;
    ++st.inside;
    const Colour c = picture.At(static_cast<int>(place.x), static_cast<int>(place.y));
    b.colour[s] = c;
    b.paletteIndex[s] = PositionOf(b.palette, c);
    const Slices v = SliceColour(c);
    for (int k = 0; k < 3; ++k) {
      b.sliceIndex[k][s] = PositionOf(b.sliceTables[k], v.s[k]);
      st.min[k] = std::min(st.min[k], ChannelValue(c, k));
      st.max[k] = std::max(st.max[k], ChannelValue(c, k));
    }
  }
  st.paletteCount = static_cast<int>(b.palette.size());
  for (int k = 0; k < 3; ++k) st.sliceCount[k] = static_cast<int>(b.sliceTables[k].size());
  Choose(st);
  return b;
}

// A block's layout from its first bytes; the refusal when not all of its
// bytes are in the payload or its widths are ones the format does not allow.
std::string Measure(std::span<const std::uint8_t> payload, std::size_t at, IifBlock& b) {
  b = IifBlock{};
  b.offset = at;
  auto have = [&](std::size_t i) { return at + i < payload.size(); };
  if (!have(0)) return "the payload ends before a block";
  b.mode = payload[at];
  std::size_t size = 1;  // any other mode byte is a block of one byte
  if (b.mode == kRaw || b.mode == kPalette) {
    if (!have(1)) return "the payload ends inside a block";
    b.entries = payload[at + 1] + 1;
    if (b.entries == 256) {
      size = 2 + 3 * 256;  // count byte 255: raw pixels
    } else if (b.entries == 1) {
      size = 2 + 3;  // one colour, no codes
    } else {
      b.codeBits = WidthFor(b.entries);
      size = 2 + 3 * static_cast<std::size_t>(b.entries) + 32 * static_cast<std::size_t>(b.codeBits);
    }
  } else if (b.mode == kSlices) {
    std::size_t pos = 1;
    for (int k = 0; k < 3; ++k) {
      if (!have(pos)) return "the payload ends inside a block";
      b.sliceCount[k] = payload[at + pos] + 1;
      b.codeBits += WidthFor(b.sliceCount[k]);
      pos += 1 + static_cast<std::size_t>(b.sliceCount[k]);
    }
    if (b.codeBits > 16) return "slice codes wider than 16 bits";
    size = pos + 32 * static_cast<std::size_t>(b.codeBits);
  } else if (b.mode == kRange) {
    if (!have(6)) return "the payload ends inside a block";
    int bits = 0;
    for (int k = 0; k < 3; ++k) {
      b.min[k] = payload[at + 1 + 2 * static_cast<std::size_t>(k)];
      b.rangeBits[k] = payload[at + 2 + 2 * static_cast<std::size_t>(k)];
      if (b.rangeBits[k] > 8) return "range deltas wider than 8 bits";
      bits += b.rangeBits[k];
    }
    size = 7 + 32 * static_cast<std::size_t>(bits);
  }
  b.size = size;
  if (at + size > payload.size()) return "the payload ends inside a block";
  return {};
}

// The colour of slot `s` of a block; false where the format leaves it open.
bool SlotColour(std::span<const std::uint8_t> block, const IifBlock& b, int s, Colour& c) {
  const auto u = [](int v) { return static_cast<std::size_t>(v); };
  c = Colour{};
  if (b.mode == kRaw || b.mode == kPalette) {
    if (b.entries == 256) {  // B, G, R per slot
      c = {ByteAt(block, 4 + 3 * u(s)), ByteAt(block, 3 + 3 * u(s)), ByteAt(block, 2 + 3 * u(s))};
      return true;
    }
    const std::uint32_t code =
        b.entries == 1 ? 0 : CodeAt(block.subspan(2 + 3 * u(b.entries)), s, b.codeBits, false);
    if (code >= static_cast<std::uint32_t>(b.entries)) return false;  // read as 0, 0, 0
    c = {ByteAt(block, 2 + 3 * code), ByteAt(block, 3 + 3 * code), ByteAt(block, 4 + 3 * code)};
    return true;
  }
  if (b.mode == kSlices) {
    std::size_t tables[3];
    int bits[3];
    std::size_t pos = 1;
    for (int k = 0; k < 3; ++k) {
      tables[k] = pos + 1;
      bits[k] = WidthFor(b.sliceCount[k]);
      pos += 1 + u(b.sliceCount[k]);
    }
    const std::uint32_t code = CodeAt(block.subspan(pos), s, b.codeBits, true);
    const std::uint32_t index[3] = {code >> (bits[1] + bits[2]), (code >> bits[2]) % (1u << bits[1]),
                                    code % (1u << bits[2])};
    std::uint8_t value[3] = {0, 0, 0};  // an index past its table reads as slice value 0
    bool known = true;
    for (int k = 0; k < 3; ++k) {
      if (index[k] < static_cast<std::uint32_t>(b.sliceCount[k]))
        value[k] = ByteAt(block, tables[k] + index[k]);
      else
        known = false;
    }
    c = JoinSlices(value[0], value[1], value[2]);
    return known;
  }
  if (b.mode == kRange) {
    std::size_t area = 7;
    int channel[3];
    for (int k = 0; k < 3; ++k) {
      const int w = b.rangeBits[k];
      const std::uint32_t delta = w == 0 ? 0 : CodeAt(block.subspan(area), s, w, false);
      channel[k] = (b.min[k] + static_cast<int>(delta)) % 256;
      area += 32 * u(w);
    }
    c = {static_cast<std::uint8_t>(channel[0]), static_cast<std::uint8_t>(channel[1]),
         static_cast<std::uint8_t>(channel[2])};
    return true;
  }
  return true;  // an undefined mode byte: the pixels are 0, 0, 0
}

}  // namespace

void Put16(Bytes& bytes, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 2; ++i) bytes[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> (8 * i));
}
void Put32(Bytes& bytes, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> (8 * i));
}
std::uint32_t Get16(std::span<const std::uint8_t> bytes, std::size_t at) {
  return std::uint32_t{ByteAt(bytes, at)} | std::uint32_t{ByteAt(bytes, at + 1)} << 8;
}
std::uint32_t Get32(std::span<const std::uint8_t> bytes, std::size_t at) {
  return Get16(bytes, at) | Get16(bytes, at + 2) << 16;
}

int WidthFor(int count) {
  int bits = 1;
  while ((1 << bits) < count) ++bits;
  return bits;
}

Slices SliceColour(const Colour& colour) {
  Slices out;
  for (int k = 0; k < 3; ++k) {
    int v = 0;
    for (int i = 0; i < 8; ++i) v = v << 1 | Bit(Channel(colour, kSliceTable[k][i].channel), kSliceTable[k][i].bit);
    out.s[k] = static_cast<std::uint8_t>(v);
  }
  return out;
}

Colour JoinSlices(std::uint8_t s1, std::uint8_t s2, std::uint8_t s3) {
  const std::uint8_t s[3] = {s1, s2, s3};
  Colour c;
  for (int k = 0; k < 3; ++k)
    for (int i = 0; i < 8; ++i) {
      std::uint8_t& channel = Channel(c, kSliceTable[k][i].channel);
      channel = static_cast<std::uint8_t>(channel | Bit(s[k], 7 - i) << kSliceTable[k][i].bit);
    }
  return c;
}

Bytes CodeArea(const std::vector<std::uint32_t>& codes, int bits, bool words) {
  const std::size_t unitBits = words ? 16 : 8;
  const std::size_t units = (codes.size() * static_cast<std::size_t>(bits) + unitBits - 1) / unitBits;
  Bytes area(units * unitBits / 8, 0);
  for (std::size_t index = 0; index < codes.size(); ++index)
    for (int i = 0; i < bits; ++i) {
      std::size_t byte;
      int shift;
      BitPlace(index * static_cast<std::size_t>(bits) + static_cast<std::size_t>(i), words, byte, shift);
      if (Bit(codes[index], bits - 1 - i)) area[byte] = static_cast<std::uint8_t>(area[byte] | 1u << shift);
    }
  return area;
}

std::uint32_t CodeAt(std::span<const std::uint8_t> area, int index, int bits, bool words) {
  std::uint32_t code = 0;
  for (int i = 0; i < bits; ++i) {
    std::size_t byte;
    int shift;
    BitPlace(static_cast<std::size_t>(index) * static_cast<std::size_t>(bits) + static_cast<std::size_t>(i), words,
             byte, shift);
    code = code << 1 | static_cast<std::uint32_t>(Bit(ByteAt(area, byte), shift));
  }
  return code;
}

std::int64_t BlockCount(std::int64_t width, std::int64_t height) {
  if (width <= 0 || height <= 0) return 0;
  return ((width + kEdge - 1) / kEdge) * ((height + kEdge - 1) / kEdge);
}

void Choose(BlockStatistics& s) {
  s.paletteBits = WidthFor(s.paletteCount);
  int sliceBits = 0, sliceEntries = 0, rangeBits = 0;
  for (int k = 0; k < 3; ++k) {
    s.sliceBits[k] = WidthFor(s.sliceCount[k]);
    s.rangeBits[k] = WidthFor(s.max[k] - s.min[k] + 1);
    sliceBits += s.sliceBits[k];
    sliceEntries += s.sliceCount[k];
    rangeBits += s.rangeBits[k];
  }
  // Every estimate counts 256 codes, however many slots are inside: 32 bytes
  // per bit of code width, and the bytes before the codes.
  s.paletteEstimate = 32 * s.paletteBits + 3 * s.paletteCount + 2;
  s.slicesEstimate = 32 * sliceBits + sliceEntries + 4;
  s.rangeEstimate = 32 * rangeBits + 7;
  s.rawEstimate = 3 * kSlots;
  const int best = std::min({s.paletteEstimate, s.slicesEstimate, s.rangeEstimate, s.rawEstimate});
  // Ties go to the palette, then the slices, then the range. Slices that are
  // cheapest but wider than 16 bits give a raw block.
  s.mode = kRaw;
  s.codeBits = 0;
  if (s.paletteEstimate == best) {
    s.mode = kPalette;
    s.codeBits = s.paletteBits;
  } else if (s.slicesEstimate == best) {
    if (sliceBits <= 16) {
      s.mode = kSlices;
      s.codeBits = sliceBits;
    }
  } else if (s.rangeEstimate == best) {
    s.mode = kRange;
    s.codeBits = rangeBits;
  }
  // The bytes of the block: its mode byte, what comes before the codes, and
  // 256 codes of codeBits bits.
  switch (s.mode) {
    case kPalette:
      // A count byte and the entries; a single colour has no codes.
      s.blockSize = s.paletteCount == 1 ? 1 + 1 + 3
                                        : 1 + 1 + 3 * static_cast<std::size_t>(s.paletteCount) +
                                              32 * static_cast<std::size_t>(s.codeBits);
      break;
    case kSlices:
      // Three count bytes and the tables.
      s.blockSize = 1 + 3 + static_cast<std::size_t>(sliceEntries) + 32 * static_cast<std::size_t>(s.codeBits);
      break;
    case kRange:
      // Minimum and width of each channel.
      s.blockSize = 1 + 6 + 32 * static_cast<std::size_t>(s.codeBits);
      break;
    default:
      // The count byte 255 and B, G, R of every slot.
      s.blockSize = 1 + 1 + 3 * kSlots;
      break;
  }
}

BlockStatistics StatisticsOf(const Picture& picture, std::int64_t index) { return Gather(picture, index).statistics; }

Bytes EncodeBlock(const Picture& picture, std::int64_t index) {
  const BlockContents b = Gather(picture, index);
  const BlockStatistics& st = b.statistics;
  Bytes out;
  const auto put = [&](int v) { out.push_back(static_cast<std::uint8_t>(v)); };
  std::vector<std::uint32_t> codes(kSlots, 0);  // outside slots keep code 0
  switch (st.mode) {
    case kPalette:
      put(kPalette);
      put(st.paletteCount - 1);
      for (const Colour& e : b.palette) {
        put(e.r);
        put(e.g);
        put(e.b);
      }
      if (st.paletteCount > 1) {
        for (int s = 0; s < kSlots; ++s)
          if (b.inside[s]) codes[static_cast<std::size_t>(s)] = static_cast<std::uint32_t>(b.paletteIndex[s]);
        Append(out, CodeArea(codes, st.codeBits, false));
      }
      break;
    case kSlices: {
      put(kSlices);
      for (int k = 0; k < 3; ++k) {
        put(st.sliceCount[k] - 1);
        for (std::uint8_t v : b.sliceTables[k]) put(v);
      }
      const int b2 = st.sliceBits[1], b3 = st.sliceBits[2];
      for (int s = 0; s < kSlots; ++s)
        if (b.inside[s])
          codes[static_cast<std::size_t>(s)] = static_cast<std::uint32_t>(
              b.sliceIndex[0][s] * (1 << (b2 + b3)) + b.sliceIndex[1][s] * (1 << b3) + b.sliceIndex[2][s]);
      Append(out, CodeArea(codes, st.codeBits, true));
      break;
    }
    case kRange:
      put(kRange);
      for (int k = 0; k < 3; ++k) {
        put(st.min[k]);
        put(st.rangeBits[k]);
      }
      for (int k = 0; k < 3; ++k) {
        for (int s = 0; s < kSlots; ++s)
          codes[static_cast<std::size_t>(s)] =
              b.inside[s] ? static_cast<std::uint32_t>(ChannelValue(b.colour[s], k) - st.min[k]) : 0;
        Append(out, CodeArea(codes, st.rangeBits[k], false));
      }
      break;
    default:
      put(kRaw);
      put(255);
      for (int s = 0; s < kSlots; ++s) {
        const Colour c = b.inside[s] ? b.colour[s] : Colour{};
        put(c.b);
        put(c.g);
        put(c.r);
      }
      break;
  }
  if (out.size() != st.blockSize) throw std::logic_error("the oracle wrote a block of another size than it chose");
  return out;
}

Bytes Compress(const Picture& picture, int bitsPerPixel, std::vector<int>* modes) {
  Bytes out(kHeaderSize, 0);
  const std::int64_t blocks = BlockCount(picture.width, picture.height);
  for (std::int64_t n = 0; n < blocks; ++n) {
    const Bytes block = EncodeBlock(picture, n);
    if (modes) modes->push_back(block[0]);
    Append(out, block);
  }
  Put32(out, 0, static_cast<std::uint32_t>(picture.width));
  Put32(out, 4, static_cast<std::uint32_t>(picture.height));
  Put32(out, 8, static_cast<std::uint32_t>(bitsPerPixel));
  Put32(out, 12, static_cast<std::uint32_t>(out.size() - kHeaderSize));
  return out;
}

IifReading ReadIif(std::span<const std::uint8_t> file, bool decodePixels) {
  IifReading r;
  const auto refuse = [&](const std::string& why) {
    r = IifReading{};
    r.refusal = why;
    return r;
  };
  if (file.size() < kHeaderSize) return refuse("the file ends inside its 16-byte header");
  r.width = static_cast<std::int32_t>(Get32(file, 0));
  r.height = static_cast<std::int32_t>(Get32(file, 4));
  r.bitsPerPixel = static_cast<std::int32_t>(Get32(file, 8));
  r.payloadSize = static_cast<std::int32_t>(Get32(file, 12));
  if (r.width < 0 || r.height < 0) return refuse("a negative width or height");
  if (r.bitsPerPixel != 24 && r.bitsPerPixel != 32) return refuse("bits per pixel neither 24 nor 32");
  if (r.payloadSize < 0) return refuse("a negative payload size");
  if (static_cast<std::size_t>(r.payloadSize) > file.size() - kHeaderSize) return refuse("a payload past the file's end");
  // Every block takes at least one byte.
  const std::int64_t blocks = BlockCount(r.width, r.height);
  if (blocks > r.payloadSize) return refuse("more blocks than payload bytes");
  if (CanonicalBitmapSize(r.width, r.height, r.bitsPerPixel) > 0xFFFFFFFFu)
    return refuse("a bitmap larger than a bitmap file can be");

  const std::span<const std::uint8_t> payload = file.subspan(kHeaderSize, static_cast<std::size_t>(r.payloadSize));
  std::size_t at = 0;
  for (std::int64_t n = 0; n < blocks; ++n) {
    IifBlock b;
    const std::string refusal = Measure(payload, at, b);
    if (!refusal.empty()) return refuse("block " + std::to_string(n) + ": " + refusal);
    r.blocks.push_back(b);
    at += b.size;
  }
  r.payloadUsed = at;
  if (!decodePixels) return r;

  r.picture = Picture{r.width, r.height,
                      std::vector<Colour>(static_cast<std::size_t>(r.width) * static_cast<std::size_t>(r.height))};
  std::vector<bool> open(r.picture.pixels.size(), false);
  for (std::int64_t n = 0; n < blocks; ++n) {
    const IifBlock& b = r.blocks[static_cast<std::size_t>(n)];
    const std::span<const std::uint8_t> block = payload.subspan(b.offset, b.size);
    for (int s = 0; s < kSlots; ++s) {
      const SlotPlace place = PlaceOf(r.width, r.height, n, s);
      if (!place.inside) continue;
      const auto x = static_cast<int>(place.x), y = static_cast<int>(place.y);
      if (!SlotColour(block, b, s, r.picture.At(x, y)))
        open[static_cast<std::size_t>(y) * static_cast<std::size_t>(r.width) + static_cast<std::size_t>(x)] = true;
    }
  }
  r.bitmap = CanonicalBitmap(r.picture, r.bitsPerPixel);
  r.leftOpen.assign(r.bitmap.size(), 0);
  const int bytesPerPixel = r.bitsPerPixel / 8;
  const std::uint64_t stride = RowStride(r.width, bytesPerPixel);
  for (int y = 0; y < r.height && r.width > 0; ++y)
    for (int x = 0; x < r.width; ++x) {
      if (!open[static_cast<std::size_t>(y) * static_cast<std::size_t>(r.width) + static_cast<std::size_t>(x)]) continue;
      const std::size_t at = kBitmapHeaderSize + static_cast<std::size_t>(r.height - 1 - y) * stride +
                             static_cast<std::size_t>(x) * static_cast<std::size_t>(bytesPerPixel);
      for (int i = 0; i < 3; ++i) r.leftOpen[at + static_cast<std::size_t>(i)] = 1;
    }
  return r;
}

int MapKind(const IifBlock& block) {
  switch (block.mode) {
    case kRaw:
    case kPalette: return block.entries == 256 ? 0 : 1;
    case kSlices: return 2;
    case kRange: return 3;
    default: return 4;
  }
}

}  // namespace oracle
