#include "fuzz_checks.h"

#include <algorithm>
#include <climits>

#include "files/block_codec.h"
#include "oracle.h"
#include "vorlane/iif.h"
#include "vorlane/iif.hpp"

#if IIF_FUZZ_HAVE_SPNG
#include <spng.h>

#include <cstring>
#include <memory>
#endif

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
    if (codec.LastMessage().empty()) return "compression refused the input without a message";
    if (!iif.empty()) return "compression refused the input but left output";
    if (mustAccept) return "compression refused a valid bitmap: " + codec.LastMessage();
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
      return "compression refused the bitmap without the bytes behind its last pixel: " + again.LastMessage();
    if (iifOfCut != iif) return "the bytes behind the last pixel changed the IIF file";
  }
  // Too large to come back as a bitmap: no expectation.
  if (oracle::CanonicalBitmapSize(read.picture.width, read.picture.height, read.bitsPerPixel) > UINT32_MAX) return {};

  std::vector<std::uint8_t> back{1, 2, 3};
  if (!codec.DecompressBytes(iif, back))
    return "decompression refused the codec's own file: " + codec.LastMessage();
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

// What iif info reads: Codec::ForEachBlock, the decoder's checks without its
// pixels. It refuses a block exactly when decoding does, with the same
// message, and where decoding accepts the file it visits the oracle's blocks.
std::string CheckBlockWalk(std::span<const std::uint8_t> data, const CBlockCodec& decoder, bool accepted,
                           const oracle::IifReading& read) {
  vorlane::Codec inspector;
  std::vector<vorlane::BlockInfo> visited;
  const vorlane::Error walked = inspector.ForEachBlock(data, [&](const vorlane::BlockInfo& b) { visited.push_back(b); });
  const bool blockRefused = !accepted && decoder.LastError() == vorlane::Error::kInvalidBlock;
  if ((walked == vorlane::Error::kInvalidBlock) != blockRefused)
    return blockRefused ? "ForEachBlock took a block decoding refuses: " + decoder.LastMessage()
                        : "ForEachBlock refused a block decoding takes: " + inspector.LastMessage();
  if (blockRefused && inspector.LastMessage() != decoder.LastMessage())
    return "ForEachBlock's message \"" + inspector.LastMessage() + "\" is not decoding's \"" + decoder.LastMessage() + "\"";
  if (!accepted) return {};
  if (walked != vorlane::Error::kNone) return "ForEachBlock refused a file decoding takes: " + inspector.LastMessage();
  if (visited.size() != read.blocks.size())
    return "ForEachBlock visited " + std::to_string(visited.size()) + " blocks, the oracle reads " +
           std::to_string(read.blocks.size());
  for (std::size_t i = 0; i < visited.size(); ++i)
    if (visited[i].mode != read.blocks[i].mode || visited[i].offset != read.blocks[i].offset ||
        visited[i].size != read.blocks[i].size || visited[i].index != static_cast<std::int64_t>(i))
      return "ForEachBlock's block " + std::to_string(i) + " is not the oracle's";
  return {};
}

