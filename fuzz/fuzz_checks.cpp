#include "fuzz_checks.h"

#include <algorithm>

#include "files/bitmap_file.h"
#include "files/block_codec.h"
#include "plain_iif.h"

namespace iif_fuzz {
namespace {

std::uint32_t U32(std::span<const std::uint8_t> d, std::size_t at) {
  return static_cast<std::uint32_t>(d[at]) | static_cast<std::uint32_t>(d[at + 1]) << 8 |
         static_cast<std::uint32_t>(d[at + 2]) << 16 | static_cast<std::uint32_t>(d[at + 3]) << 24;
}

void Put32(std::vector<std::uint8_t>& d, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) d[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
}

std::string FirstDifference(const std::vector<std::uint8_t>& got, const std::vector<std::uint8_t>& want,
                            const std::vector<std::uint8_t>* ignore = nullptr) {
  const std::size_t n = std::min(got.size(), want.size());
  for (std::size_t i = 0; i < n; ++i)
    if (got[i] != want[i] && !(ignore && (*ignore)[i]))
      return "byte " + std::to_string(i) + " is " + std::to_string(got[i]) + ", expected " +
             std::to_string(want[i]);
  if (got.size() != want.size())
    return std::to_string(got.size()) + " bytes, expected " + std::to_string(want.size());
  return {};
}

// A bitmap the codec accepted: its rows as they are stored and what the
// pixels must come back as.
struct AcceptedBitmap {
  std::int32_t width = 0;
  std::int32_t rows = 0;
  int bytesPerPixel = 3;
  std::vector<std::uint8_t> pixels;    // B, G, R, bottom row first, no fill
  std::vector<std::uint8_t> expected;  // the bitmap decompression must give
  std::size_t used = 0;                // bytes of the file a reader needs: headers, masks, pixel rows
};

// Reads the pixels of an accepted bitmap without the codec's help, and
// fails where the codec should not have accepted it.
std::string ReadAccepted(std::span<const std::uint8_t> bmp, AcceptedBitmap& a) {
  if (bmp.size() < 54 || bmp[0] != 'B' || bmp[1] != 'M') return "accepted a file that is no bitmap";
  const std::uint32_t infoSize = U32(bmp, 14);
  const std::uint32_t offBits = U32(bmp, 10);
  const auto width = static_cast<std::int32_t>(U32(bmp, 18));
  const auto height = static_cast<std::int32_t>(U32(bmp, 22));
  const int bitCount = bmp[28] | bmp[29] << 8;
  const std::uint32_t compression = U32(bmp, 30);
  if (infoSize < 40 || bmp.size() < 14 + std::size_t{infoSize})
    return "accepted a bitmap with a short info header";
  if (bitCount != 24 && bitCount != 32)
    return "accepted a bitmap of " + std::to_string(bitCount) + " bits per pixel";
  if (width < 0 || height == INT32_MIN)
    return "accepted a bitmap of width " + std::to_string(width) + " and height " + std::to_string(height);
  if (compression != 0) {
    const bool plainMasks = bitCount == 32 && (compression == 3 || compression == 6) && bmp.size() >= 66 &&
                            U32(bmp, 54) == 0x00FF0000 && U32(bmp, 58) == 0x0000FF00 &&
                            U32(bmp, 62) == 0x000000FF;
    if (!plainMasks) return "accepted a bitmap of compression " + std::to_string(compression);
  }
  a.used = std::max<std::size_t>(14 + std::size_t{infoSize}, compression != 0 ? 66 : 0);
  a.width = width;
  a.rows = height < 0 ? -height : height;
  a.bytesPerPixel = bitCount / 8;
  const std::uint64_t stride =
      (static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(a.bytesPerPixel) + 3) / 4 * 4;
  if (width > 0 && a.rows > 0) {
    const std::uint64_t end = offBits + (static_cast<std::uint64_t>(a.rows) - 1) * stride +
                              static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(a.bytesPerPixel);
    if (end > bmp.size())
      return "accepted a bitmap whose pixels end at byte " + std::to_string(end) + " of " +
             std::to_string(bmp.size());
    a.used = std::max(a.used, static_cast<std::size_t>(end));
    a.pixels.resize(3 * static_cast<std::size_t>(width) * static_cast<std::size_t>(a.rows));
    for (std::int32_t y = 0; y < a.rows; ++y) {
      const std::int32_t stored = height < 0 ? a.rows - 1 - y : y;  // top-down files store the top row first
      const std::uint8_t* row = bmp.data() + offBits + static_cast<std::uint64_t>(stored) * stride;
      for (std::int32_t x = 0; x < width; ++x)
        for (int c = 0; c < 3; ++c)
          a.pixels[3 * (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                        static_cast<std::size_t>(x)) +
                   static_cast<std::size_t>(c)] =
              row[static_cast<std::size_t>(x) * static_cast<std::size_t>(a.bytesPerPixel) +
                  static_cast<std::size_t>(c)];
    }
  }
  // Decompression writes a 54-byte header and bottom-up rows, the fourth
  // byte of a 32-bit pixel and the row fill all zero.
  const std::uint64_t fileSize = 54 + stride * static_cast<std::uint64_t>(a.rows);
  if (fileSize > UINT32_MAX) return {};  // too large to come back as a bitmap; no expectation
  a.expected.assign(static_cast<std::size_t>(fileSize), 0);
  a.expected[0] = 'B';
  a.expected[1] = 'M';
  Put32(a.expected, 2, static_cast<std::uint32_t>(fileSize));
  Put32(a.expected, 10, 54);
  Put32(a.expected, 14, 40);
  Put32(a.expected, 18, static_cast<std::uint32_t>(width));
  Put32(a.expected, 22, static_cast<std::uint32_t>(a.rows));
  a.expected[26] = 1;
  a.expected[28] = static_cast<std::uint8_t>(bitCount);
  for (std::int32_t y = 0; y < a.rows && width > 0; ++y)
    for (std::int32_t x = 0; x < width; ++x)
      for (int c = 0; c < 3; ++c)
        a.expected[54 + static_cast<std::size_t>(y) * stride +
                   static_cast<std::size_t>(x) * static_cast<std::size_t>(a.bytesPerPixel) +
                   static_cast<std::size_t>(c)] =
            a.pixels[3 * (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                          static_cast<std::size_t>(x)) +
                     static_cast<std::size_t>(c)];
  return {};
}

// Compresses `bmp`; when the codec accepts it (it must when `mustAccept`),
// checks the IIF file against the plain writer and its decompression
// against the input's pixels.
std::string CheckBitmap(std::span<const std::uint8_t> bmp, bool mustAccept) {
  CBlockCodec codec;
  std::vector<std::uint8_t> iif{1, 2, 3};  // must be emptied by a refusal
  if (!codec.CompressBytes(bmp, iif)) {
    if (codec.LastError().empty()) return "compression refused the input without a message";
    if (!iif.empty()) return "compression refused the input but left output";
    if (mustAccept) return "compression refused a valid bitmap: " + codec.LastError();
    return {};
  }
  AcceptedBitmap a;
  if (std::string f = ReadAccepted(bmp, a); !f.empty()) return f;

  const std::vector<std::uint8_t> want = PlainWriteIif(a.pixels, a.width, a.rows, 8 * a.bytesPerPixel);
  if (std::string f = FirstDifference(iif, want); !f.empty())
    return "IIF file differs from the plain writer's: " + f;

  // Nothing behind the last pixel may count. The shortened copy has a buffer
  // of its own, so the sanitizers see any read past its end.
  if (bmp.size() > a.used) {
    const std::vector<std::uint8_t> cut(bmp.begin(), bmp.begin() + static_cast<std::ptrdiff_t>(a.used));
    CBlockCodec again;
    std::vector<std::uint8_t> iifOfCut;
    if (!again.CompressBytes(cut, iifOfCut))
      return "compression refused the bitmap without the bytes behind its last pixel: " + again.LastError();
    if (iifOfCut != iif) return "the bytes behind the last pixel changed the IIF file";
  }
  if (a.expected.empty()) return {};

  std::vector<std::uint8_t> back{1, 2, 3};
  if (!codec.DecompressBytes(iif, back))
    return "decompression refused the codec's own file: " + codec.LastError();
  if (std::string f = FirstDifference(back, a.expected); !f.empty())
    return "decompressed bitmap differs from the input: " + f;
  return {};
}

// Reads the rest of the input cyclically; zeros when there is none.
class Cycle {
 public:
  explicit Cycle(std::span<const std::uint8_t> d) : m_d(d) {}
  std::uint8_t Next() { return m_d.empty() ? 0 : m_d[m_pos++ % m_d.size()]; }

