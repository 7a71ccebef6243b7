#include "fuzz_checks.h"

#include <algorithm>
#include <climits>

#include "files/block_codec.h"
#include "vorlane/iif.h"
#include "oracle.h"

namespace iif_fuzz {
namespace {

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

// Compresses `bmp`; when the codec accepts it (it must when `mustAccept`),
// checks that the oracle reads the bitmap too, that the IIF file is the
// oracle's of its pixels, and that it decompresses to those pixels.
std::string CheckBitmap(std::span<const std::uint8_t> bmp, bool mustAccept) {
  CBlockCodec codec;
  std::vector<std::uint8_t> iif{1, 2, 3};  // must be emptied by a refusal
  if (!codec.CompressBytes(bmp, iif)) {
    if (codec.LastError().empty()) return "compression refused the input without a message";
    if (!iif.empty()) return "compression refused the input but left output";
    if (mustAccept) return "compression refused a valid bitmap: " + codec.LastError();
    return {};
  }
  const oracle::BitmapReading read = oracle::ReadBitmap(bmp);
  if (!read.refusal.empty()) return "compression accepted a bitmap the oracle refuses: " + read.refusal;

  const std::vector<std::uint8_t> want = oracle::Compress(read.picture, read.bitsPerPixel);
  if (std::string f = FirstDifference(iif, want); !f.empty()) return "IIF file differs from the oracle's: " + f;

  // Nothing behind the last pixel may count. The shortened copy has a buffer
  // of its own, so the sanitizers see any read past its end.
  if (bmp.size() > read.used) {
    const std::vector<std::uint8_t> cut(bmp.begin(), bmp.begin() + static_cast<std::ptrdiff_t>(read.used));
    CBlockCodec again;
    std::vector<std::uint8_t> iifOfCut;
    if (!again.CompressBytes(cut, iifOfCut))
      return "compression refused the bitmap without the bytes behind its last pixel: " + again.LastError();
    if (iifOfCut != iif) return "the bytes behind the last pixel changed the IIF file";
  }
  // Too large to come back as a bitmap: no expectation.
  if (oracle::CanonicalBitmapSize(read.picture.width, read.picture.height, read.bitsPerPixel) > UINT32_MAX) return {};

  std::vector<std::uint8_t> back{1, 2, 3};
  if (!codec.DecompressBytes(iif, back))
    return "decompression refused the codec's own file: " + codec.LastError();
  if (std::string f = FirstDifference(back, oracle::CanonicalBitmap(read.picture, read.bitsPerPixel)); !f.empty())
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

// The C interface's block kinds: refused where the oracle refuses the blocks'
// layouts, else the oracle's kinds, block by block.
static std::string CheckBlockKinds(std::span<const std::uint8_t> data) {
  const oracle::IifReading layouts = oracle::ReadIif(data, false);
  std::size_t count = 0;
  iif_error error = iif_block_kinds(data.data(), data.size(), nullptr, 0, &count);
  std::vector<std::uint8_t> kinds(count);
  if (error == IIF_ERROR_BUFFER_TOO_SMALL) error = iif_block_kinds(data.data(), data.size(), kinds.data(), count, &count);
  if ((error == IIF_OK) != layouts.refusal.empty())
    return error == IIF_OK ? "iif_block_kinds accepted a file the oracle refuses: " + layouts.refusal
                           : std::string("iif_block_kinds refused a file the oracle reads: ") + iif_strerror(error);
  if (error != IIF_OK) return {};
  if (kinds.size() != layouts.blocks.size())
    return "iif_block_kinds gave " + std::to_string(kinds.size()) + " blocks, the oracle " +
           std::to_string(layouts.blocks.size());
  for (std::size_t i = 0; i < kinds.size(); ++i)
    if (kinds[i] != oracle::MapKind(layouts.blocks[i]))
      return "block " + std::to_string(i) + ": iif_block_kinds says kind " + std::to_string(kinds[i]) +
             ", the oracle " + std::to_string(oracle::MapKind(layouts.blocks[i]));
  return {};
}

std::string CheckIifInput(std::span<const std::uint8_t> data) {
  CBlockCodec codec;
  std::vector<std::uint8_t> bmp{1, 2, 3};  // must be emptied by a refusal
  const bool accepted = codec.DecompressBytes(data, bmp);
  const oracle::IifReading read = oracle::ReadIif(data, accepted);
  if (std::string f = CheckBlockKinds(data); !f.empty()) return f;
  if (!accepted) {
    if (codec.LastError().empty()) return "decompression refused the input without a message";
    if (!bmp.empty()) return "decompression refused the input but left output";
    if (read.refusal.empty()) return "decompression refused a file the oracle reads: " + codec.LastError();
    return {};
  }
  if (!read.refusal.empty()) return "decompression accepted a file the oracle refuses: " + read.refusal;

  // Every block takes at least one byte and holds at most 16 x 16 pixels of
  // at most 4 bytes, with at most 3 fill bytes per row of 16 pixels.
  const std::uint64_t bound = 54 + 1072 * static_cast<std::uint64_t>(read.payloadSize);
  if (bmp.size() > bound)
    return "a " + std::to_string(read.payloadSize) + "-byte payload decoded to " + std::to_string(bmp.size()) +
           " bytes";
  if (std::string f = FirstDifference(bmp, read.bitmap, &read.leftOpen); !f.empty())
    return "decompressed bitmap differs from the oracle's: " + f;

  // Nothing behind the payload may count; the shortened copy lets the
  // sanitizers see a read past the payload's end.
  const std::size_t used = 16 + static_cast<std::size_t>(read.payloadSize);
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
  const bool wide = flags & 1;
  const bool masks = (flags & 4) && wide;
  oracle::BitmapLayout layout;
  layout.bitsPerPixel = wide ? 32 : 24;
  layout.topDown = flags & 2;
  layout.infoHeaderSize = (flags & 8) ? 124 : 40;
  if (masks) {
    layout.compression = 3;  // bit fields
    if (layout.infoHeaderSize == 40) layout.masksBehindHeader = 3;
  }
  layout.alphaMask = 0;  // the fourth byte is not alpha: any value goes
  layout.gapBytes = at(3) % 32;
  const int recipe = (flags >> 4) & 3;
  const int width = at(1) % 50;
  const int height = at(2) % 50;
  Cycle in(data.size() > 4 ? data.subspan(4) : std::span<const std::uint8_t>{});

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
  // The pixels in the order the file stores them.
  oracle::Picture picture{width, height,
                          std::vector<oracle::Colour>(static_cast<std::size_t>(width) * static_cast<std::size_t>(height))};
  if (wide) layout.fourthBytes.resize(picture.pixels.size());
  for (int row = 0; row < height; ++row) {
    const int y = layout.topDown ? row : height - 1 - row;
    for (int x = 0; x < width; ++x) {
      oracle::Colour& c = picture.At(x, y);
      if (recipe == 0) {
        c.b = in.Next();
        c.g = in.Next();
        c.r = in.Next();
      } else if (recipe == 1) {
        const int i = in.Next() % count[0];
        c = {table[0][i], table[1][i], table[2][i]};
      } else if (recipe == 2) {
        c.b = static_cast<std::uint8_t>(base[0] + (in.Next() & mask[0]));
        c.g = static_cast<std::uint8_t>(base[1] + (in.Next() & mask[1]));
        c.r = static_cast<std::uint8_t>(base[2] + (in.Next() & mask[2]));
      } else {
        // Three slice values, joined into a colour.
        const std::uint8_t s1 = table[0][in.Next() % count[0]];
        const std::uint8_t s2 = table[1][in.Next() % count[1]];
        const std::uint8_t s3 = table[2][in.Next() % count[2]];
        c = oracle::JoinSlices(s1, s2, s3);
      }
      // The fourth byte is not kept.
      if (wide) layout.fourthBytes[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)] = in.Next();
    }
  }
  return oracle::BitmapOf(picture, layout);
}

std::string CheckRoundTrip(std::span<const std::uint8_t> data) {
  const std::vector<std::uint8_t> bmp = RoundTripBitmap(data);
  return CheckBitmap(bmp, true);
}

}  // namespace iif_fuzz