// Decoding a band at a time, in small bands both ways, must give what the
// whole decoding gives: the same refusal with the same message (and from the
// bottom up no band of a refused file), or the same pixels, each once.
std::string CheckBands(std::span<const std::uint8_t> data) {
  vorlane::Codec codec;
  vorlane::ImageInfo info;
  std::vector<std::uint8_t> whole;
  const vorlane::Error wholeError = codec.Decode(data, vorlane::ChannelOrder::kRgb, whole, info);
  const std::string wholeMessage = codec.LastMessage();
  struct Sink : vorlane::BandSink {
    int width = 0;
    std::vector<std::uint8_t> picture, band;
    std::vector<std::uint8_t> given;  // how often each pixel was
    vorlane::MutablePixelView Place(const vorlane::Band& b) override {
      band.assign(3 * static_cast<std::size_t>(b.width) * static_cast<std::size_t>(b.height), 0);
      return {band.data(), b.width, b.height, 3 * static_cast<std::ptrdiff_t>(b.width), vorlane::ChannelOrder::kRgb};
    }
    int taken = 0;
    void Take(const vorlane::Band& b) override {
      ++taken;
      if (picture.empty()) return;  // a refused file: only counted
      for (int y = 0; y < b.height; ++y) {
        const std::size_t at = static_cast<std::size_t>(b.top + y) * static_cast<std::size_t>(width) +
                               static_cast<std::size_t>(b.x);
        std::copy_n(band.begin() + 3 * static_cast<std::ptrdiff_t>(y) * b.width, 3 * b.width,
                    picture.begin() + 3 * static_cast<std::ptrdiff_t>(at));
        for (int x = 0; x < b.width; ++x) ++given[at + static_cast<std::size_t>(x)];
      }
    }
  };
  const vorlane::BandOptions ways[] = {{256, false}, {256, true}, {3000, false}};
  for (const vorlane::BandOptions& way : ways) {
    Sink sink;
    if (wholeError == vorlane::Error::kNone) {
      sink.width = info.width;
      sink.picture.assign(whole.size(), 0);
      sink.given.assign(whole.size() / 3, 0);
    }
    const vorlane::Error error = codec.DecodeBands(data, sink, way, {.threads = way.bottomUp ? 1 : 3});
    const std::string how = way.bottomUp ? "bands from the bottom" : "bands from the top";
    if (error != wholeError) return how + " gave error " + std::to_string(static_cast<int>(error)) + ", the whole decoding " +
                                       std::to_string(static_cast<int>(wholeError));
    if (error != vorlane::Error::kNone) {
      if (codec.LastMessage() != wholeMessage)
        return how + " refused with \"" + codec.LastMessage() + "\", the whole decoding with \"" + wholeMessage + "\"";
      // From the bottom up every layout is checked before the first band;
      // from the top down the bands before a refused block may be given.
      if (way.bottomUp && sink.taken != 0) return how + " gave " + std::to_string(sink.taken) + " bands of a refused file";
      continue;
    }
    if (std::string f = FirstDifference(sink.picture, whole); !f.empty()) return how + " differ from the whole decoding: " + f;
    if (!std::all_of(sink.given.begin(), sink.given.end(), [](std::uint8_t n) { return n == 1; }))
      return how + " did not give every pixel once";
  }
  return {};
}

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
  if (std::string f = CheckBands(data); !f.empty()) return f;
  CBlockCodec codec;
  std::vector<std::uint8_t> bmp{1, 2, 3};  // must be emptied by a refusal
  const bool accepted = codec.DecompressBytes(data, bmp);
  const oracle::IifReading read = oracle::ReadIif(data, accepted);
  if (std::string f = CheckBlockWalk(data, codec, accepted, read); !f.empty()) return f;
  if (std::string f = CheckBlockKinds(data); !f.empty()) return f;
  if (!accepted) {
    if (codec.LastMessage().empty()) return "decompression refused the input without a message";
    if (!bmp.empty()) return "decompression refused the input but left output";
    if (read.refusal.empty()) return "decompression refused a file the oracle reads: " + codec.LastMessage();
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
      return "decompression refused the file without the bytes behind its payload: " + again.LastMessage();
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

#if IIF_FUZZ_HAVE_SPNG
namespace {
// Images past this many pixels are not judged: a few kilobytes of deflate
// can describe far more than the reference should decode.
constexpr std::uint64_t kReferencePixels = std::uint64_t{1} << 22;
const char* const kTooLarge = "too large to judge";

// Whether every index of a palette image lies in its palette: libspng's own
// expansion shows the others as black, PNG calls them an error. Read from
// the indices as they are, one pixel at a time, on a context of its own.
bool IndicesInPalette(std::span<const std::uint8_t> data, const spng_ihdr& ihdr) {
  struct Free {
    void operator()(spng_ctx* c) const { spng_ctx_free(c); }
  };
  const std::unique_ptr<spng_ctx, Free> ctx(spng_ctx_new(0));
  spng_set_png_buffer(ctx.get(), data.data(), data.size());
  std::size_t length = 0;
  spng_plte plte{};
  if (spng_decoded_image_size(ctx.get(), SPNG_FMT_PNG, &length) != 0) return false;
  std::vector<std::uint8_t> indices(length);
  if (spng_decode_image(ctx.get(), indices.data(), length, SPNG_FMT_PNG, 0) != 0 || spng_get_plte(ctx.get(), &plte) != 0)
    return false;
  const std::size_t rowBytes = (std::size_t{ihdr.width} * ihdr.bit_depth + 7) / 8;
  for (std::size_t y = 0; y < ihdr.height; ++y)
    for (std::size_t x = 0; x < ihdr.width; ++x) {
      unsigned index = 0;
      for (std::size_t b = 0; b < ihdr.bit_depth; ++b) {
        const std::size_t bit = x * ihdr.bit_depth + b;
        index = index << 1 | ((indices[y * rowBytes + bit / 8] >> (7 - bit % 8)) & 1u);
      }
      if (index >= plte.n_entries) return false;
    }
  return true;
}

// The picture libspng gives of `data` as 16-bit R, G, B, A, each channel's
// high byte, and whether an alpha value is below 0xFFFF; an empty string
// when libspng reads it and every palette index lies in the palette, else
// why not.
std::string ReferencePng(std::span<const std::uint8_t> data, oracle::Picture& picture, bool& transparent,
                         int& depth) {
  struct Free {
    void operator()(spng_ctx* c) const { spng_ctx_free(c); }
  };
  const std::unique_ptr<spng_ctx, Free> ctx(spng_ctx_new(0));
  if (!ctx) return "no context";
  spng_set_image_limits(ctx.get(), 1u << 24, 1u << 24);
  spng_set_png_buffer(ctx.get(), data.data(), data.size());
  spng_ihdr ihdr{};
  if (int e = spng_get_ihdr(ctx.get(), &ihdr)) return spng_strerror(e);
  depth = ihdr.bit_depth;
  // The fuzzers' inputs are small; a larger image could not be in them.
  if (std::uint64_t{ihdr.width} * ihdr.height > kReferencePixels) return kTooLarge;
  std::size_t length = 0;
  if (int e = spng_decoded_image_size(ctx.get(), SPNG_FMT_RGBA16, &length)) return spng_strerror(e);
  std::vector<std::uint8_t> rgba(length);
  spng_trns trns{};
  const int flags = spng_get_trns(ctx.get(), &trns) == 0 ? SPNG_DECODE_TRNS : 0;
  if (int e = spng_decode_image(ctx.get(), rgba.data(), length, SPNG_FMT_RGBA16, flags)) return spng_strerror(e);
  if (ihdr.color_type == SPNG_COLOR_TYPE_INDEXED && !IndicesInPalette(data, ihdr)) return "an index past the palette";
  picture = {static_cast<int>(ihdr.width), static_cast<int>(ihdr.height), {}};
  transparent = false;
  for (std::size_t i = 0; i + 8 <= rgba.size(); i += 8) {
    std::uint16_t s[4];
    std::memcpy(s, &rgba[i], sizeof s);
    picture.pixels.push_back({static_cast<std::uint8_t>(s[0] >> 8), static_cast<std::uint8_t>(s[1] >> 8),
                              static_cast<std::uint8_t>(s[2] >> 8)});
    transparent = transparent || s[3] != 0xFFFF;
  }
  return {};
}
}  // namespace
#endif

std::string CheckPngInput(std::span<const std::uint8_t> data) {
  using Format = CBlockCodec::ImageFormat;
  using F = vorlane::Error;
  CBlockCodec codec;
  std::vector<std::uint8_t> iif{1, 2, 3};
  bool accepted = codec.CompressBytes(data, iif, Format::kPng);
  const F first = codec.LastError();
  if (!accepted) {
    if (codec.LastMessage().empty()) return "the PNG file was refused without a message";
    if (!iif.empty()) return "the PNG file was refused but left output";
    if (first == F::kTransparency || first == F::kUnsupportedBitmap) {
      codec.SetDropAlpha(true);
      codec.SetReduceSixteenBits(true);
      accepted = codec.CompressBytes(data, iif, Format::kPng);
      if (!accepted && codec.LastMessage().empty()) return "the PNG file was refused without a message";
    }
  }
#if IIF_FUZZ_HAVE_SPNG
  oracle::Picture want;
  bool transparent = false;
  int depth = 0;
  const std::string reference = ReferencePng(data, want, transparent, depth);
  if (reference == kTooLarge) return {};
  if (!accepted) {
    // What libspng reads in full, as small as fuzz inputs are, must be taken
    // once transparency and 16-bit channels are let go, unless it has no pixels.
    if (reference.empty() && want.width > 0 && want.height > 0)
      return "a PNG file libspng reads was refused: " + codec.LastMessage();
    return {};
  }
  if (!reference.empty()) return "a PNG file libspng refuses (" + reference + ") was taken";
  if (transparent != (first == F::kTransparency))
    return transparent ? "transparency went unreported" : "a PNG file was refused for transparency it lacks";
  if ((depth == 16) != (first == F::kUnsupportedBitmap))
    return "16-bit channels were refused or taken wrongly: " + std::to_string(depth) + " bits";
  if (std::string f = FirstDifference(iif, oracle::Compress(want)); !f.empty())
    return "the IIF file differs from the oracle's of libspng's pixels: " + f;
  std::vector<std::uint8_t> png;
  if (want.width > 0 && want.height > 0) {
    if (!codec.DecompressBytes(iif, png, Format::kPng)) return "the IIF file was not written as PNG: " + codec.LastMessage();
    CBlockCodec again;
    std::vector<std::uint8_t> iifAgain;
    if (!again.CompressBytes(png, iifAgain, Format::kPng)) return "the PNG file written was refused: " + again.LastMessage();
    if (iifAgain != iif) return "the PNG file written gives another IIF file";
  }
  return {};
#else
  if (accepted) return "a PNG file was taken by a build without libspng";
  return {};
#endif
}

std::string CheckRoundTrip(std::span<const std::uint8_t> data) {
  const std::vector<std::uint8_t> bmp = RoundTripBitmap(data);
  return CheckBitmap(bmp, true);
}

}  // namespace iif_fuzz