 private:
  std::span<const std::uint8_t> m_d;
  std::size_t m_pos = 0;
};

}  // namespace

std::string CheckBitmapInput(std::span<const std::uint8_t> data) { return CheckBitmap(data, false); }

std::string CheckIifInput(std::span<const std::uint8_t> data) {
  CBlockCodec codec;
  std::vector<std::uint8_t> bmp{1, 2, 3};  // must be emptied by a refusal
  const bool accepted = codec.DecompressBytes(data, bmp);
  PlainImage plain;
  const std::string plainRefusal = PlainReadIif(data, plain, accepted);
  if (!accepted) {
    if (codec.LastError().empty()) return "decompression refused the input without a message";
    if (!bmp.empty()) return "decompression refused the input but left output";
    if (plainRefusal.empty())
      return "decompression refused a file the plain reader reads: " + codec.LastError();
    return {};
  }
  if (!plainRefusal.empty()) return "decompression accepted a file the plain reader refuses: " + plainRefusal;

  // Every block takes at least one byte and holds at most 16 x 16 pixels of
  // at most 4 bytes, with at most 3 fill bytes per row of 16 pixels.
  const std::uint64_t bound = 54 + 1072 * static_cast<std::uint64_t>(plain.payloadSize);
  if (bmp.size() > bound)
    return "a " + std::to_string(plain.payloadSize) + "-byte payload decoded to " +
           std::to_string(bmp.size()) + " bytes";
  if (std::string f = FirstDifference(bmp, plain.bitmap, &plain.leftOpen); !f.empty())
    return "decompressed bitmap differs from the plain reader's: " + f;

  // Nothing behind the payload may count; the shortened copy lets the
  // sanitizers see a read past the payload's end.
  const std::size_t used = 16 + static_cast<std::size_t>(plain.payloadSize);
  if (data.size() > used) {
    const std::vector<std::uint8_t> cut(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(used));
    CBlockCodec again;
    std::vector<std::uint8_t> bmpOfCut;
    if (!again.DecompressBytes(cut, bmpOfCut))
      return "decompression refused the file without the bytes behind its payload: " + again.LastError();
    if (bmpOfCut != bmp) return "the bytes behind the payload changed the image";
  }

  // What came out is a bitmap that must go back in and come out unchanged.
  return CheckBitmap(bmp, true);
}

std::vector<std::uint8_t> RoundTripBitmap(std::span<const std::uint8_t> data) {
  auto at = [&](std::size_t i) -> std::uint8_t { return i < data.size() ? data[i] : 0; };
  const std::uint8_t flags = at(0);
  const int bytesPerPixel = (flags & 1) ? 4 : 3;
  const bool topDown = flags & 2;
  const bool masks = (flags & 4) && bytesPerPixel == 4;
  const std::uint32_t infoSize = (flags & 8) ? 124 : 40;
  const int recipe = (flags >> 4) & 3;
  const int width = at(1) % 50;
  const int height = at(2) % 50;
  const std::uint32_t gap = at(3) % 32;
  Cycle in(data.size() > 4 ? data.subspan(4) : std::span<const std::uint8_t>{});

  const std::int64_t size = iif::BitmapFileSize(width, height, bytesPerPixel);
  const std::size_t stride = static_cast<std::size_t>((size - 54) / (height ? height : 1));
  std::uint32_t offBits = 14 + infoSize + gap;
  if (masks && infoSize == 40) offBits += 12;  // the masks follow a short info header
  std::vector<std::uint8_t> bmp(offBits + static_cast<std::size_t>(size - 54), 0);
  iif::WriteBitmapHeader(bmp.data(), width, topDown ? -height : height, bytesPerPixel);
  Put32(bmp, 2, static_cast<std::uint32_t>(bmp.size()));
  Put32(bmp, 10, offBits);
  Put32(bmp, 14, infoSize);
  if (masks) {
    Put32(bmp, 30, 3);  // bit fields
    Put32(bmp, 54, 0x00FF0000);
    Put32(bmp, 58, 0x0000FF00);
    Put32(bmp, 62, 0x000000FF);
  }
  for (std::uint32_t i = 0; i < gap; ++i) bmp[offBits - gap + i] = 0xA5;  // filler the reader must skip

  // Recipe parameters.
  std::uint8_t table[3][256] = {};
  int count[3] = {1, 1, 1};
  std::uint8_t base[3] = {}, mask[3] = {};
  if (recipe == 1) {
    count[0] = 1 + in.Next();
    for (int i = 0; i < count[0]; ++i)
      for (int c = 0; c < 3; ++c) table[c][i] = in.Next();
  } else if (recipe == 2) {
    for (int c = 0; c < 3; ++c) {
      base[c] = in.Next();
      mask[c] = in.Next();
    }
  } else if (recipe == 3) {
    for (int k = 0; k < 3; ++k) {
      count[k] = 1 + in.Next();
      for (int i = 0; i < count[k]; ++i) table[k][i] = in.Next();
    }
  }
  for (int row = 0; row < height; ++row) {
    std::uint8_t* px = bmp.data() + offBits + static_cast<std::size_t>(row) * stride;
    for (int x = 0; x < width; ++x, px += bytesPerPixel) {
      std::uint8_t b = 0, g = 0, r = 0;
      if (recipe == 0) {
        b = in.Next();
        g = in.Next();
        r = in.Next();
      } else if (recipe == 1) {
        const int i = in.Next() % count[0];
        r = table[0][i];
        g = table[1][i];
        b = table[2][i];
      } else if (recipe == 2) {
        b = static_cast<std::uint8_t>(base[0] + (in.Next() & mask[0]));
        g = static_cast<std::uint8_t>(base[1] + (in.Next() & mask[1]));
        r = static_cast<std::uint8_t>(base[2] + (in.Next() & mask[2]));
      } else {
        // Three slice values, joined bit by bit into a colour.
        const int s1 = table[0][in.Next() % count[0]];
        const int s2 = table[1][in.Next() % count[1]];
        const int s3 = table[2][in.Next() % count[2]];
        r = static_cast<std::uint8_t>((s1 & 0xE0) | ((s2 >> 3) & 0x18) | (s3 >> 5));
        g = static_cast<std::uint8_t>(((s1 << 3) & 0xC0) | (s2 & 0x3C) | ((s3 >> 3) & 0x03));
        b = static_cast<std::uint8_t>(((s3 << 5) & 0xE0) | ((s2 << 3) & 0x18) | (s1 & 0x07));
      }
      px[0] = b;
      px[1] = g;
      px[2] = r;
      if (bytesPerPixel == 4) px[3] = in.Next();  // the fourth byte is not kept
    }
  }
  return bmp;
}

std::string CheckRoundTrip(std::span<const std::uint8_t> data) {
  const std::vector<std::uint8_t> bmp = RoundTripBitmap(data);
  return CheckBitmap(bmp, true);
}

}  // namespace iif_fuzz
